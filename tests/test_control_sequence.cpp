// Control sequences at the byte level: where a CSI or SS3 sequence ends in what has come, heads
// cut anywhere, heads too long or with stray bytes, and the parts of a complete one.
// SPDX-License-Identifier: MIT
#include "control_sequence.h"
#include "printed_values.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace {

// Feeds byte strings to the control sequence scanner and parser and compares the answers with
// tables. The scan says whether a sequence is complete, could still be completed or can never be
// one, and gives its length; the parse takes a complete one apart. describe() turns the parsed
// record back into one line of text, so a table row can state every field at once. The last test
// reads single values from a parsed record, including places where there are none. No case depends
// on another.
SequenceHead scan(const std::string &bytes) {
    return control_sequence_scan(reinterpret_cast<const unsigned char *>(bytes.data()),
                                 bytes.size());
}

// The parsed record in the sequence's own notation: introducer, marker, the parameters as
// they were written (an omitted part empty), intermediates and final, joined by '|'.
std::string describe(const ControlSequence &sequence) {
    // The separators are written even around empty fields, so a value that lands in the wrong
    // field changes the text: a bare cursor key gives "[||||A".
    std::string text(1, static_cast<char>(sequence.introducer));
    text += '|';
    if (sequence.marker != 0)
        text += static_cast<char>(sequence.marker);
    text += '|';
    for (int i = 0; i < sequence.parameter_count; i++) {
        if (i > 0)
            text += ';';
        for (int part = 0; part < sequence.parameters[i].part_count; part++) {
            if (part > 0)
                text += ':';
            // A clear bit in `given` marks a part that was left out, which a stored 0 could not
            // tell from a written one. For 97::99 bits 0 and 2 are set, and the middle stays
            // empty.
            if (sequence.parameters[i].given & (1u << part))
                text += std::to_string(sequence.parameters[i].parts[part]);
        }
    }
    text += '|';
    text.append(reinterpret_cast<const char *>(sequence.intermediates),
                sequence.intermediate_count);
    text += '|';
    text += static_cast<char>(sequence.final);
    // Dropped parameters, parts or intermediates leave no other trace in the text, so the flag has
    // to appear in it.
    if (sequence.truncated)
        text += "|truncated";
    return text;
}

// `length` counts up to and including the final byte, so "\x1b[Dxyz" has 3; it is 0 for the other
// two outcomes.
struct ScanCase {
    const char *what;
    std::string bytes;
    SequenceScan scan;
    size_t length;
};

// The border between the two failing answers matters here: incomplete means that more bytes could
// still finish the sequence, not_sequence that none can. "\x1b[1;5" may yet become a key, while
// "\x1b[1\n" cannot, whatever follows.
TEST(ControlSequence, ScanFindsTheEndOrSaysWhyNot) {
    // Two introducer bytes, 125 digits and a final byte make 128, which the table expects to equal
    // control_sequence_longest. With 126 digits and no final byte the 128 are already used up, so
    // a final byte would be the 129th and the answer is not_sequence.
    const std::string digits_125(125, '1');
    const ScanCase cases[] = {
        {"nothing yet", "", SequenceScan::incomplete, 0},
        {"a lone Escape", "\x1b", SequenceScan::incomplete, 0},
        {"Escape and [", "\x1b[", SequenceScan::incomplete, 0},
        {"parameters without a final byte", "\x1b[1;5", SequenceScan::incomplete, 0},
        {"an intermediate without a final byte", "\x1b[?2004;2$", SequenceScan::incomplete, 0},
        {"a cursor key", "\x1b[A", SequenceScan::complete, 3},
        {"what follows is not part of it", "\x1b[Dxyz", SequenceScan::complete, 3},
        {"a modified cursor key", "\x1b[1;5D", SequenceScan::complete, 6},
        {"an editing key", "\x1b[3~", SequenceScan::complete, 4},
        {"a key of the keyboard protocol", "\x1b[97;5:1u", SequenceScan::complete, 9},
        {"a mode report", "\x1b[?2004;2$y", SequenceScan::complete, 11},
        {"a cursor-style request", "\x1b[2 q", SequenceScan::complete, 5},
        {"an SGR mouse report", "\x1b[<0;10;5M", SequenceScan::complete, 10},
        {"the paste start marker", "\x1b[200~", SequenceScan::complete, 6},
        {"a focus report", "\x1b[I", SequenceScan::complete, 3},
        {"the final byte '['", "\x1b[[A", SequenceScan::complete, 3},
        {"an SS3 key", "\x1bOA", SequenceScan::complete, 3},
        {"SS3 without its byte", "\x1bO", SequenceScan::incomplete, 0},
        {"SS3 with a parameter byte", "\x1bO5P", SequenceScan::not_sequence, 0},
        {"SS3 with a control byte", "\x1bO\x1b", SequenceScan::not_sequence, 0},
        {"Escape and a letter (an Alt chord)", "\x1bq", SequenceScan::not_sequence, 0},
        {"two Escapes", "\x1b\x1b[A", SequenceScan::not_sequence, 0},
        {"no Escape first", "q\x1b[A", SequenceScan::not_sequence, 0},
        {"an Escape inside", "\x1b[1;\x1b[A", SequenceScan::not_sequence, 0},
        {"a line feed inside", "\x1b[1\n", SequenceScan::not_sequence, 0},
        {"a DEL byte inside", "\x1b[1\x7f", SequenceScan::not_sequence, 0},
        {"a byte past ASCII inside", "\x1b[1\xc3\xa9", SequenceScan::not_sequence, 0},
        {"a parameter after an intermediate", "\x1b[2 1q", SequenceScan::not_sequence, 0},
        {"the longest a sequence may be", "\x1b[" + digits_125 + "u", SequenceScan::complete,
         control_sequence_longest},
        {"one byte longer", "\x1b[" + digits_125 + "1u", SequenceScan::not_sequence, 0},
        {"as long with no final byte yet", "\x1b[" + digits_125 + "1", SequenceScan::not_sequence,
         0},
        {"one short of that", "\x1b[" + digits_125, SequenceScan::incomplete, 0},
    };
    for (const ScanCase &c : cases) {
        SequenceHead head = scan(c.bytes);
        EXPECT_EQ(head.scan, c.scan) << c.what;
        EXPECT_EQ(head.length, c.length) << c.what;
        // The other cases have no end to cut before. The cuts start at one byte because empty
        // input has its own row; "\x1b[A" is tried at 1 and 2 bytes.
        if (c.scan != SequenceScan::complete)
            continue;
        // Cut anywhere before its end, a sequence is still to come.
        for (size_t cut = 1; cut < c.length; cut++)
            EXPECT_EQ(scan(c.bytes.substr(0, cut)).scan, SequenceScan::incomplete)
                << c.what << ", the first " << cut << " bytes";
    }
}

TEST(ControlSequence, ScanReadsNoFurtherThanTheLongestSequence) {
    // Megabytes of parameter bytes behind an Escape: the answer comes from the first bytes.
    std::string endless = "\x1b[" + std::string(1 << 20, '9');
    // A scan without a limit would run through all the digits, find no final byte and answer
    // incomplete.
    EXPECT_EQ(scan(endless).scan, SequenceScan::not_sequence);
}

// `record` is the text describe() must give; it is left empty, and not compared, where `parses` is
// false.
struct ParseCase {
    const char *what;
    std::string bytes;
    bool parses;
    std::string record;
};

TEST(ControlSequence, ParseTakesACompleteSequenceApart) {
    // Going past a limit is not a failure: 18 parameters keep the first 16, five parts keep four
    // and five intermediates keep four, each with the truncated flag. A number too large stops at
    // 4294967295, where 32-bit arithmetic would wrap 4294967296 to 0, and does not set the flag.
    const ParseCase cases[] = {
        {"no parameters", "\x1b[A", true, "[||||A"},
        {"two numbers", "\x1b[1;5H", true, "[||1;5||H"},
        {"a private marker, an intermediate", "\x1b[?2004;2$y", true, "[|?|2004;2|$|y"},
        {"a marker alone", "\x1b[?u", true, "[|?|||u"},
        {"the push marker", "\x1b[>1u", true, "[|>|1||u"},
        {"sub-parameters", "\x1b[97;5:3u", true, "[||97;5:3||u"},
        {"an omitted parameter", "\x1b[;5u", true, "[||;5||u"},
        {"an omitted sub-parameter", "\x1b[97::99u", true, "[||97::99||u"},
        {"an empty last parameter", "\x1b[62;c", true, "[||62;||c"},
        {"leading zeros", "\x1b[0027u", true, "[||27||u"},
        {"the largest number", "\x1b[4294967295u", true, "[||4294967295||u"},
        {"one more saturates", "\x1b[4294967296u", true, "[||4294967295||u"},
        {"far more saturates", "\x1b[99999999999999999999;1u", true, "[||4294967295;1||u"},
        {"a mouse report", "\x1b[<0;10;5M", true, "[|<|0;10;5||M"},
        {"an SS3 key", "\x1bOP", true, "O||||P"},
        {"more parameters than are kept", "\x1b[?1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18c",
         true, "[|?|1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16||c|truncated"},
        {"more parts than are kept", "\x1b[1:2:3:4:5u", true, "[||1:2:3:4||u|truncated"},
        {"more intermediates than are kept", "\x1b[1 !\"#$q", true, "[||1| !\"#|q|truncated"},
        {"a marker after a number", "\x1b[1?2u", false, ""},
        {"two markers", "\x1b[??u", false, ""},
        {"not complete", "\x1b[1;5", false, ""},
        {"no Escape", "x[1;5H", false, ""},
        {"too short", "\x1b[", false, ""},
    };
    for (const ParseCase &c : cases) {
        ControlSequence sequence;
        bool parsed = control_sequence_parse(
            reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(), &sequence);
        EXPECT_EQ(parsed, c.parses) << c.what;
        // After a failed parse the record is not looked at, so these cases demand nothing of its
        // contents.
        if (parsed) {
            EXPECT_EQ(describe(sequence), c.record) << c.what;
        }
    }
}

// No number in the sequence equals 7, so a 7 in the answer can only be the fallback.
TEST(ControlSequence, ValuesFallBackWhereOmitted) {
    const std::string bytes = "\x1b[97;;5:3u";
    ControlSequence sequence;
    ASSERT_TRUE(control_sequence_parse(reinterpret_cast<const unsigned char *>(bytes.data()),
                                       bytes.size(), &sequence));
    // The fallback is due for a parameter written empty (1), one past the last (3), a part that 97
    // or 5:3 does not have, and an index or part out of range on either side.
    const struct {
        int index, part;
        uint32_t value;
    } cases[] = {
        {0, 0, 97}, {0, 1, 7}, {1, 0, 7},  {2, 0, 5},  {2, 1, 3},
        {2, 2, 7},  {3, 0, 7}, {-1, 0, 7}, {0, -1, 7}, {0, sequence_most_parts, 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sequence_value(&sequence, c.index, c.part, 7), c.value)
            << "parameter " << c.index << ", part " << c.part;
}

} // namespace
