// Reading keys from standard input (the terminal, a pipe or a file): bursts and bracketed pastes.
// Draws only when the waiting input is all taken up; what each key does is the key table's
// business.
// SPDX-License-Identifier: MIT
#pragma once

#include "editor.h"

// Sets up the reading: the paste markers as key codes and what each byte begins. Once the
// terminal is taken.
void input_start();

// The next key to handle with handle_key, or ERR when the wait for one failed (errno says
// why: EINTR for a signal, EIO when the terminal hung up) or the input ended. Keys already waiting
// are read without drawing; the screen is brought up to date once, just before a wait. Runs of keys
// the mode takes together and the text of pastes are handed to the key table here and do not come
// back.
int next_key(Editor *editor);

// Before the terminal is given back on a way out that is not a signal's: while the terminal's
// answers are still expected, reads and throws away input until the last of them comes, for at
// most a tenth of a second, so that late answers do not reach the shell as typed text.
void input_finish();
