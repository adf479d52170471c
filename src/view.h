// The screen layout of the buffer: the line-number gutter, which part of the buffer the window
// shows and how it follows the cursor, how each row's cells look, and where the cursor stands
// on screen. Pure: knows neither the editor nor the terminal; render.h draws with it.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <curses.h>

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

// What the view follows: the cursor, and the line count (the gutter's width comes from it).
struct ViewTarget {
    int32_t row;
    int32_t col;
    uint32_t line_count;
};

// Columns of the gutter for a buffer of `line_count` lines: 4 for the number and 1 space while
// numbers have at most 4 digits, then as many as the line count has digits, plus the space.
int32_t gutter_width(uint32_t line_count);

// How a byte looks: printable ASCII as itself; every other byte as a one-cell stand-in in
// reverse video (the caret letter of a control byte, '?' for 127 and for 128 to 255).
chtype byte_cell(unsigned char byte);

// Text columns the window has beside the gutter (0 when it is narrower than the gutter).
int32_t text_width(const View *view);

// A view of a window of `rows` x `cols` for a buffer of `line_count` lines, at the top-left
// corner.
View new_view(uint32_t line_count, int32_t rows, int32_t cols);

// Where buffer position (row, col) stands on screen, kept inside the window.
ScreenPos screen_pos(const View *view, int32_t row, int32_t col);

// A cell of a row as row_cells decides it, in 32 bits: the character (cell_char_mask), and
// whether it is in reverse video or dim. A wide glyph is one cell over two columns.
using RowCell = uint32_t;
constexpr RowCell cell_char_mask = 0x1FFFFF;
constexpr RowCell cell_reverse = RowCell{1} << 21;
constexpr RowCell cell_dim = RowCell{1} << 22;

// How the bytes of a row are drawn, past the layout: whether the locale's character set is
// UTF-8 (then a well-formed sequence of a printable character is its glyph, glyph_cells.h), and
// the look of a filler, the cell of a glyph's byte past the glyph's width (cell_dim, or
// cell_reverse on a terminal without dim).
struct GlyphWidths; // glyph_cells.h

struct CellStyle {
    bool utf8;
    RowCell filler;
    GlyphWidths *widths = nullptr; // where the glyphs' widths are kept, if anywhere
};

// What row_cells filled: `columns` of the row's cells, in `entries` entries (a wide glyph is one
// entry over two columns, as the terminal library takes a row), and whether they hold no glyph
// (so that the library's narrow cells can hold them).
struct RowFill {
    int32_t columns;
    int32_t entries;
    bool narrow; // every entry one byte's cell (no glyph), as chtype holds it
};

// The cells of the screen row of buffer line `line` (0-based) holding the `length` bytes of
// `text`: the line's number and blanks to the gutter's width, then the bytes from view.left,
// as many as fit, byte c at column gutter + c - view.left. Under UTF-8 a glyph takes the
// columns of its first bytes and the rest are fillers ('.'); a glyph's right half in the first
// text column, or a wide glyph with no room for its right half, is a filler too. `cells` has
// room for view.cols entries; the rest of the row is blank, as is every cell of a row below the
// last line. The one place that decides what a row shows.
RowFill row_cells(const View *view, int64_t line, const unsigned char *text, uint32_t length,
                  CellStyle style, RowCell *cells);

// Checks what must hold of the view between two keys: the gutter fits the line count, and the
// window shows the cursor. Null when all holds, otherwise what does not.
const char *view_check(const View *view, ViewTarget cursor);

// After a key that moved the cursor to `to` (a step, Home or End, a page, a deletion): the
// gutter fits the line count, and the view moves to show the cursor, a row at a time
// vertically, and sideways by a jump that puts it on the middle column of the text area.
void view_follow_step(View *view, ViewTarget to);
// After bytes typed at once, from column `from_col` of the cursor's row to `to`: where the
// same bytes typed one at a time, each followed by view_follow_step, would leave the view.
void view_follow_typing(View *view, int32_t from_col, ViewTarget to);
// After a jump to a line: that line half a window's height below the first shown line (the
// first shown line being at least the buffer's first).
void view_centre(View *view, ViewTarget to);
// After the window took the size `rows` x `cols`. Only a change of size moves the view: the
// first line and column stay unless the cursor would fall outside the new window (then the
// view follows it as a step would), and where a taller window would show blank rows below
// the virtual line while lines above are hidden, the first line moves up just enough to put
// the virtual line on the bottom row. False when the size is the same.
bool view_resize(View *view, int32_t rows, int32_t cols, ViewTarget to);
