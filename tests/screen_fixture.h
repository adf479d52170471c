// An in-memory terminal for tests and fuzzers: the terminal library runs on a known terminal
// type with its output thrown away, so the standard screen can be read back cell by cell.
// Knows nothing of the editor.
// SPDX-License-Identifier: MIT
#pragma once

#include "screen_layout.h"

#include <curses.h>

#include <cstdio>
#include <string>

struct ScreenFixture {
    SCREEN *screen;
    FILE *out;
    FILE *in;
};

// Opens a screen of `rows` x `cols` on the terminal type `term` and makes it the current one
// (stdscr is its standard screen). Returns a fixture with a null screen when the terminal type
// is not known.
ScreenFixture open_screen(int rows, int cols, const char *term = "xterm-256color");
// Gives the screen up again; the fixture must not be used afterwards.
void close_screen(ScreenFixture *fixture);
// Changes the size of the current screen, as a terminal resize would (without the key).
void resize_screen(int rows, int cols);
// Changes the size of the standard screen alone, leaving it exactly as resize_screen would
// (size, cells, cursor). The library's record of the terminal keeps the old size, which
// matters only to a refresh: for callers that never refresh, at a third of the cost.
void resize_standard_screen(int rows, int cols);

// The character and the attributes of one cell of the standard screen.
chtype screen_cell(int row, int col);
// The characters of one screen row, attributes dropped, trailing blanks kept. Neither this
// nor screen_cell moves the cursor.
std::string screen_row_text(int row);
// Where the standard screen's cursor stands.
ScreenPlace screen_cursor();
