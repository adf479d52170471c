// The layout the tests expect of nib's screen, worked out in one place: how wide the gutter is
// for a line count, a screen row from its line number and text, and the cursor's screen place
// from its place in the text. Knows nothing of the editor, nor of how a test reads a screen.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Columns of the gutter in a buffer of `line_count` lines: the number left-justified in 4
// columns, then a space; from line 10000 on, as many columns as the count has digits, then
// the space.
int layout_gutter(uint64_t line_count);

// The line count the layout of a screen assumes unless a case gives its own: fewer lines than
// widen the gutter.
constexpr uint64_t few_lines = 1;

// A row of an expected screen: buffer line `number` (counted from 1) showing `text` right of
// the gutter, the text as the screen shows it from the first shown column. Number 0 is a row
// with no line, blank.
struct LineRow {
    int64_t number;
    std::string text;
};

// The row as the screen shows it in a buffer of `line_count` lines: the number padded with
// blanks to the gutter's width, then the text. Trailing blanks dropped; or, when `cols` is
// above 0, cut or padded with blanks to exactly `cols` cells.
std::string layout_row(uint64_t line_count, const LineRow &row, int cols = 0);
std::vector<std::string> layout_rows(uint64_t line_count, const std::vector<LineRow> &rows,
                                     int cols = 0);

// The rows of lines `first` to `first` + `count` - 1 when line n's text is `prefix` followed
// by n (as a file of numbered lines holds them).
std::vector<LineRow> numbered_line_rows(int64_t first, int count, const std::string &prefix);

// A cell of the screen: row and column, both from 0.
struct ScreenPlace {
    int row;
    int col;
    bool operator==(const ScreenPlace &other) const = default;
};

// Prints as (row, col) in a test's failure.
void PrintTo(const ScreenPlace &place, std::ostream *os);

// Where the cursor stands when it is on screen row `row` at text column `col` (counted from
// the first shown column), in a buffer of `line_count` lines.
ScreenPlace layout_cursor(uint64_t line_count, int row, int col);

// Bytes as C escapes (\E for Escape, \xNN for other control bytes and those above 126), so
// that a key sequence or a terminal's output reads in a failure message.
std::string escaped_bytes(const std::string &bytes);
