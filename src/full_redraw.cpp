// A redraw put out by nib: the library's next screen compared with its record of the terminal
// row by row, and each row's changed cells written after the cursor address, in reverse video
// where marked, the rest of a row that became blank cleared. The library's update costs
// several times as much for the same rows, as it converts and writes each cell on its own and
// works out the cheapest motion to every row. Used for whole redraws and the row a scroll
// brings in; edits within a row, where the library's inserting and deleting of characters
// save bytes, are left to it.
// SPDX-License-Identifier: MIT
#include "full_redraw.h"

#include <cstdio>
#include <curses.h>
#include <string>
#include <term.h>
#include <vector>

namespace {

// A string capability of the terminal's description, or null when it has none.
const char *capability(const char *name) {
    char *value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char *>(-1) || value[0] == '\0')
        return nullptr;
    return value;
}

struct Sequences {
    const char *address;
    const char *clear_line_end;
    const char *reverse_on;
    const char *attributes_off;
};

// The sequences this writes with, when the description has them all and shows attributes
// without taking up cells or turning some characters away.
bool find_sequences(Sequences *sequences) {
    *sequences = {capability("cup"), capability("el"), capability("rev"), capability("sgr0")};
    return sequences->address != nullptr && sequences->clear_line_end != nullptr &&
           sequences->reverse_on != nullptr && sequences->attributes_off != nullptr &&
           tigetnum("xmc") <= 0 && tigetflag("xhp") <= 0 && tigetflag("hz") <= 0;
}

std::string *appending_to = nullptr; // where append_byte puts tputs' output

int append_byte(int c) {
    appending_to->push_back(static_cast<char>(c));
    return c;
}

void append_sequence(std::string *frame, const char *sequence) {
    appending_to = frame;
    tputs(sequence, 1, append_byte);
    appending_to = nullptr;
}

// A cell this writes: printable ASCII, plain or in reverse video.
bool writable(chtype cell) {
    chtype ch = cell & A_CHARTEXT;
    return (cell & A_ATTRIBUTES & ~static_cast<chtype>(A_REVERSE)) == 0 && ch >= 32 && ch <= 126;
}

// Every cell of row `row` of `screen`. Reading moves the screen's cursor: the caller puts it
// back.
void read_row(WINDOW *screen, int row, std::vector<chtype> *cells) {
    cells->resize(static_cast<size_t>(getmaxx(screen)) + 1); // and the terminating 0
    mvwinchnstr(screen, row, 0, cells->data(), getmaxx(screen));
}

// Where a row's output starts and ends: cells [first, end) are written; past them the row is
// cleared when `clear`, else it is as the terminal shows it.
struct RowChange {
    int first;
    int end;
    bool clear;
};

// The change from `shown` to `next`, a row `cols` wide; first == cols when there is none.
RowChange row_change(const chtype *shown, const chtype *next, int cols) {
    int first = 0;
    while (first < cols && shown[first] == next[first])
        first++;
    if (first == cols)
        return RowChange{cols, cols, false};
    int last = cols - 1;
    while (shown[last] == next[last])
        last--;
    int next_end = cols;
    while (next_end > first && next[next_end - 1] == ' ')
        next_end--;
    // Clearing beats writing blanks over what the terminal shows past the row's last cell.
    if (next_end <= last)
        return RowChange{first, next_end, true};
    return RowChange{first, last + 1, false};
}

// Appends the output of one row's change: the cursor address, the cells, attributes as
// marked and off again at the end, and the clear.
void append_row(std::string *frame, const Sequences *sequences, int row, const chtype *next,
                RowChange change) {
    append_sequence(frame, tiparm(sequences->address, row, change.first));
    bool reversed = false;
    for (int c = change.first; c < change.end; c++) {
        bool reverse = (next[c] & A_REVERSE) != 0;
        if (reverse != reversed)
            append_sequence(frame, reverse ? sequences->reverse_on : sequences->attributes_off);
        reversed = reverse;
        frame->push_back(static_cast<char>(next[c] & A_CHARTEXT));
    }
    if (reversed)
        append_sequence(frame, sequences->attributes_off);
    if (change.clear)
        append_sequence(frame, sequences->clear_line_end);
}

// Puts the frame together; false when the library must send it instead.
bool compose(std::string *frame, std::vector<int> *changed_rows) {
    int rows = getmaxy(newscr);
    int cols = getmaxx(newscr);
    Sequences sequences;
    if (rows != getmaxy(curscr) || cols != getmaxx(curscr) || !find_sequences(&sequences))
        return false;
    bool last_cell_scrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    static std::vector<chtype> shown, next;
    for (int r = 0; r < rows; r++) {
        if (!is_linetouched(newscr, r))
            continue;
        read_row(curscr, r, &shown);
        read_row(newscr, r, &next);
        RowChange change = row_change(shown.data(), next.data(), cols);
        if (change.first == cols)
            continue;
        for (int c = change.first; c < change.end; c++)
            if (!writable(next[c]))
                return false;
        if (last_cell_scrolls && r == rows - 1 && change.end == cols)
            return false;
        append_row(frame, &sequences, r, next.data(), change);
        changed_rows->push_back(r);
    }
    return true;
}

} // namespace

bool put_changed_rows() {
    if (is_cleared(newscr) || is_cleared(curscr) || isendwin())
        return false;
    int next_row = getcury(newscr), next_col = getcurx(newscr);
    int shown_row = getcury(curscr), shown_col = getcurx(curscr);
    static std::string frame;
    static std::vector<int> changed_rows;
    frame.clear();
    changed_rows.clear();
    bool composed = compose(&frame, &changed_rows);
    wmove(newscr, next_row, next_col);
    wmove(curscr, shown_row, shown_col);
    if (!composed)
        return false;
    fwrite(frame.data(), 1, frame.size(), stdout);
    int cols = getmaxx(newscr);
    for (int r : changed_rows)
        copywin(newscr, curscr, r, 0, r, 0, r, cols - 1, FALSE);
    untouchwin(newscr);
    untouchwin(curscr);
    return true;
}
