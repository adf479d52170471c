// The terminal's answers at the byte level: what each answer says, the end mark, what is not
// an answer, answers cut anywhere, and answers skimmed out of input on the way out.
// SPDX-License-Identifier: MIT
#include "control_sequence.h"
#include "printed_values.h"
#include "screen_layout.h"
#include "terminal_answers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The order counts: the sequence ending in c is the end mark, after which nothing more is taken,
// so it has to come last for the reports before it to be learned. Fed whole, these bytes give
// three answers: a paste mode report, keyboard flags of 0 and the end mark.
const std::string kitty_answers = "\x1b[?2004;2$y\x1b[?0u\x1b[?62;c";
// There is no sequence ending in u here, so only two answers are taken and the learned text must
// not mention protocol flags.
const std::string xterm_answers = "\x1b[?2004;2$y\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

// The pointer borrows the string's storage and is good only while that string lives unchanged; the
// callers pass its size separately, since the bytes are not read as a terminated string.
const unsigned char *bytes_of(const std::string &bytes) {
    return reinterpret_cast<const unsigned char *>(bytes.data());
}

// Everything starts at zero except asked. With asked left false, even well-formed answers are
// refused, as the last case of WhatEachTerminalSays shows.
TerminalAnswers asked() {
    TerminalAnswers answers{};
    answers.asked = true;
    return answers;
}

// Feeds one complete sequence; true when it was taken as an answer.
bool take(TerminalAnswers *answers, const std::string &bytes) {
    ControlSequence sequence;
    // Sequences that are no answers must parse too, so that a false result means the sequence was
    // refused, not that it was unreadable.
    EXPECT_TRUE(control_sequence_parse(bytes_of(bytes), bytes.size(), &sequence))
        << escaped_bytes(bytes);
    return terminal_answer_take(answers, &sequence);
}

// What the answers so far say, in words.
std::string learned(const TerminalAnswers &answers) {
    std::string text;
    // Unknown covers both no report at all and a report whose value settles nothing, such as 0, 4
    // or 5.
    text += terminal_knows_paste_mode(&answers) ? "paste mode known" : "paste mode unknown";
    if (paste_mode_was_on(&answers))
        text += " and on";
    // Having the protocol is a separate fact from its flags: an answer with flags 0 still prints
    // "protocol flags 0", while no answer prints nothing.
    if (terminal_has_keyboard_protocol(&answers))
        text += ", protocol flags " + std::to_string(answers.keyboard_flags);
    text += answers_expected(&answers) ? ", more expected" : ", nothing expected";
    return text;
}

// The result of taking and what was learned are checked apart, because an answer can be taken and
// teach nothing: a mode report of value 0 is consumed, yet paste mode stays unknown.
struct AnswerCase {
    const char *what;
    std::string bytes;
    bool taken;
    std::string learned;
};

TEST(TerminalAnswers, EachAnswerSaysWhatItSays) {
    const AnswerCase cases[] = {
        {"mode reset", "\x1b[?2004;2$y", true, "paste mode known, more expected"},
        {"mode set", "\x1b[?2004;1$y", true, "paste mode known and on, more expected"},
        {"permanently set", "\x1b[?2004;3$y", true, "paste mode known and on, more expected"},
        {"permanently reset", "\x1b[?2004;4$y", true, "paste mode unknown, more expected"},
        {"not recognised", "\x1b[?2004;0$y", true, "paste mode unknown, more expected"},
        {"a value past the known ones", "\x1b[?2004;5$y", true,
         "paste mode unknown, more expected"},
        {"the protocol's flags", "\x1b[?0u", true,
         "paste mode unknown, protocol flags 0, more expected"},
        {"flags already on", "\x1b[?1u", true,
         "paste mode unknown, protocol flags 1, more expected"},
        {"kitty's attributes", "\x1b[?62;c", true, "paste mode unknown, nothing expected"},
        {"xterm's attributes", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", true,
         "paste mode unknown, nothing expected"},
        {"tmux's attributes", "\x1b[?1;2c", true, "paste mode unknown, nothing expected"},
        {"a report of another mode", "\x1b[?1004;2$y", false, "paste mode unknown, more expected"},
        {"a report without its intermediate", "\x1b[?2004;2y", false,
         "paste mode unknown, more expected"},
        {"a report without the marker", "\x1b[2004;2$y", false,
         "paste mode unknown, more expected"},
        {"the secondary attributes", "\x1b[>1;10;0c", false, "paste mode unknown, more expected"},
        {"attributes without the marker", "\x1b[62c", false, "paste mode unknown, more expected"},
        {"a key of the protocol", "\x1b[97;5u", false, "paste mode unknown, more expected"},
        {"Escape under the protocol", "\x1b[27u", false, "paste mode unknown, more expected"},
        {"a cursor key", "\x1bOA", false, "paste mode unknown, more expected"},
        {"flags with two numbers", "\x1b[?1;2u", false, "paste mode unknown, more expected"},
    };
    for (const AnswerCase &c : cases) {
        // Each case starts afresh; otherwise the first end mark would make every later case refuse
        // its answer.
        TerminalAnswers answers = asked();
        EXPECT_EQ(take(&answers, c.bytes), c.taken) << c.what;
        EXPECT_EQ(learned(answers), c.learned) << c.what;
    }
}

// Feeds every complete sequence of `bytes` in turn; the count of those taken.
int take_all(TerminalAnswers *answers, const std::string &bytes) {
    int taken = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        // The scan only measures the sequence at the head; take then parses exactly that slice.
        // For kitty_answers the offset goes 0, 11, 16, 23.
        SequenceHead head = control_sequence_scan(bytes_of(bytes) + at, bytes.size() - at);
        EXPECT_EQ(head.scan, SequenceScan::complete) << escaped_bytes(bytes.substr(at));
        // A failed EXPECT does not leave the function, so the loop stops here itself: without a
        // complete sequence there is no length to advance by.
        if (head.scan != SequenceScan::complete)
            break;
        taken += take(answers, bytes.substr(at, head.length)) ? 1 : 0;
        at += head.length;
    }
    return taken;
}

struct TerminalCase {
    const char *terminal;
    bool asked;
    std::string bytes;
    int taken;
    std::string learned;
};

// Here the answers build up in one state across a whole reply, so order matters: in the case with
// the end mark first, only that is taken, and the later report of paste mode on leaves it unknown.
TEST(TerminalAnswers, WhatEachTerminalSays) {
    const TerminalCase cases[] = {
        {"kitty", true, kitty_answers, 3, "paste mode known, protocol flags 0, nothing expected"},
        {"xterm", true, xterm_answers, 2, "paste mode known, nothing expected"},
        {"tmux (attributes only)", true, "\x1b[?1;2c", 1, "paste mode unknown, nothing expected"},
        {"answers after the end mark", true, "\x1b[?62;c\x1b[?0u\x1b[?2004;1$y", 1,
         "paste mode unknown, nothing expected"},
        {"answers that were not asked for", false, kitty_answers, 0,
         "paste mode unknown, more expected"},
    };
    for (const TerminalCase &c : cases) {
        TerminalAnswers answers{};
        answers.asked = c.asked;
        EXPECT_EQ(take_all(&answers, c.bytes), c.taken) << c.terminal;
        if (!c.asked)
            EXPECT_FALSE(answers_expected(&answers)) << c.terminal;
        else
            EXPECT_EQ(learned(answers), c.learned) << c.terminal;
    }
}

TEST(TerminalAnswers, AHeadWaitsOnceItIsAnAnswersHead) {
    for (const std::string &answer :
         {std::string("\x1b[?2004;2$y"), std::string("\x1b[?0u"), std::string("\x1b[?62;c")}) {
        // Every proper prefix is tried. For the five bytes of the flags answer, cuts 1 and 2 give
        // other, and cuts 3 and 4, which include the question mark, give wait.
        for (size_t cut = 1; cut < answer.size(); cut++) {
            TerminalAnswers answers = asked();
            AnswerHead head = take_answer_head(&answers, bytes_of(answer), cut, false);
            // Escape alone and Escape [ may be keys: those wait only as long as keys do.
            EXPECT_EQ(head.scan, cut < 3 ? AnswerScan::other : AnswerScan::wait)
                << escaped_bytes(answer) << " cut after " << cut;
            // The same prefix with the last argument true must be given up as other, so an answer
            // that never finishes cannot hold back input for good.
            head = take_answer_head(&answers, bytes_of(answer), cut, true);
            EXPECT_EQ(head.scan, AnswerScan::other)
                << escaped_bytes(answer) << " cut after " << cut << ", the wait over";
        }
        TerminalAnswers answers = asked();
        // Text behind the answer must not be counted in its length: for the flags answer the head
        // is 5 bytes long although 10 are passed.
        std::string followed = answer + "typed";
        AnswerHead head = take_answer_head(&answers, bytes_of(followed), followed.size(), false);
        EXPECT_EQ(head.scan, AnswerScan::answer) << escaped_bytes(answer);
        EXPECT_EQ(head.length, answer.size()) << escaped_bytes(answer);
    }
}

TEST(TerminalAnswers, AHeadThatIsNoAnswerIsLeftAlone) {
    const struct {
        const char *what;
        std::string bytes;
        bool expected;
    } cases[] = {
        {"a key", "\x1b[A", true},
        {"a key under the protocol", "\x1b[27u", true},
        {"an incomplete key", "\x1b[1;5", true},
        {"Escape and a letter", "\x1bq", true},
        {"text", "q", true},
        {"an answer when none is expected", "\x1b[?62;c", false},
        {"an answer's head when none is expected", "\x1b[?62", false},
    };
    for (const auto &c : cases) {
        TerminalAnswers answers = asked();
        // Setting finished stands for an end mark already seen. The last two cases would otherwise
        // be an answer and a wait.
        answers.finished = !c.expected;
        AnswerHead head = take_answer_head(&answers, bytes_of(c.bytes), c.bytes.size(), false);
        EXPECT_EQ(head.scan, AnswerScan::other) << c.what;
        // Looking at a head that is no answer must also leave the state as it was, not just return
        // other.
        EXPECT_EQ(learned(answers), c.expected ? "paste mode unknown, more expected"
                                               : "paste mode unknown, nothing expected")
            << c.what;
    }
}

// Skims `bytes` cut at `cut`, the kept bytes going in front of the rest, as reads would.
TerminalAnswers skimmed(const std::string &bytes, size_t cut) {
    TerminalAnswers answers = asked();
    std::string first = bytes.substr(0, cut);
    // The result counts the bytes at the end of the input that have to be seen again with what
    // follows, such as an answer cut short.
    size_t kept = terminal_answers_skim(&answers, bytes_of(first), first.size());
    // Only the kept tail is carried over. If the end mark is cut after 4 bytes and all 4 are kept,
    // the second skim sees it whole; dropping them would lose the answer.
    std::string rest = first.substr(first.size() - kept) + bytes.substr(cut);
    // Nothing may be left over the second time, which holds only for input that does not end
    // inside a sequence; new cases must keep to that.
    EXPECT_EQ(terminal_answers_skim(&answers, bytes_of(rest), rest.size()), 0u)
        << escaped_bytes(bytes);
    return answers;
}

// What is learned must not depend on the cut. Cuts at 0 and at the full size are included, so
// either part may be empty. The broken sequence case checks that an Escape inside an unfinished
// sequence starts a new one, so the answers behind it are still found.
TEST(TerminalAnswers, SkimmingFindsTheAnswersAmongOtherInputWhereverItIsCut) {
    const struct {
        const char *what;
        std::string bytes;
        std::string learned;
    } cases[] = {
        {"kitty's answers", kitty_answers, "paste mode known, protocol flags 0, nothing expected"},
        {"among keys", "abc\x1b[A" + xterm_answers + "\x1b[27u",
         "paste mode known, nothing expected"},
        {"behind a broken sequence", "\x1b[1;\x1b[?0u\x1bq\x1b\x1b[?1;2c",
         "paste mode unknown, protocol flags 0, nothing expected"},
        {"no end mark", "\x1b[?2004;1$yxyz", "paste mode known and on, more expected"},
    };
    for (const auto &c : cases)
        for (size_t cut = 0; cut <= c.bytes.size(); cut++)
            EXPECT_EQ(learned(skimmed(c.bytes, cut)), c.learned) << c.what << ", cut at " << cut;
}

} // namespace
