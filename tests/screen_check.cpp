// The screen check: builds each expected row from the buffer, cell by cell, and reports the
// first cell or cursor place where the standard screen differs.
// SPDX-License-Identifier: MIT
#include "screen_check.h"

#include <curses.h>

#include <string>
#include <vector>

namespace {

// Columns the gutter must have: the number's digits (at least 4), then a space.
int32_t expected_gutter(uint32_t line_count) {
    int32_t digits = static_cast<int32_t>(std::to_string(line_count).size());
    return (digits < 4 ? 4 : digits) + 1;
}

std::vector<chtype> expected_row(const Editor *editor, int64_t line, int32_t gutter, int cols) {
    std::vector<chtype> cells(static_cast<size_t>(cols), ' ');
    if (line >= editor->line_count)
        return cells;
    std::string number = std::to_string(line + 1);
    number.resize(static_cast<size_t>(gutter), ' ');
    int n = 0;
    for (char c : number)
        if (n < cols)
            cells[n++] = static_cast<unsigned char>(c);
    const DynStr *text = &editor->lines[line];
    for (int64_t c = editor->view.left; c < text->length && n < cols; c++)
        cells[n++] = expected_cell(static_cast<unsigned char>(text->storage[c]));
    return cells;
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

std::string text_of(const std::vector<chtype> &cells) {
    std::string s;
    for (chtype c : cells)
        s += static_cast<char>(c & A_CHARTEXT);
    return s;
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
    int32_t gutter = expected_gutter(editor->line_count);
    if (view->gutter != gutter)
        return "gutter is " + std::to_string(view->gutter) + " columns, expected " +
               std::to_string(gutter);

    int cursor_y, cursor_x;
    getyx(stdscr, cursor_y, cursor_x);
    for (int r = 0; r < rows; r++) {
        std::vector<chtype> want = expected_row(editor, int64_t{view->top} + r, gutter, cols);
        std::vector<chtype> got(static_cast<size_t>(cols));
        for (int c = 0; c < cols; c++)
            got[c] = mvwinch(stdscr, r, c) & (A_CHARTEXT | A_ATTRIBUTES);
        for (int c = 0; c < cols; c++) {
            if (got[c] == want[c])
                continue;
            wmove(stdscr, cursor_y, cursor_x);
            return "screen row " + std::to_string(r) + " column " + std::to_string(c) +
                   ": expected " + describe(want[c]) + ", got " + describe(got[c]) +
                   "\n  expected |" + text_of(want) + "|\n  screen   |" + text_of(got) + "|";
        }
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
    return "";
}
