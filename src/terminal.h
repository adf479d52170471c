// Taking the terminal for the editor and giving it back: on a normal exit, on a signal that
// ends the process, and around a suspension; noting the window's resizes. Writes the modes'
// bytes the modes unit gives it (terminal_modes.h) at each of those. Knows nothing of the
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
// Bytes built ahead of time and written as they are: what the signal handlers, the stops and
// the continues write, since nothing may be built there.
struct PrebuiltBytes {
    char bytes[512];
    size_t length;
};
// Adds `length` bytes to `to`; what does not fit is dropped. Async-signal-safe.
void append_prebuilt(PrebuiltBytes *to, const char *bytes, size_t length);

// Sets up the terminal library on standard output, reading keys from standard input (raw keys,
// no echo, keypad codes, the escape delay); when standard input is another terminal, it is put
// in the same mode. The signal handlers that give the terminal back are installed first, with
// the sequences they write already built; signals found ignored stay ignored, but the continue,
// the resize and the faults. When the terminal named by TERM cannot be driven, touches nothing,
// sets *problem to why and returns false.
bool take_terminal(const char **problem);
// Gives the terminal back as it was found: first every signal disposition take_terminal
// changed, so that no handler touches the terminal afterwards.
void give_back_terminal();
// What turns the modes nib has on (terminal_modes.h) on, off and on again, each joined in
// the order it is sent: `off` is written on every way out and for a stop, before the editor's
// screen is left; `on` whenever the terminal is taken back after a stop of nib's own; `again`
// after a continue that followed no such stop (the modes still on, but perhaps reset
// meanwhile). Copied with the signals held back, so that no handler sees a part of them.
void terminal_set_modes(const PrebuiltBytes *on, const PrebuiltBytes *off,
                        const PrebuiltBytes *again);
// Writes `length` bytes to the terminal, waiting for it to take them all.
void terminal_write(const char *bytes, size_t length);
// A string capability of the description loaded, when its value is not empty; else null.
const char *terminal_capability(const char *name);
// Adds a capability's bytes as the terminal library sends them (its padding applied); nothing
// when the description has no value for it. What does not fit is dropped.
void terminal_append_capability(PrebuiltBytes *bytes, const char *name);
// Standard input is the terminal the editor draws on: answers to questions come among the keys.
bool terminal_keys_from_screen();
// Standard error has been left in the middle of a line (or no longer is): when it is a
// terminal, a signal that ends the editor ends that line after giving the terminal back.
// Async-signal-safe.
void terminal_note_error_line_open(bool open);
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
