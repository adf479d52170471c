// The screen layout of the buffer: the line-number gutter, which part of the buffer the window
// shows, how each byte looks, and where the cursor stands on screen. Draws on the terminal
// library's standard screen; never changes the buffer or the cursor.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <curses.h>

struct Editor;

// What the window shows: buffer line `top` on screen row 0, and text column `left` of every
// line just right of the gutter. The view moves to follow the cursor; the cursor never moves
// to follow the view.
struct View {
    int32_t top;
    int32_t left;
    int32_t rows;
    int32_t cols;
    int32_t gutter;
};

struct ScreenPos {
    int32_t row;
    int32_t col;
};

// Columns of the gutter for a buffer of `line_count` lines: 4 for the number and 1 space while
// numbers have at most 4 digits, then as many as the line count has digits, plus the space.
int32_t gutter_width(uint32_t line_count);

// How a byte looks: printable ASCII as itself; every other byte as a one-cell stand-in in
// reverse video (the caret letter of a control byte, '?' for 127 and for 128 to 255).
chtype byte_cell(unsigned char byte);

// Text columns the window has beside the gutter (0 when it is narrower than the gutter).
int32_t text_width(const View *view);

// A view of the whole window for a buffer of `line_count` lines, at the top-left corner.
View new_view(uint32_t line_count);

// Where the cursor stands on screen; always inside the window.
ScreenPos cursor_screen_pos(const Editor *editor);

// Draws every screen row from the buffer.
void draw_view(const Editor *editor);
// Draws the screen row of buffer line `row`, if the window shows it.
void draw_line(const Editor *editor, int32_t row);
// Draws the last cell of the screen row of buffer line `row` (after a cell was deleted from
// it, the byte that comes into view at the right edge).
void draw_right_edge(const Editor *editor, int32_t row);
// True when the cursor's cell is in the text area of the window, so that the row can be
// changed in place there.
bool cursor_cell_visible(const Editor *editor);

// Moves the view to show the cursor (a row at a time vertically; sideways by a jump that puts
// the cursor on the middle column of the text area), redrawing when it moved (when only the
// first line moved, by less than a window, the rows that stay are scrolled and only those that
// come in are drawn), and puts the screen cursor in place. Every operation that draws or moves
// ends here.
void place_cursor(Editor *editor);
// Shows bytes just inserted into the cursor's row at column `from_col`, the cursor having moved
// right past them: the view ends where that many one-column steps would have taken it, and
// what changed is drawn once. Ends in place_cursor.
void show_insertion(Editor *editor, int32_t from_col);
// Makes the cursor's line the one half a window's height below the first shown line (the first
// shown line being at least the buffer's first), redrawing everything. Ends in place_cursor.
void centre_view_on_cursor(Editor *editor);
// Has the terminal library send each update of its current screen in one write; called once
// the screen is set up, before anything is shown on it.
void send_whole_updates();
// Brings the terminal up to date with the standard screen, as wrefresh does, in one write:
// the rows that changed by nib's own update (screen_update.h), where the terminal library's
// update is not needed; when the window scrolled by a line and nothing else changed, by the
// terminal's own scroll first; then the cursor, when it is not where the update left it.
void refresh_screen();
// Takes the window's current size. Only a change of rows or columns lays the view out again,
// redrawing everything: the first line and column stay unless the cursor would fall outside
// the new window (then the view follows it as a move would), and where a taller window would
// show blank rows below the virtual line while lines above are hidden, the first line moves
// up just enough to put the virtual line on the bottom row.
void resize_view(Editor *editor);
// Lays the view out again after the gutter widened, redrawing everything.
void relayout_view(Editor *editor);
