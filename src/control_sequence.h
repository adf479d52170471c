// Control sequences at the head of the key queue: where one ends, and what it holds. Knows the
// shape of a sequence (ECMA-48's CSI and SS3) and of a control string (DCS, OSC, APC, PM and
// SOS), not what any of them means: keys are the keyboard protocol's and the terminal
// description's business, answers the terminal answers'.
//
// The key reader calls control_sequence_scan on the bytes it holds from an Escape on:
//   complete:     the first `length` bytes are one sequence; control_sequence_parse gives its
//                 parts, which the other decoders read;
//   incomplete:   every byte so far fits, and more are needed; the reader waits for them (the
//                 Escape delay, or longer where a terminal's answer may be on its way);
//   not_sequence: the bytes are no control sequence (Escape and a plain byte, a stray byte
//                 inside, or a head longer than any sequence): the legacy decoding takes them.
// Both functions read at most control_sequence_longest bytes, whatever they are given.
//
// A control string (ESC P, ESC ], ESC _, ESC ^ or ESC X, then text up to ST, ESC \, or for
// OSC, ESC ], BEL too) is no key any terminal sends: control_string_scan finds where one ends.
// One that runs on past control_sequence_longest bytes, or holds a control byte that is not
// its end, is a runaway; so is a head of ESC [ ?, an answer's form, that does
// (control_sequence_runaway). The reader never holds a runaway whole, but skips its bytes as
// they come with control_skip, until its end: a runaway string only where keys and screen
// are one terminal, the only one to send strings; a runaway answer's head wherever it comes.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

// A head this long without a final byte is no sequence. The longest a terminal sends is an
// answer to the device attributes question, some forty bytes.
constexpr size_t control_sequence_longest = 128;
// What a parsed sequence keeps; the rest of a longer one is counted, not kept.
constexpr int sequence_most_parameters = 16;
constexpr int sequence_most_parts = 4; // a parameter and its ':' sub-parameters
constexpr int sequence_most_intermediates = 4;

enum class SequenceScan : uint8_t { complete, incomplete, not_sequence };
enum class StringScan : uint8_t { complete, incomplete, not_string, runaway };

struct SequenceHead {
    SequenceScan scan;
    size_t length; // with complete: the sequence's length, Escape included; else 0
};

struct StringHead {
    StringScan scan;
    size_t length; // complete: the string's length, its end included; runaway: the bytes before
                   // the control byte or the limit, which are skipped with the rest; else 0
};

// How a runaway string or sequence ends: ST (or BEL) for a string, a final byte for a CSI;
// CAN or SUB end either. none: nothing is being skipped.
enum class SkipUntil : uint8_t { none, terminator, terminator_or_bel, final_byte };

struct ControlSkip {
    SkipUntil until;
    bool after_escape; // the last byte skipped was Escape: a backslash next is ST
};

// One parameter: numbers saturate at UINT32_MAX; an omitted part is 0 and not `given`.
struct SequenceParameter {
    uint32_t parts[sequence_most_parts];
    uint8_t part_count; // up to the last kept part that had digits
    uint8_t given;      // bit i: part i had digits
};

struct ControlSequence {
    unsigned char introducer; // '[' (CSI) or 'O' (SS3)
    unsigned char marker;     // the private marker '<', '=', '>' or '?' before the parameters; 0
    unsigned char final;
    uint8_t parameter_count; // 0 when there are no parameter bytes at all
    uint8_t intermediate_count;
    bool truncated; // parameters, parts or intermediates beyond what is kept were dropped
    SequenceParameter parameters[sequence_most_parameters];
    unsigned char intermediates[sequence_most_intermediates];
};

// Where the sequence that `bytes` (n of them, n may be 0) begins ends, if it is one.
SequenceHead control_sequence_scan(const unsigned char *bytes, size_t n);

// Parses the complete sequence of `length` bytes (as control_sequence_scan found it) into *out.
// false when its parameter bytes do not read as numbers separated by ';' and ':' after an
// optional private marker: such a sequence is still one, but none that a decoder reads.
bool control_sequence_parse(const unsigned char *bytes, size_t length, ControlSequence *out);

// Part `part` of parameter `index`, or `omitted` when the sequence lacks it or it had no digits.
uint32_t sequence_value(const ControlSequence *sequence, int index, int part, uint32_t omitted);

// Where the control string that `bytes` (n of them) begins ends: not_string when they begin
// none, or an Escape in it is not ST; incomplete while it fits and may still end.
StringHead control_string_scan(const unsigned char *bytes, size_t n);
// For a CSI head that control_sequence_scan found to be no sequence: the bytes before the
// control byte (not Escape) it holds, or control_sequence_longest when it runs on past that
// with nothing but parameter and intermediate bytes; 0 when it is neither.
size_t control_sequence_runaway(const unsigned char *bytes, size_t n);
// The skip of a runaway from its start: `introducer` is its second byte ('[' for a CSI).
ControlSkip control_skip_start(unsigned char introducer);
// How many of bytes[0, n) the skip takes: up to its end, which sets skip->until to none, or all.
size_t control_skip(ControlSkip *skip, const unsigned char *bytes, size_t n);
