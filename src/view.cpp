// The screen layout: gutter, the window's place in the buffer and how it follows the cursor,
// the cells of a row and the cursor's screen place. Only what fits in the window is ever
// shown: printable ASCII, stand-ins (byte_cell), and under UTF-8 glyphs and their fillers.
// SPDX-License-Identifier: MIT
#include "view.h"

#include "dynstr.h"
#include "glyph_cells.h"

#include <algorithm>

int32_t gutter_width(uint32_t line_count) {
    int32_t digits = 1;
    for (uint32_t n = line_count; n >= 10; n /= 10)
        digits++;
    return digits < 4 ? 5 : digits + 1;
}

chtype byte_cell(unsigned char byte) {
    if (byte >= 32 && byte <= 126)
        return byte;
    if (byte < 32)
        return static_cast<chtype>('@' + byte) | A_REVERSE;
    return static_cast<chtype>('?') | A_REVERSE;
}

int32_t text_width(const View *view) {
    return view->cols > view->gutter ? view->cols - view->gutter : 0;
}

View new_view(uint32_t line_count, int32_t rows, int32_t cols) {
    return View{0, 0, rows, cols, gutter_width(line_count)};
}

namespace {

// In 64 bits, so that a bound worked out from a position at the largest column cannot wrap.
int64_t clamp(int64_t value, int64_t low, int64_t high) {
    return value < low ? low : (value > high ? high : value);
}

// The first column that puts column `col` on the middle column of a text area `width` wide.
int32_t centred_left(int32_t col, int32_t width) {
    int32_t left = col - width / 2;
    return left > 0 ? left : 0;
}

// Moves the view to show the cursor: a row at a time up or down; sideways, when the cursor
// would leave the text area, so that it stands on the middle column (a long line is not
// redrawn for every column typed or moved at the edge).
void follow(View *view, int32_t row, int32_t col) {
    if (row < view->top || view->rows <= 0)
        view->top = row;
    else if (row - view->top >= view->rows)
        view->top = row - view->rows + 1;
    int32_t width = text_width(view);
    if (col < view->left || col - view->left >= width)
        view->left = centred_left(col, width);
}

// The first column after the cursor stepped right one column at a time, from inside the text
// area to `col`, each step that left the area jumping: the first jump at column left + width,
// then one every width - width / 2 columns.
int32_t left_after_steps_right(const View *view, int32_t col) {
    int64_t width = text_width(view);
    int64_t first_jump = int64_t{view->left} + width;
    if (width == 0)
        return col;
    if (col < first_jump)
        return view->left;
    int64_t every = width - width / 2;
    int64_t last_jump = first_jump + (col - first_jump) / every * every;
    return centred_left(static_cast<int32_t>(last_jump), static_cast<int32_t>(width));
}

} // namespace

ScreenPos screen_pos(const View *view, int32_t row, int32_t col) {
    int64_t screen_row = int64_t{row} - view->top;
    int64_t screen_col = int64_t{view->gutter} + col - view->left;
    return ScreenPos{
        static_cast<int32_t>(clamp(screen_row, 0, view->rows > 0 ? view->rows - 1 : 0)),
        static_cast<int32_t>(clamp(screen_col, 0, view->cols > 0 ? view->cols - 1 : 0))};
}

namespace {

RowCell byte_row_cell(unsigned char byte) {
    chtype look = byte_cell(byte);
    return static_cast<RowCell>(look & A_CHARTEXT) | ((look & A_REVERSE) != 0 ? cell_reverse : 0);
}

} // namespace

RowFill row_cells(const View *view, int64_t line, const unsigned char *text, uint32_t length,
                  CellStyle style, RowCell *cells) {
    int32_t n = 0;
    // The number left-justified, then blanks to the gutter's width; written by hand, as the
    // formatted print costs more than the rest of the row.
    char number[16];
    int32_t digits =
        static_cast<int32_t>(str_put_decimal(number, static_cast<uint32_t>(line) + 1) - number);
    for (int32_t i = 0; i < view->gutter && n < view->cols; i++)
        cells[n++] = static_cast<unsigned char>(i < digits ? number[i] : ' ');
    // Bytes below 128 are each a cell of their own in any locale: a row of them alone needs no
    // decoding.
    bool ascii = true;
    int64_t shown_end = std::min<int64_t>(length, int64_t{view->left} + view->cols - n);
    for (int64_t c = view->left; style.utf8 && c < shown_end; c++)
        ascii = ascii && text[c] < 0x80;
    if (!style.utf8 || ascii) {
        for (int64_t c = view->left; c < length && n < view->cols; c++)
            cells[n++] = byte_row_cell(text[c]);
        return RowFill{n, n, true};
    }
    GlyphCell glyphs[256];
    int32_t columns = n;
    bool narrow = true;
    int64_t c = view->left;
    while (c < length && columns < view->cols) {
        int64_t count =
            line_glyph_cells(text, length, c, std::min<int64_t>(view->cols - columns, 256), true,
                             glyphs, style.widths);
        for (int64_t i = 0; i < count; i++, c++, columns++) {
            const GlyphCell *g = &glyphs[i];
            // A wide glyph's right half is in the glyph's entry, unless the glyph is off the row.
            if (g->kind == CellKind::glyph_right && c > view->left)
                continue;
            bool whole = g->kind == CellKind::glyph && (g->width == 1 || columns + 1 < view->cols);
            if (g->kind == CellKind::byte)
                cells[n++] = byte_row_cell(text[c]);
            else if (whole)
                cells[n++] = static_cast<RowCell>(g->code);
            else
                cells[n++] = '.' | style.filler;
            narrow = narrow && g->kind == CellKind::byte;
        }
    }
    return RowFill{columns, n, narrow};
}

const char *view_check(const View *view, ViewTarget cursor) {
    if (view->gutter != gutter_width(cursor.line_count))
        return "gutter width does not fit the line count";
    if (view->top < 0 || view->left < 0 || view->rows < 0 || view->cols < 0)
        return "view out of range";
    if (view->rows > 0 && (cursor.row < view->top || cursor.row - view->top >= view->rows))
        return "cursor row outside the window";
    int32_t width = text_width(view);
    if (width > 0 && (cursor.col < view->left || cursor.col - view->left >= width))
        return "cursor column outside the window";
    return nullptr;
}

void view_follow_step(View *view, ViewTarget to) {
    view->gutter = gutter_width(to.line_count);
    follow(view, to.row, to.col);
}

void view_follow_typing(View *view, int32_t from_col, ViewTarget to) {
    // A new line may have widened the gutter before the first byte went in.
    view->gutter = gutter_width(to.line_count);
    follow(view, to.row, from_col);
    view->left = left_after_steps_right(view, to.col);
    follow(view, to.row, to.col);
}

void view_centre(View *view, ViewTarget to) {
    int32_t top = to.row - view->rows / 2;
    view->top = top > 0 ? top : 0;
    view_follow_step(view, to);
}

bool view_resize(View *view, int32_t rows, int32_t cols, ViewTarget to) {
    // A resize signal also comes for a change of the pixel size alone: the text stays put.
    if (rows == view->rows && cols == view->cols)
        return false;
    view->rows = rows;
    view->cols = cols;
    // The first line and column stay, so that growing hides nothing; the view moves only to
    // keep the cursor inside, and where a taller window would show blank rows below the
    // virtual line while lines above it are hidden, just enough to put it on the bottom row.
    int64_t fullest_top = int64_t{to.line_count} - rows + 1;
    if (view->top > fullest_top)
        view->top = fullest_top > 0 ? static_cast<int32_t>(fullest_top) : 0;
    view_follow_step(view, to);
    return true;
}
