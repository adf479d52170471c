// The terminal's answers to the three questions nib asks at start: whether it knows the
// bracketed-paste mode (DECRQM for mode 2004), which flags of kitty's keyboard protocol it has
// on (CSI ? u), and its primary device attributes (DA1), which every terminal answers and so
// mark the end: once they have come nothing more is expected, and a DA1 with nothing before it
// means neither feature. Knows the answers' forms and what they say; not when to ask nor what
// to turn on (the terminal's modes, terminal_modes.h) nor how keys are read (the key reader).
//
// The key reader holds one TerminalAnswers. The terminal's modes send terminal_questions once,
// after entering the editor's screen and before the first full paint; the key reader marks
// `asked`. While answers_expected(), every complete control sequence goes to
// terminal_answer_take (or, from raw bytes, take_answer_head) before it is read as a key: an
// answer is consumed, never a key nor text, at any time and inside a paste too. A head of
// ESC [ ? still incomplete then waits for the rest, answer_gap_ms for each byte and
// answer_wait_ms for the whole head; so does a lone ESC or ESC [ while `awaited`, which the
// key reader sets from the answers' clock (answers_awaited in terminal_modes.h): until
// answers_silence_ms pass with no answer since the questions went out, or since the last
// answer came, an answer may be on its way and cut right after its first byte or two. On the
// way out, while answers are still expected, input is read and skimmed with
// terminal_answers_skim until DA1 comes or a short time passes.
// SPDX-License-Identifier: MIT
#pragma once

#include "control_sequence.h"

#include <cstddef>
#include <cstdint>

// The questions, in the order the answers come: the paste mode, the keyboard protocol's flags,
// then the device attributes.
constexpr char terminal_questions[] = "\x1b[?2004$p\x1b[?u\x1b[c";
// How long an answer's head may wait for each of its bytes, and for its end, whatever the
// Escape delay.
constexpr int answer_gap_ms = 1000;
constexpr int answer_wait_ms = 3000;
// Answers are awaited until this long passes with none: after the questions, after each one.
constexpr int answers_silence_ms = 1000;

// The values of a mode report.
constexpr uint32_t mode_not_recognised = 0;
constexpr uint32_t mode_set = 1;
constexpr uint32_t mode_reset = 2;
constexpr uint32_t mode_permanently_set = 3;
constexpr uint32_t mode_permanently_reset = 4;

struct TerminalAnswers {
    bool asked;    // the questions were sent
    bool finished; // the device attributes came
    bool paste_mode_reported;
    uint32_t paste_mode; // the report's value, mode_not_recognised to mode_permanently_reset
    bool keyboard_reported;
    uint32_t keyboard_flags; // the protocol's flags at start
    bool awaited;            // an answer may be on its way: a lone ESC or ESC [ may begin one
};

// Asked, and the end mark not seen yet.
bool answers_expected(const TerminalAnswers *answers);
// The terminal said it knows the paste mode and can switch it: set, reset or permanently set
// (permanently reset cannot be switched on).
bool terminal_knows_paste_mode(const TerminalAnswers *answers);
// The terminal said the paste mode was on before nib switched anything: what to leave it in.
bool paste_mode_was_on(const TerminalAnswers *answers);
// The terminal answered with its keyboard protocol flags: it has the protocol.
bool terminal_has_keyboard_protocol(const TerminalAnswers *answers);

// Notes what `sequence` says when it answers one of the questions and answers are expected:
// true then, and the sequence is consumed. false for anything else, a key say.
bool terminal_answer_take(TerminalAnswers *answers, const ControlSequence *sequence);

enum class AnswerScan : uint8_t { answer, wait, other };
struct AnswerHead {
    AnswerScan scan;
    size_t length; // with answer: the bytes it took
};
// The answer at the head of raw bytes (n of them), taken and noted; wait when answers are
// expected and the head is ESC [ ? still incomplete, or while they are awaited ESC or ESC [
// (and `final` is false: the wait for it has not run out); other for anything else, which the
// caller reads as it would without answers.
AnswerHead take_answer_head(TerminalAnswers *answers, const unsigned char *bytes, size_t n,
                            bool final);

// Takes every answer out of bytes read only to be thrown away, on the way out. Gives how many
// bytes at the end may begin a sequence still to come: keep them in front of the next read.
size_t terminal_answers_skim(TerminalAnswers *answers, const unsigned char *bytes, size_t n);
