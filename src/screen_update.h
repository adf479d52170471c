// Bringing the terminal up to date with the terminal library's next screen, put out by nib
// rather than by the library's update: the rows that changed, compared with the library's
// record of the terminal. Knows nothing of the editor; what the rows hold is the view's
// business, and sending the stream the view's too.
// SPDX-License-Identifier: MIT
#pragma once

#include <curses.h>

// Puts what differs between the library's next screen (as wnoutrefresh left it) and its record
// of what the terminal shows into standard output's stream, row by row, and brings that record
// in step, as the library's update would. The cursor is left for the caller to place: when
// `cursor_known` comes back true, the record's cursor is where the terminal's stands; otherwise
// the caller moves it with an absolute move. False, with nothing put out or changed, where
// the library's update must do it: a changed cell other than printable ASCII, plain, in reverse
// video or dim, and under a UTF-8 locale a plain glyph that glyph_cells.h draws; a terminal
// description without the cursor address, clear to end of line, reverse video or the attributes'
// reset, or with a glitch in how it shows them; the bottom-right cell to write on a terminal with
// automatic margins that cannot turn them off; a screen to clear, or a screen left.
bool put_screen_update(bool *cursor_known);

// Puts the shortest move of the terminal's cursor to (row, col) into standard output's stream:
// from where the library's record of the terminal has it when `from_recorded`, else with the
// cursor's address; the record then has it there. True when nib wrote the move itself, so that
// the library's own note of where the cursor stands, which its update moves from, is behind;
// false when the library made the move (a description without what nib writes with).
bool put_cursor_move(int row, int col, bool from_recorded);

// Puts the terminal's own scroll by a line into standard output's stream: the rows move up
// (`shift` positive: at the bottom row, with `ind`) or down (at the top row, with `ri`), the
// cursor left at that row's start and recorded there. The library's note of the cursor is
// then behind, as after put_cursor_move. False, with nothing put out, where the description
// has no such scroll or nib does not write to it.
bool put_terminal_scroll(int shift);

// Whether row `next_row` of `next` holds the cells of row `shown_row` of `shown`, characters
// and attributes. Moves both screens' cursors: the caller puts them back.
bool same_screen_row(WINDOW *next, int next_row, WINDOW *shown, int shown_row);
