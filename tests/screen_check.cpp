// The screen check: builds each expected row from the buffer, cell by cell, and reports the
// first cell or cursor place where the standard screen differs.
// SPDX-License-Identifier: MIT
#include "screen_check.h"

#include "glyph_cells.h"
#include "render.h"
#include "screen_layout.h"

#include <curses.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The cell each byte must show as.
const std::array<chtype, 256> byte_cells = [] {
    std::array<chtype, 256> table{};
    for (int b = 0; b < 256; b++)
        table[b] = expected_cell(static_cast<unsigned char>(b));
    return table;
}();

// Cells `n` to `cols` - 1 of a row: the cells of the `count` bytes (`table` gives each byte's),
// then blanks. Works on the check's own buffers only, so it goes without the sanitizers'
// checks on every cell.
__attribute__((no_sanitize("address", "undefined"))) void fill_cells(chtype *cells, int n, int cols,
                                                                     const unsigned char *bytes,
                                                                     int count,
                                                                     const chtype *table) {
    for (int i = 0; i < count; i++)
        cells[n + i] = table[bytes[i]];
    for (n += count; n < cols; n++)
        cells[n] = ' ';
}

// Fills `cells` with the `cols` cells of the screen row of buffer line `line`: its number
// padded with blanks to the gutter's width, its text from view.left, then blanks. `shown`
// has room for `cols` bytes.
void expected_row(const Editor *editor, int64_t line, int32_t gutter, int cols, chtype *cells,
                  unsigned char *shown) {
    int n = 0;
    int count = 0;
    if (line < editor->line_count) {
        const std::string number = layout_row(editor->line_count, {line + 1, ""}, gutter);
        for (int i = 0; i < gutter && n < cols; i++)
            cells[n++] = static_cast<unsigned char>(number[static_cast<size_t>(i)]);
        const DynStr *text = &editor->lines[line];
        int64_t left = editor->view.left;
        if (left < text->length && n < cols) {
            count = static_cast<int>(std::min<int64_t>(text->length - left, cols - n));
            // Copied first, so that the sanitizers check the read of the line once, whole.
            memcpy(shown, text->storage + left, static_cast<size_t>(count));
        }
    }
    fill_cells(cells, n, cols, shown, count, byte_cells.data());
}

// Masks the screen's cells to their characters and attributes, then gives the first of the
// `n` cells where the rows differ (n when none does). It reads only the check's own buffers,
// so it goes without the sanitizers' checks on every cell.
__attribute__((no_sanitize("address", "undefined"))) int first_difference(const chtype *want,
                                                                          chtype *got, int n) {
    bool same = true;
    for (int c = 0; c < n; c++) {
        got[c] &= A_CHARTEXT | A_ATTRIBUTES;
        same &= got[c] == want[c];
    }
    if (same)
        return n;
    int c = 0;
    while (got[c] == want[c])
        c++;
    return c;
}

std::string describe(chtype cell) {
    std::string s = "'";
    s += static_cast<char>(cell & A_CHARTEXT);
    s += "'";
    if (cell & A_REVERSE)
        s += " reversed";
    if ((cell & A_ATTRIBUTES & ~A_REVERSE) != 0)
        s += " with other attributes";
    return s;
}

std::string text_of(const chtype *cells, int cols) {
    std::string s;
    for (int c = 0; c < cols; c++)
        s += static_cast<char>(cells[c] & A_CHARTEXT);
    return s;
}

// Under a UTF-8 locale a cell is compared as its character, with these marks.
constexpr uint32_t look_reverse = 1u << 21;
constexpr uint32_t look_dim = 1u << 22;
constexpr uint32_t right_half = 1u << 23;

uint32_t byte_glyph_cell(unsigned char byte) {
    chtype cell = expected_cell(byte);
    return static_cast<uint32_t>(cell & A_CHARTEXT) | ((cell & A_REVERSE) != 0 ? look_reverse : 0);
}

// The `cols` cells of the screen row of buffer line `line` under UTF-8: each byte of a glyph
// past its first is a filler (a dim '.', reverse where the terminal has no dim) but for a wide
// glyph's right half, which is a filler only in the first text column; a wide glyph with no
// room for its right half is a filler too.
void expected_glyph_row(const Editor *editor, int64_t line, int32_t gutter, int cols,
                        uint32_t *cells) {
    static std::vector<GlyphCell> glyphs;
    int n = 0;
    if (line < editor->line_count) {
        const std::string number = layout_row(editor->line_count, {line + 1, ""}, gutter);
        for (int i = 0; i < gutter && n < cols; i++)
            cells[n++] = static_cast<unsigned char>(number[static_cast<size_t>(i)]);
        const DynStr *text = &editor->lines[line];
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text->storage);
        int64_t left = editor->view.left;
        int count = left < text->length
                        ? static_cast<int>(std::min<int64_t>(text->length - left, cols - n))
                        : 0;
        glyphs.resize(static_cast<size_t>(std::max(count, 1)));
        line_glyph_cells(bytes, text->length, left, count, true, glyphs.data());
        uint32_t filler = '.' | ((termattrs() & A_DIM) != 0 ? look_dim : look_reverse);
        for (int i = 0; i < count; i++, n++) {
            const GlyphCell &g = glyphs[static_cast<size_t>(i)];
            bool fits = g.width == 1 || n + 1 < cols;
            if (g.kind == CellKind::byte)
                cells[n] = byte_glyph_cell(bytes[left + i]);
            else if (g.kind == CellKind::glyph)
                cells[n] = fits ? g.code : filler;
            else if (g.kind == CellKind::glyph_right && i > 0)
                cells[n] = g.code | right_half;
            else
                cells[n] = filler;
        }
    }
    for (; n < cols; n++)
        cells[n] = ' ';
}

// The `cols` cells of screen row `row` as expected_glyph_row gives them.
void read_glyph_row(int row, int cols, uint32_t *cells) {
    static std::vector<cchar_t> chars;
    chars.resize(static_cast<size_t>(cols) + 1);
    mvwin_wchnstr(stdscr, row, 0, chars.data(), cols);
    int c = 0;
    for (size_t i = 0; c < cols && chars[i].chars[0] != 0; i++) {
        uint32_t code = static_cast<uint32_t>(chars[i].chars[0]);
        attr_t attributes = chars[i].attr & A_ATTRIBUTES;
        uint32_t look = attributes == A_REVERSE ? look_reverse
                        : attributes == A_DIM   ? look_dim
                        : attributes == 0       ? 0
                                                : 1u << 24;
        cells[c++] = code | look;
        if (code >= 0x80 && wcwidth(static_cast<wchar_t>(code)) == 2 && c < cols)
            cells[c++] = code | look | right_half;
    }
    for (; c < cols; c++)
        cells[c] = ' ';
}

std::string describe_glyph(uint32_t cell) {
    char code[16];
    snprintf(code, sizeof code, "U+%04X", cell & 0x1FFFFF);
    std::string s = code;
    if (cell & look_reverse)
        s += " reversed";
    if (cell & look_dim)
        s += " dim";
    if (cell & right_half)
        s += " right half";
    if (cell & (1u << 24))
        s += " with other attributes";
    return s;
}

// Under UTF-8: the first row and column where the screen differs from what the buffer makes,
// described; empty when none does.
std::string glyph_rows_check(const Editor *editor, int32_t gutter, int rows, int cols) {
    static std::vector<uint32_t> want, got;
    want.resize(static_cast<size_t>(cols));
    got.resize(static_cast<size_t>(cols));
    for (int r = 0; r < rows; r++) {
        expected_glyph_row(editor, int64_t{editor->view.top} + r, gutter, cols, want.data());
        read_glyph_row(r, cols, got.data());
        for (int c = 0; c < cols; c++)
            if (want[static_cast<size_t>(c)] != got[static_cast<size_t>(c)])
                return "screen row " + std::to_string(r) + " column " + std::to_string(c) +
                       ": expected " + describe_glyph(want[static_cast<size_t>(c)]) + ", got " +
                       describe_glyph(got[static_cast<size_t>(c)]);
    }
    return {};
}

} // namespace

chtype expected_cell(unsigned char byte) {
    if (byte >= 32 && byte < 127)
        return byte;
    chtype stand_in = byte < 32 ? static_cast<chtype>(byte + 64) : '?';
    return stand_in | A_REVERSE;
}

std::string screen_check(const Editor *editor) {
    const View *view = &editor->view;
    int rows = getmaxy(stdscr);
    int cols = getmaxx(stdscr);
    if (view->rows != rows || view->cols != cols)
        return "view is " + std::to_string(view->rows) + "x" + std::to_string(view->cols) +
               " but the window is " + std::to_string(rows) + "x" + std::to_string(cols);
    int32_t gutter = layout_gutter(editor->line_count);
    if (view->gutter != gutter)
        return "gutter is " + std::to_string(view->gutter) + " columns, expected " +
               std::to_string(gutter);

    int cursor_y, cursor_x;
    getyx(stdscr, cursor_y, cursor_x);
    // A row is read with one call and compared whole; the buffers are kept from check to
    // check, so a screen that agrees costs no allocation.
    static std::vector<chtype> want;
    static std::vector<chtype> got;
    static std::vector<unsigned char> shown;
    want.resize(static_cast<size_t>(cols));
    got.resize(static_cast<size_t>(cols) + 1);
    shown.resize(static_cast<size_t>(cols));
    bool utf8 = locale_is_utf8();
    if (utf8) {
        std::string wrong = glyph_rows_check(editor, gutter, rows, cols);
        wmove(stdscr, cursor_y, cursor_x);
        if (!wrong.empty())
            return wrong;
    }
    for (int r = 0; r < rows && !utf8; r++) {
        expected_row(editor, int64_t{view->top} + r, gutter, cols, want.data(), shown.data());
        mvwinchnstr(stdscr, r, 0, got.data(), cols);
        int c = first_difference(want.data(), got.data(), cols);
        if (c == cols)
            continue;
        wmove(stdscr, cursor_y, cursor_x);
        return "screen row " + std::to_string(r) + " column " + std::to_string(c) + ": expected " +
               describe(want[c]) + ", got " + describe(got[c]) + "\n  expected |" +
               text_of(want.data(), cols) + "|\n  screen   |" + text_of(got.data(), cols) + "|";
    }
    wmove(stdscr, cursor_y, cursor_x);

    // The cursor's cell; in a window too narrow for any text, the last column.
    int64_t want_y = int64_t{editor->cursor_row} - view->top;
    int64_t want_x = int64_t{gutter} + editor->cursor_col - view->left;
    bool has_text = cols > gutter;
    if (want_y < 0 || want_y >= rows || (has_text && (want_x < gutter || want_x >= cols)))
        return "cursor (" + std::to_string(editor->cursor_row) + ", " +
               std::to_string(editor->cursor_col) + ") is outside the window";
    if (!has_text)
        want_x = cols - 1;
    if (cursor_y != want_y || cursor_x != want_x)
        return "screen cursor at (" + std::to_string(cursor_y) + ", " + std::to_string(cursor_x) +
               "), expected (" + std::to_string(want_y) + ", " + std::to_string(want_x) + ")";
    ScreenPos pos = cursor_screen_pos(editor);
    if (pos.row != want_y || pos.col != want_x)
        return "cursor_screen_pos gives (" + std::to_string(pos.row) + ", " +
               std::to_string(pos.col) + "), expected (" + std::to_string(want_y) + ", " +
               std::to_string(want_x) + ")";
    return {};
}
