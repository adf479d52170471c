// Finding the end of a CSI or SS3 sequence or of a control string in bytes that came in, taking
// a complete sequence apart into its marker, numbers, intermediates and final byte, and
// skipping a runaway one. Meaning is left to the callers.
// SPDX-License-Identifier: MIT
#include "control_sequence.h"

#include <cstdint>

namespace {

// Escape opens every head scanned here. CAN and SUB are told apart only in control_skip, where
// they end a skip; to the scans they are control bytes like others below 0x20.
constexpr unsigned char escape = 0x1b;
constexpr unsigned char bel = 0x07;
constexpr unsigned char can = 0x18;
constexpr unsigned char sub = 0x1a;

// This range holds the private markers as well as digits, ':' and ';', so a marker in the middle
// of the numbers passes the scan and is refused only by parse_parameters.
bool is_parameter_byte(unsigned char byte) {
    return byte >= 0x30 && byte <= 0x3f;
}

bool is_intermediate_byte(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x2f;
}

bool is_final_byte(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7e;
}

// '<', '=', '>' and '?': a private marker first, and nothing a number is made of.
bool is_private_byte(unsigned char byte) {
    return byte >= 0x3c && byte <= 0x3f;
}

// DCS, OSC, APC, PM and SOS.
bool is_string_introducer(unsigned char byte) {
    return byte == 'P' || byte == ']' || byte == '_' || byte == '^' || byte == 'X';
}

// The length counts the bytes before the place where the string ran away; a control byte that
// stopped it is not among them.
StringHead runaway_at(size_t length) {
    return {StringScan::runaway, length};
}

// Saturates instead of wrapping, testing before it multiplies: 429496729 takes a 5 and gives
// 4294967295, but a 6 would overflow, so the result is UINT32_MAX, which further digits leave
// unchanged. The digit must be '0' to '9'.
uint32_t add_digit(uint32_t value, unsigned char digit) {
    uint32_t d = digit - '0';
    return value > (UINT32_MAX - d) / 10 ? UINT32_MAX : value * 10 + d;
}

// The caller has already matched ESC [, so the search begins at index 2.
SequenceHead scan_csi(const unsigned char *bytes, size_t n) {
    size_t limit = n < control_sequence_longest ? n : control_sequence_longest;
    bool in_intermediates = false;
    for (size_t i = 2; i < limit; i++) {
        unsigned char byte = bytes[i];
        if (is_final_byte(byte))
            return {SequenceScan::complete, i + 1};
        // Once an intermediate has come, only more of them or the final byte may follow: ESC [ 2
        // space q is complete at 5 bytes, while ESC [ space 2 is no sequence.
        if (is_intermediate_byte(byte))
            in_intermediates = true;
        else if (!is_parameter_byte(byte) || in_intermediates)
            return {SequenceScan::not_sequence, 0};
    }
    // Below the limit the bytes merely ran out and more may complete the sequence; at the limit no
    // further byte could.
    return {limit < control_sequence_longest ? SequenceScan::incomplete
                                             : SequenceScan::not_sequence,
            0};
}

// Reads the parameter bytes [begin, end) as numbers separated by ';' and their parts by ':'.
bool parse_parameters(const unsigned char *bytes, size_t begin, size_t end, ControlSequence *out) {
    // No parameter bytes at all leave the count at 0, whereas a lone ';' counts as two parameters.
    if (begin == end)
        return true;
    int index = 0;
    int part = 0;
    int count = 1;
    for (size_t i = begin; i < end; i++) {
        unsigned char byte = bytes[i];
        if (is_private_byte(byte))
            return false;
        // The index and part go on counting past the arrays, so digits with no room are dropped
        // rather than written into a wrong slot; a ';' after too many parts starts a parameter
        // that may be kept again.
        bool kept = index < sequence_most_parameters && part < sequence_most_parts;
        if (byte == ';') {
            index++;
            part = 0;
            count++;
            continue;
        }
        if (byte == ':') {
            part++;
            continue;
        }
        if (!kept) {
            out->truncated = true;
            continue;
        }
        SequenceParameter *parameter = &out->parameters[index];
        parameter->parts[part] = add_digit(parameter->parts[part], byte);
        // The bit records that a digit was written, which keeps an explicit 0 distinct from an
        // omitted part.
        parameter->given = static_cast<uint8_t>(parameter->given | 1u << part);
        if (parameter->part_count < part + 1)
            parameter->part_count = static_cast<uint8_t>(part + 1);
    }
    // A parameter written without digits still counts: ";5u" has two.
    if (count > sequence_most_parameters) {
        out->truncated = true;
        count = sequence_most_parameters;
    }
    out->parameter_count = static_cast<uint8_t>(count);
    return true;
}

} // namespace

SequenceHead control_sequence_scan(const unsigned char *bytes, size_t n) {
    if (n == 0)
        return {SequenceScan::incomplete, 0};
    if (bytes[0] != escape)
        return {SequenceScan::not_sequence, 0};
    if (n == 1)
        return {SequenceScan::incomplete, 0};
    if (bytes[1] == '[')
        return scan_csi(bytes, n);
    if (bytes[1] != 'O')
        return {SequenceScan::not_sequence, 0};
    if (n == 2)
        return {SequenceScan::incomplete, 0};
    return is_final_byte(bytes[2]) ? SequenceHead{SequenceScan::complete, 3}
                                   : SequenceHead{SequenceScan::not_sequence, 0};
}

// Takes exactly one whole sequence, its final byte last, as control_sequence_scan measures it. The
// output is reset first and may be partly filled when the result is false, so it is to be read
// only after true.
bool control_sequence_parse(const unsigned char *bytes, size_t length, ControlSequence *out) {
    *out = ControlSequence{};
    if (length < 3 || length > control_sequence_longest || bytes[0] != escape)
        return false;
    out->introducer = bytes[1];
    out->final = bytes[length - 1];
    if (out->introducer == 'O')
        return length == 3 && is_final_byte(out->final);
    if (out->introducer != '[' || !is_final_byte(out->final))
        return false;
    size_t begin = 2;
    size_t last = length - 1;
    if (begin < last && is_private_byte(bytes[begin]))
        out->marker = bytes[begin++];
    // For ESC [ ? 2004 ; 2 $ y the marker is '?', the parameters are 2004 and 2, the intermediate
    // is '$' and the final byte is 'y'.
    size_t end = begin;
    while (end < last && is_parameter_byte(bytes[end]))
        end++;
    for (size_t i = end; i < last; i++) {
        if (!is_intermediate_byte(bytes[i]))
            return false;
        // Intermediates beyond the array are still checked but not stored, and the parse can
        // succeed with truncated set.
        if (out->intermediate_count == sequence_most_intermediates)
            out->truncated = true;
        else
            out->intermediates[out->intermediate_count++] = bytes[i];
    }
    return parse_parameters(bytes, begin, end, out);
}

// An index or part out of range gives the omitted value too, so callers need not check the counts
// first.
uint32_t sequence_value(const ControlSequence *sequence, int index, int part, uint32_t omitted) {
    if (index < 0 || index >= sequence->parameter_count || part < 0 || part >= sequence_most_parts)
        return omitted;
    const SequenceParameter *parameter = &sequence->parameters[index];
    if (part >= parameter->part_count || (parameter->given & (1u << part)) == 0)
        return omitted;
    return parameter->parts[part];
}

StringHead control_string_scan(const unsigned char *bytes, size_t n) {
    if (n < 2 || bytes[0] != escape || !is_string_introducer(bytes[1]))
        return {StringScan::not_string, 0};
    bool osc = bytes[1] == ']';
    size_t limit = n < control_sequence_longest ? n : control_sequence_longest;
    for (size_t i = 2; i < limit; i++) {
        unsigned char byte = bytes[i];
        if (byte == escape) {
            // An Escape as the last byte in reach may be half of ST: wait for more below the
            // limit, otherwise run away just before it.
            if (i + 1 == limit) // ST would be cut here, or go past the limit
                return n < control_sequence_longest ? StringHead{StringScan::incomplete, 0}
                                                    : runaway_at(i);
            return bytes[i + 1] == '\\' ? StringHead{StringScan::complete, i + 2}
                                        : StringHead{StringScan::not_string, 0};
        }
        // Must come before the control byte test, which would make BEL a runaway in an OSC as it
        // does in the other strings.
        if (osc && byte == bel)
            return {StringScan::complete, i + 1};
        if (byte < 0x20)
            return runaway_at(i);
    }
    return n < control_sequence_longest ? StringHead{StringScan::incomplete, 0}
                                        : runaway_at(control_sequence_longest);
}

// Returns how many bytes to skip at first, or 0 when this is no runaway. ESC [ 1 2 and a newline
// give 4, leaving the newline untaken; a final byte gives 0, being neither parameter nor
// intermediate.
size_t control_sequence_runaway(const unsigned char *bytes, size_t n) {
    if (n < 3 || bytes[0] != escape || bytes[1] != '[')
        return 0;
    size_t limit = n < control_sequence_longest ? n : control_sequence_longest;
    bool in_intermediates = false;
    for (size_t i = 2; i < limit; i++) {
        unsigned char byte = bytes[i];
        if (byte < 0x20 && byte != escape)
            return i;
        if (is_intermediate_byte(byte))
            in_intermediates = true;
        else if (!is_parameter_byte(byte) || in_intermediates)
            return 0; // broken off by an Escape, or no sequence before the control byte came
    }
    return limit == control_sequence_longest ? control_sequence_longest : 0;
}

// The skip must be fed from after the introducer: '[' is itself in the range of final bytes and
// would end it at once.
ControlSkip control_skip_start(unsigned char introducer) {
    SkipUntil until = introducer == '['   ? SkipUntil::final_byte
                      : introducer == ']' ? SkipUntil::terminator_or_bel
                                          : SkipUntil::terminator;
    return {until, false};
}

// Returns the bytes taken, the ending one included, or n when the end has not come. The state
// lives in *skip, so a runaway can be skipped over several calls.
size_t control_skip(ControlSkip *skip, const unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n && skip->until != SkipUntil::none; i++) {
        unsigned char byte = bytes[i];
        bool end = byte == can || byte == sub;
        if (skip->until == SkipUntil::final_byte)
            end = end || is_final_byte(byte);
        else
            end = end || (skip->after_escape && byte == '\\') ||
                  (skip->until == SkipUntil::terminator_or_bel && byte == bel);
        // Set after the end test, which needs to know about the previous byte; an ST split between
        // two calls is thus still found.
        skip->after_escape = byte == escape;
        if (end) {
            *skip = ControlSkip{};
            return i + 1;
        }
    }
    return n;
}
