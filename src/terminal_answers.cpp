// Reading the terminal's answers: a mode report for the paste mode, the keyboard protocol's
// flags, and the device attributes that end them. Sends nothing and reads nothing itself.
// SPDX-License-Identifier: MIT
#include "terminal_answers.h"

namespace {

constexpr uint32_t paste_mode_number = 2004;

bool is_answer_head(const unsigned char *bytes, size_t n) {
    return n >= 3 && bytes[0] == 0x1b && bytes[1] == '[' && bytes[2] == '?';
}

// ESC or ESC [: what an answer cut after its first byte or two leaves at the head.
bool may_begin_answer(const unsigned char *bytes, size_t n) {
    // Reads the first byte before looking at n, so n must be at least 1.
    return bytes[0] == 0x1b && (n == 1 || (n == 2 && bytes[1] == '['));
}

} // namespace

bool answers_expected(const TerminalAnswers *answers) {
    return answers->asked && !answers->finished;
}

bool terminal_knows_paste_mode(const TerminalAnswers *answers) {
    // The range relies on the numbering of the values: 1, 2 and 3 pass, while 0 (not recognised)
    // and 4 (permanently reset) fall outside it.
    return answers->paste_mode_reported && answers->paste_mode >= mode_set &&
           answers->paste_mode <= mode_permanently_set;
}

bool paste_mode_was_on(const TerminalAnswers *answers) {
    return answers->paste_mode_reported &&
           (answers->paste_mode == mode_set || answers->paste_mode == mode_permanently_set);
}

bool terminal_has_keyboard_protocol(const TerminalAnswers *answers) {
    return answers->keyboard_reported;
}

bool terminal_answer_take(TerminalAnswers *answers, const ControlSequence *sequence) {
    if (!answers_expected(answers) || sequence->introducer != '[' || sequence->marker != '?')
        return false;
    // CSI ? 2004 ; Ps $ y
    if (sequence->final == 'y' && sequence->intermediate_count == 1 &&
        sequence->intermediates[0] == '$' && sequence->parameter_count == 2 &&
        sequence_value(sequence, 0, 0, 0) == paste_mode_number) {
        answers->paste_mode_reported = true;
        // For ESC [ ? 2004 ; 2 $ y this stores 2: the mode is known, yet paste_mode_was_on is
        // false. With 1 in its place both are true.
        answers->paste_mode = sequence_value(sequence, 1, 0, mode_not_recognised);
        return true;
    }
    // A report for another mode ends here because of its `$`, and is left to the caller.
    if (sequence->intermediate_count != 0)
        return false;
    // CSI ? flags u
    if (sequence->final == 'u' && sequence->parameter_count <= 1) {
        answers->keyboard_reported = true;
        answers->keyboard_flags = sequence_value(sequence, 0, 0, 0);
        return true;
    }
    // CSI ? attributes c
    if (sequence->final == 'c') {
        // From here answers_expected is false, so a later sequence of the same form is refused by
        // the first check.
        answers->finished = true;
        return true;
    }
    return false;
}

AnswerHead take_answer_head(TerminalAnswers *answers, const unsigned char *bytes, size_t n,
                            bool final) {
    if (!answers_expected(answers))
        return {AnswerScan::other, 0};
    SequenceHead head = control_sequence_scan(bytes, n);
    if (head.scan == SequenceScan::incomplete) {
        // ESC [ ? waits whether awaited or not; a shorter head waits only while awaited, since it
        // may be the Escape key itself.
        bool answer = is_answer_head(bytes, n) || (answers->awaited && may_begin_answer(bytes, n));
        return {!final && answer ? AnswerScan::wait : AnswerScan::other, 0};
    }
    ControlSequence sequence;
    // The order matters: parsing fills `sequence` before it is read, and taking it also records
    // the answer, so it comes last.
    if (head.scan == SequenceScan::complete &&
        control_sequence_parse(bytes, head.length, &sequence) &&
        terminal_answer_take(answers, &sequence))
        return {AnswerScan::answer, head.length};
    return {AnswerScan::other, 0};
}

// Given ESC [ ? 1 u ESC [ ? 6, it notes flags 1, steps over those five bytes and returns 4 for the
// unfinished tail.
size_t terminal_answers_skim(TerminalAnswers *answers, const unsigned char *bytes, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (bytes[i] != 0x1b) {
            i++;
            continue;
        }
        SequenceHead head = control_sequence_scan(bytes + i, n - i);
        if (head.scan == SequenceScan::incomplete)
            return n - i;
        if (head.scan == SequenceScan::not_sequence) {
            // Skips the ESC alone, so that a sequence starting at the very next byte is still
            // found.
            i++;
            continue;
        }
        ControlSequence sequence;
        // The result is not needed: a sequence that is no answer is dropped just the same.
        if (control_sequence_parse(bytes + i, head.length, &sequence))
            terminal_answer_take(answers, &sequence);
        i += head.length;
    }
    return 0;
}
