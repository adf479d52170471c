// The modes nib turns on in the terminal while it runs (bracketed paste, the first flag of
// kitty's keyboard protocol), the questions sent at start that tell which, and what their
// answers turned on. Reading the answers is terminal_answers'; writing the modes off on every
// way out, for a stop and after a continue, the terminal unit's.
// SPDX-License-Identifier: MIT
#pragma once

#include "terminal_answers.h"

#include <cstddef>
#include <cstdint>

// The longest paste marker the key reader holds: a description whose markers are longer, or
// the same at both ends, has its bracketed paste left off.
constexpr size_t longest_paste_marker = 31;

// Once the terminal is taken, before the first paint: turns bracketed paste on with the
// description's switch where it has a usable one, else, when keys and screen are one
// terminal, with xterm's; and when they are, first asks the terminal what it can do.
void start_terminal_modes();
// True when bracketed paste is on with the description's own switch, so that pastes come
// between the description's markers (PS and PE).
bool terminal_marks_pastes_as_described();
// True when the terminal was asked what it can do, after the editor's screen was entered:
// standard input and output are the same terminal. The answers come among the keys, and
// bracketed paste is on: xterm's markers mark a paste, whatever the description says.
bool terminal_asked();

// Acts on what the answers that came say, once each: where the terminal has kitty's keyboard
// protocol, turns on its first flag (disambiguate escape codes), popped on every way out and
// before a stop, pushed again after it (after a continue with no stop of nib's own, the entry
// still on the terminal's stack, its flags are set again instead); and notes the paste mode
// as note_paste_mode does. True once the protocol is on, so that its keys are read.
bool act_on_answers(const TerminalAnswers *answers);
// Once the terminal has reported the paste mode: when it was on before nib switched it, it is
// left on at every way out (otherwise it is turned off, also where it was never reported).
void note_paste_mode(const TerminalAnswers *answers);

// The clock of the answers, in milliseconds on the monotonic clock: an answer came, or the
// reading of keys began with the questions already sent.
void answers_heard(int64_t now_ms);
// An answer may be on its way: answers are expected, and one was heard (or the reading began)
// less than answers_silence_ms ago.
bool answers_awaited(const TerminalAnswers *answers, int64_t now_ms);
