// Taking the terminal for the editor and giving it back: on a normal exit, on a signal that
// ends the process, and around a suspension; noting the window's resizes. Knows nothing of the
// buffer.
// SPDX-License-Identifier: MIT
#pragma once

// Built with a sanitizer that reports faults itself: the fault signals are left to it, so
// that its report still comes out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NIB_SANITIZER_HANDLES_FAULTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define NIB_SANITIZER_HANDLES_FAULTS 1
#endif
#endif

// A write to a pipe whose reader has gone fails instead of ending the process: a lost trace
// or message is dropped, and the editor goes on.
void ignore_broken_pipes();
// Sets up the terminal library on standard output, reading keys from standard input (raw keys,
// no echo, keypad codes, a short escape delay, bracketed paste where the terminal has it),
// after installing the signal handlers that give the terminal back. When the terminal named by TERM
// cannot be driven, touches nothing, sets *problem to why and returns false.
bool take_terminal(const char **problem);
// Gives the terminal back as it was found.
void give_back_terminal();
// True when the terminal marks pasted text (bracketed paste is on while the editor runs).
bool terminal_marks_pastes();
// True once after the program was continued from a stop: the screen must be repainted. Takes
// the window's size then; a change is reported by terminal_resized.
bool terminal_resumed();
// True once after the window's size may have changed: a resize signal came (the terminal
// library then has the window's size), or a continue found the size changed while stopped.
bool terminal_resized();
// Readable once a resize or a continue has come since the last terminal_clear_wake: a wait for
// keys waits on it too, so that a signal just before the wait is not left until the next key.
// -1 when there is none.
int terminal_wake_fd();
void terminal_clear_wake();
