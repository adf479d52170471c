// Taking the terminal for the editor and giving it back: on a normal exit, on a signal that
// ends the process, and around a suspension; noting the window's resizes. Knows nothing of the
// buffer.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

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

// A write to a pipe whose reader has gone, or past the largest file the process may write,
// fails instead of ending the process: a lost trace or message is dropped, and the editor goes
// on.
void ignore_broken_pipes();
// Sets up the terminal library on standard output, reading keys from standard input (raw keys,
// no echo, keypad codes, the escape delay, bracketed paste); when standard input is another
// terminal, it is put in the same mode. Bracketed paste goes on with the description's switch
// where it has a usable one, else, when keys and screen are one terminal, with xterm's. The
// signal handlers that give the terminal back are installed first, with the sequences they
// write already built; signals found ignored stay ignored, but the continue and the resize.
// When the terminal named by TERM cannot be driven, touches nothing, sets *problem to why and
// returns false.
bool take_terminal(const char **problem);
// Gives the terminal back as it was found: first every signal disposition take_terminal
// changed, so that no handler touches the terminal afterwards.
void give_back_terminal();
// Records a mode turned on while the editor runs, such as one the terminal was found to have
// from its answers: `enter` is sent again whenever the terminal is taken back after a stop of
// nib's own, `again` after a continue that followed no such stop (the mode still on, but
// perhaps reset meanwhile), and `leave` on every way out and for a stop, before the editor's
// screen is left; the modes go off in the reverse order they went on. Signals are held back
// meanwhile, so that no handler sees one without the other. Call it before sending `enter`
// the first time. The mode's number, or -1 and nothing recorded when it does not fit.
int terminal_add_mode(const char *enter, const char *leave, const char *again);
// Standard error has been left in the middle of a line (or no longer is): when it is a
// terminal, a signal that ends the editor ends that line after giving the terminal back.
// Async-signal-safe.
void terminal_note_error_line_open(bool open);
// The longest paste marker the key reader holds: a description whose markers are longer, or
// the same at both ends, has its bracketed paste left off.
constexpr size_t longest_paste_marker = 31;
// True when bracketed paste is on with the description's own switch, so that pastes come
// between the description's markers (PS and PE).
bool terminal_marks_pastes_as_described();
// True when the terminal was asked what it can do, after the editor's screen was entered:
// standard input and output are the same terminal. The answers come among the keys, and
// bracketed paste is on: xterm's markers mark a paste, whatever the description says.
bool terminal_asked();
// Turns on the first flag of kitty's keyboard protocol (disambiguate escape codes), popped
// on every way out and before a stop, pushed again after it; after a continue with no stop of
// nib's own, the entry still on the terminal's stack, its flags are set again instead. False
// when it cannot be recorded.
bool terminal_push_keyboard_protocol();
// The terminal reported bracketed paste on before nib switched it: it is left on at every way
// out (otherwise it is turned off, also where the terminal never reported it).
void terminal_keep_paste_mode_on();
// Carries out what a stop or a continue signal asked for, from the key loop: a stop gives the
// terminal back, stops the process and takes the terminal again once continued; a continue
// (after a stop nib did not see, as by SIGSTOP, or none) takes it again too, sending only what
// a continue can have lost. Taking it again puts back the editor's modes, whatever was done
// to them meanwhile, has the whole screen painted at the next refresh and takes the window's
// size; a change is reported by terminal_resized.
void carry_out_stop_and_continue();
// True once after the window's size may have changed: a resize signal came (the terminal
// library then has the window's size), or a continue found the size changed while stopped.
bool terminal_resized();
// True when the terminal can no longer be written: hung up, or gone.
bool terminal_hung_up();
// Writes to the terminal wait for it again, after another process that shares its file left it
// non-blocking (a frame was cut short): its flags are given back as found at the way out.
void terminal_writes_wait();
// The terminal's descriptor, which a wait for keys polls too: poll reports a hang-up on it.
int terminal_output_fd();
// Readable once a resize, a stop or a continue has come since the last terminal_clear_wake: a
// wait for keys waits on it too, so that a signal just before the wait is not left until the
// next key. -1 when there is none.
int terminal_wake_fd();
void terminal_clear_wake();
