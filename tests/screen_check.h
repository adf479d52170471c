// Compares the terminal library's standard screen with what an editor's buffer and view say
// it must show. Works out the expected cells on its own, without the drawing code, so that it
// catches faults there; changes nothing.
// SPDX-License-Identifier: MIT
#pragma once

#include "editor.h"

#include <string>

// The first difference between the screen and the buffer's layout (a window's worth of rows
// from view.top, each with its gutter, its text from view.left and blanks beyond; the screen
// cursor at the cursor's place), described for a person; empty when they agree.
std::string screen_check(const Editor *editor);

// The cell that a byte must show as: printable ASCII as itself, any other byte in reverse
// video as its caret letter (below 32) or '?' (127 and above).
chtype expected_cell(unsigned char byte);
