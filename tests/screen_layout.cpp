// The expected layout of the screen: the gutter rule, rows from line numbers and text, and the
// cursor's screen place, for every test that checks a screen.
// SPDX-License-Identifier: MIT
#include "screen_layout.h"

#include <cstdio>

// Turns plain line numbers and strings into the row text and cursor places a test compares a
// screen with. The gutter width feeds both the rows and the cursor column, so the two shift
// together as a buffer grows: 9999 lines give 5 columns, 10000 give 6. Nothing is kept between
// calls.
int layout_gutter(uint64_t line_count) {
    int digits = static_cast<int>(std::to_string(line_count).size());
    return (digits < 4 ? 4 : digits) + 1;
}

std::string layout_row(uint64_t line_count, const LineRow &row, int cols) {
    std::string text;
    if (row.number > 0) {
        text = std::to_string(row.number);
        // Sets the number to exactly the gutter's width, which would also cut a row number too
        // long for `line_count`.
        text.resize(static_cast<size_t>(layout_gutter(line_count)), ' ');
        text += row.text;
    }
    if (cols > 0) {
        text.resize(static_cast<size_t>(cols), ' ');
        return text;
    }
    // With no character but blanks the search gives npos, and adding 1 wraps it to 0: the whole
    // row goes.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::vector<std::string> layout_rows(uint64_t line_count, const std::vector<LineRow> &rows,
                                     int cols) {
    std::vector<std::string> out;
    for (const LineRow &row : rows)
        out.push_back(layout_row(line_count, row, cols));
    return out;
}

std::vector<LineRow> numbered_line_rows(int64_t first, int count, const std::string &prefix) {
    std::vector<LineRow> rows;
    for (int64_t n = first; n < first + count; n++)
        rows.push_back(LineRow{n, prefix + std::to_string(n)});
    return rows;
}

void PrintTo(const ScreenPlace &place, std::ostream *os) {
    *os << "(" << place.row << ", " << place.col << ")";
}

ScreenPlace layout_cursor(uint64_t line_count, int row, int col) {
    return ScreenPlace{row, layout_gutter(line_count) + col};
}

std::string escaped_bytes(const std::string &bytes) {
    std::string out;
    char hex[8];
    for (unsigned char byte : bytes) {
        if (byte == 0x1b) {
            out += "\\E";
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 32 && byte < 127) {
            out += static_cast<char>(byte);
        } else {
            // An unsigned byte prints as two digits at most, so \xff and its terminator fit in
            // `hex`.
            snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}
