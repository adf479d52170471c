// The terminal's update put out by nib: the library's next screen compared with its record of
// the terminal row by row, and each row's change written as the cells that differ after the
// shortest move there (none where the cursor already stands), in reverse video or dim where
// marked and glyphs in UTF-8, the rest of a row that became blank cleared, and a cell inserted
// or deleted by the terminal itself where that is shorter (a byte typed or deleted inside a
// row, never beside half of a wide glyph). The library's update
// costs several times as much for the same rows: it converts and writes each cell on its own
// and works out the cheapest motion to every row.
// SPDX-License-Identifier: MIT
#include "screen_update.h"

#include "glyph_cells.h"

#include <cstdio>
#include <cstring>
#include <curses.h>
#include <cwchar>
#include <iterator>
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

// The description's strings this update writes with, looked up once a terminal: capabilities,
// not the control sequences a key or an answer is read from.
struct UpdateCapabilities {
    const char *address;
    const char *clear_line_end;
    const char *reverse_on;
    const char *attributes_off;
    const char *dim_on;       // null when there is none: no dim cell is written then
    const char *insert_cells; // with the count as parameter; the rest null when there is none
    const char *delete_cells;
    const char *right;       // the cursor right by the parameter
    const char *right_one;   // right by one
    const char *left;        // left by the parameter
    const char *left_one;    // left by one
    const char *up_one;      // up by one
    const char *line_start;  // carriage return
    const char *down;        // the cursor down a row, never scrolling above the bottom row
    const char *margins_off; // automatic margins off, so the bottom-right cell can be written
    const char *margins_on;
    const char *scroll_up;    // the rows move up a row, at the bottom row
    const char *scroll_down;  // down a row, at the top row
    bool automatic_margins;   // writing the last column moves the cursor on (or will)
    bool moves_in_attributes; // the cursor moves safely with attributes on (msgr)
    const char *screen_clear; // the whole screen blank, the cursor home; null when there is none
};

// The sequences this writes with, when the description has them all and shows attributes
// without taking up cells or turning some characters away.
bool find_sequences(UpdateCapabilities *sequences) {
    *sequences = {capability("cup"),   capability("el"),      capability("rev"),
                  capability("sgr0"),  capability("dim"),     capability("ich"),
                  capability("dch"),   capability("cuf"),     capability("cuf1"),
                  capability("cub"),   capability("cub1"),    capability("cuu1"),
                  capability("cr"),    capability("cud1"),    capability("rmam"),
                  capability("smam"),  capability("ind"),     capability("ri"),
                  tigetflag("am") > 0, tigetflag("msgr") > 0, capability("clear")};
    return sequences->address != nullptr && sequences->clear_line_end != nullptr &&
           sequences->reverse_on != nullptr && sequences->attributes_off != nullptr &&
           tigetnum("xmc") <= 0 && tigetflag("xhp") <= 0 && tigetflag("hz") <= 0;
}

// The sequences of the current terminal's description, or null where nib does not write to
// it. Looked up once a description: each look-up walks the table of capability names, about
// 18 µs a frame once it has gone cold. The strings are copied, as a description can be freed
// and another loaded at the same place.
// Counts the descriptions looked up: what was worked out from another one's strings is stale.
unsigned sequences_generation = 0;

const UpdateCapabilities *terminal_sequences() {
    static TERMINAL *terminal = nullptr;
    static std::string name;
    static bool usable = false;
    static UpdateCapabilities copied;
    static std::string storage[sizeof(UpdateCapabilities) / sizeof(const char *)];
    const char *current_name = termname();
    if (cur_term == terminal && current_name != nullptr && name == current_name)
        return usable ? &copied : nullptr;
    terminal = cur_term;
    name = current_name != nullptr ? current_name : "";
    usable = find_sequences(&copied);
    sequences_generation++;
    const char *UpdateCapabilities::*fields[] = {
        &UpdateCapabilities::address,      &UpdateCapabilities::clear_line_end,
        &UpdateCapabilities::reverse_on,   &UpdateCapabilities::attributes_off,
        &UpdateCapabilities::dim_on,       &UpdateCapabilities::insert_cells,
        &UpdateCapabilities::delete_cells, &UpdateCapabilities::right,
        &UpdateCapabilities::right_one,    &UpdateCapabilities::left,
        &UpdateCapabilities::left_one,     &UpdateCapabilities::up_one,
        &UpdateCapabilities::line_start,   &UpdateCapabilities::down,
        &UpdateCapabilities::margins_off,  &UpdateCapabilities::margins_on,
        &UpdateCapabilities::scroll_up,    &UpdateCapabilities::scroll_down,
        &UpdateCapabilities::screen_clear};
    for (size_t i = 0; i < std::size(fields); i++) {
        const char *value = copied.*fields[i];
        if (value == nullptr)
            continue;
        storage[i] = value;
        copied.*fields[i] = storage[i].c_str();
    }
    return usable ? &copied : nullptr;
}

std::string *appending_to = nullptr; // where append_byte puts tputs' output

int append_byte(int c) {
    appending_to->push_back(static_cast<char>(c));
    return c;
}

void append_sequence(std::string *out, const char *sequence) {
    appending_to = out;
    tputs(sequence, 1, append_byte);
    appending_to = nullptr;
}

// A parameterised sequence as last worked out: an update mostly uses the same ones as the update
// before it (the cursor address of each row's start or of the gutter's end, one cell inserted),
// and working one out with the description's parameters costs more than a row's cells.
// The sequence is known by where it is kept (terminal_sequences' copy) and the description's
// count, so that finding it costs no comparison of strings.
struct Expanded {
    const char *format = nullptr; // the description's sequence it was worked out from
    unsigned generation = 0;
    int first = 0;
    int second = 0;
    std::string bytes;
};

const std::string &expanded(Expanded *cache, const char *format, int first, int second) {
    if (cache->format != format || cache->generation != sequences_generation ||
        cache->first != first || cache->second != second) {
        cache->bytes.clear();
        append_sequence(&cache->bytes, tiparm(format, first, second));
        cache->format = format;
        cache->generation = sequences_generation;
        cache->first = first;
        cache->second = second;
    }
    return cache->bytes;
}

// A parameterised sequence worked out once for each pair of parameters, first below `rows`
// and second below `cols`: the cursor's address of every cell, a move by every count. A row's
// change can move to many cells, each its own address.
struct ExpandedTable {
    const char *format = nullptr;
    unsigned generation = 0;
    int rows = 0;
    int cols = 0;
    std::vector<Expanded> entries; // rows x cols, each worked out when first asked for
};

const std::string &expanded_at(ExpandedTable *table, const char *format, int first, int second,
                               int rows, int cols) {
    if (table->format != format || table->generation != sequences_generation ||
        table->rows != rows || table->cols != cols) {
        table->format = format;
        table->generation = sequences_generation;
        table->rows = rows;
        table->cols = cols;
        table->entries.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), Expanded{});
    }
    if (first < 0 || second < 0 || first >= rows || second >= cols) {
        static Expanded outside;
        return expanded(&outside, format, first, second);
    }
    return expanded(&table->entries[static_cast<size_t>(first) * static_cast<size_t>(cols) +
                                    static_cast<size_t>(second)],
                    format, first, second);
}

ExpandedTable addresses;
ExpandedTable moves_right;
ExpandedTable moves_left;
// The attributes' switches too, worked out once: a row of glyphs and dim fillers turns the
// attributes on and off at every filler.
Expanded attributes_off;
Expanded dim_on;
Expanded reverse_on;
Expanded margins_off;
Expanded margins_on;
Expanded clear_line_end;
Expanded cleared;
Expanded one_inserted;
Expanded one_deleted;
Expanded right_one;
Expanded line_start;
Expanded down;
Expanded left_one;
Expanded up_one;

// Where the terminal's cursor stands while the update is put together.
struct Cursor {
    bool known; // false after a write to the last column, which leaves it to the terminal
    int row;
    int col;
};

// One cell of a row as this compares and writes it, packed so that cells compare as numbers:
// the character, how it looks (plain, reverse, dim, or anything else: another attribute, a
// colour, more than one character) and which part of a glyph it is (0: a cell of its own; 1
// and 2: the left and right half of a wide glyph).
using ScreenCell = uint32_t;
enum Look : uint32_t { plain, reverse, dim, other };

constexpr ScreenCell screen_cell(uint32_t ch, uint32_t look, uint32_t part) {
    return ch | look << 21 | part << 23;
}
uint32_t cell_char(ScreenCell cell) {
    return cell & 0x1FFFFF;
}
uint32_t cell_look(ScreenCell cell) {
    return cell >> 21 & 3;
}
uint32_t cell_part(ScreenCell cell) {
    return cell >> 23 & 3;
}

constexpr ScreenCell blank_cell = screen_cell(' ', plain, 0);

// How a cell of the library's looks, as this writes it.
uint32_t look_of(const cchar_t *c) {
    attr_t attributes = c->attr & A_ATTRIBUTES;
    if (c->ext_color != 0 || (CCHARW_MAX > 1 && c->chars[1] != 0))
        return other;
    return attributes == 0
               ? plain
               : (attributes == A_REVERSE ? reverse : (attributes == A_DIM ? dim : other));
}

// Every cell of row `row` of `screen`, as many as its width. Reading moves the screen's cursor:
// the caller puts it back.
void read_row(WINDOW *screen, int row, std::vector<ScreenCell> *cells, GlyphWidths *widths) {
    int cols = getmaxx(screen);
    static std::vector<cchar_t> chars;
    chars.resize(static_cast<size_t>(cols) + 1); // and the terminating entry
    cells->resize(static_cast<size_t>(cols));
    mvwin_wchnstr(screen, row, 0, chars.data(), cols);
    ScreenCell *out = cells->data();
    const cchar_t *in = chars.data();
    // The library gives a wide character once, for both its cells.
    int c = 0;
    for (; c < cols && in->chars[0] != 0; in++) {
        uint32_t ch = static_cast<uint32_t>(in->chars[0]) & 0x1FFFFF;
        uint32_t look = look_of(in);
        // A glyph nib draws takes the cells wcwidth gives it, found once.
        int width = ch >= 0x80 ? glyph_width_of(ch, widths) : 1;
        if (width == 0)
            width = wcwidth(static_cast<wchar_t>(ch));
        bool wide = c + 1 < cols && width == 2;
        out[c++] = screen_cell(ch, look, wide ? 1 : 0);
        if (wide)
            out[c++] = screen_cell(ch, look, 2);
    }
    for (; c < cols; c++)
        out[c] = blank_cell;
}

// A cell this writes: printable ASCII, plain, in reverse video or dim (where the terminal has
// dim); and, under a UTF-8 locale, a half of a glyph that glyph_cells.h draws, plain.
bool writable(ScreenCell cell, GlyphWidths *widths, const UpdateCapabilities *sequences) {
    uint32_t look = cell_look(cell);
    if (look == other || (look == dim && sequences->dim_on == nullptr))
        return false;
    uint32_t ch = cell_char(cell);
    if (ch >= 32 && ch <= 126)
        return cell_part(cell) == 0;
    return widths != nullptr && look == plain &&
           glyph_width_of(ch, widths) == (cell_part(cell) == 0 ? 1 : 2);
}

// The bytes of a character in UTF-8, at most 4 (the locale's wide characters are code points).
void append_utf8(std::string *out, uint32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
        return;
    }
    char bytes[4];
    int n = c < 0x800 ? 2 : (c < 0x10000 ? 3 : 4);
    for (int i = n - 1; i > 0; i--, c >>= 6)
        bytes[i] = static_cast<char>(0x80 | (c & 0x3F));
    bytes[0] = static_cast<char>(((0xFF00 >> n) & 0xFF) | c); // the lead: 110, 1110 or 11110
    out->append(bytes, static_cast<size_t>(n));
}

bool same_cells(const ScreenCell *a, const ScreenCell *b, int count) {
    return memcmp(a, b, static_cast<size_t>(count) * sizeof(ScreenCell)) == 0;
}

bool same_cell(ScreenCell a, ScreenCell b) {
    return a == b;
}

// How a row changes on the terminal: `shift` cells inserted (positive) or deleted (negative)
// at `first` by the terminal, then cells [write_first, write_end) written, then the rest of
// the row cleared when `clear`.
struct RowChange {
    int first; // the first cell that differs; the row's width when none does
    int shift;
    int write_first;
    int write_end;
    bool clear;
    // Before an insertion, cells [early_first, cols) written a column to the left of their
    // place, for the insertion to move them there; early_first is cols where there are none.
    int early_first;
};

// The change from `shown` to `next`, a row `cols` wide, that writes the fewest bytes.
RowChange row_change(const ScreenCell *shown, const ScreenCell *next, int cols,
                     const UpdateCapabilities *sequences) {
    int first = 0;
    while (first < cols && same_cell(shown[first], next[first]))
        first++;
    if (first == cols)
        return RowChange{cols, 0, cols, cols, false, cols};
    int last = cols - 1;
    while (same_cell(shown[last], next[last]))
        last--;
    int next_end = cols;
    while (next_end > first && same_cell(next[next_end - 1], blank_cell))
        next_end--;
    // Clearing beats writing blanks over what the terminal shows past the row's last cell.
    RowChange plain = next_end <= last ? RowChange{first, 0, first, next_end, true, cols}
                                       : RowChange{first, 0, first, last + 1, false, cols};
    size_t plain_bytes = static_cast<size_t>(plain.write_end - plain.write_first) +
                         (plain.clear ? strlen(sequences->clear_line_end) : 0);
    int moved = cols - first - 1; // the cells a shift by one moves
    // A shift moves wide glyphs whole, or not at all: the terminal would split a glyph whose
    // half is the cell deleted, or the cell an insertion pushes past the right edge.
    if (sequences->insert_cells != nullptr && moved > 0 && cell_part(shown[cols - 1]) == 0 &&
        cell_part(shown[first]) != 2 && same_cells(next + first + 1, shown + first, moved)) {
        size_t bytes = expanded(&one_inserted, sequences->insert_cells, 1, 0).size() + 1;
        if (bytes < plain_bytes)
            return RowChange{first, 1, first, first + 1, false, cols};
    }
    // An insertion that would push half of a wide glyph past the edge, or leave the last
    // cells other than they must be: those cells are written first, a column to the left, so
    // that no glyph is split and the insertion moves them into place. Never the last column.
    if (sequences->insert_cells != nullptr && moved > 1 && cell_part(shown[first]) != 2 &&
        cell_part(next[first]) == 0) {
        int early = first + 1; // where next stops being shown moved right by one
        while (early < cols && same_cell(next[early], shown[early - 1]))
            early++;
        bool whole = early > first + 1 && early < cols && cell_part(next[early]) != 2 &&
                     cell_part(shown[early - 1]) != 2;
        // The moves there and back: by the count where the description has such moves.
        auto move_bytes = [&](ExpandedTable *table, const char *by, int count) {
            return by != nullptr ? expanded_at(table, by, count, 0, cols + 1, 1).size()
                                 : strlen(sequences->address);
        };
        if (whole && expanded(&one_inserted, sequences->insert_cells, 1, 0).size() + 1 +
                             static_cast<size_t>(cols - early) +
                             move_bytes(&moves_right, sequences->right, early - 1 - first) +
                             move_bytes(&moves_left, sequences->left, cols - 1 - first) <
                         plain_bytes)
            return RowChange{first, 1, first, first + 1, false, early};
    }
    if (sequences->delete_cells != nullptr && moved > 0 && cell_part(shown[first]) == 0 &&
        same_cells(next + first, shown + first + 1, moved)) {
        // The terminal brings a blank in at the right edge; anything else is written there.
        bool blank_edge = same_cell(next[cols - 1], blank_cell);
        size_t bytes =
            expanded(&one_deleted, sequences->delete_cells, 1, 0).size() + (blank_edge ? 0 : 1 + 8);
        if (bytes < plain_bytes)
            return RowChange{first, -1, blank_edge ? cols : cols - 1, cols, false, cols};
    }
    return plain;
}

// A move of the cursor from where it stands: the start of the next row and a move right there,
// a move right or left on its row or to its start, or a row up in its column; empty where
// there is none.
void relative_move(std::string *move, const UpdateCapabilities *sequences, Cursor cursor, int row,
                   int col) {
    move->clear();
    bool next_row =
        cursor.row + 1 == row && sequences->line_start != nullptr && sequences->down != nullptr;
    int right = next_row ? col : col - cursor.col;
    if (next_row || (cursor.row == row && right > 0)) {
        if (right > 0 && sequences->right == nullptr)
            return;
        if (next_row) {
            *move = expanded(&line_start, sequences->line_start, 0, 0);
            *move += expanded(&down, sequences->down, 0, 0);
        }
        if (right == 1 && sequences->right_one != nullptr)
            *move += expanded(&right_one, sequences->right_one, 0, 0);
        else if (right > 0)
            *move += expanded_at(&moves_right, sequences->right, right, 0, getmaxx(newscr) + 1, 1);
    } else if (cursor.row == row && col == 0 && sequences->line_start != nullptr) {
        *move = expanded(&line_start, sequences->line_start, 0, 0);
    } else if (cursor.row == row && right == -1 && sequences->left_one != nullptr) {
        *move = expanded(&left_one, sequences->left_one, 0, 0);
    } else if (cursor.row == row && right < 0 && sequences->left != nullptr) {
        *move = expanded_at(&moves_left, sequences->left, -right, 0, getmaxx(newscr) + 1, 1);
    } else if (cursor.row == row + 1 && right == 0 && sequences->up_one != nullptr) {
        *move = expanded(&up_one, sequences->up_one, 0, 0);
    }
}

// Moves the cursor by the shortest of its address and a relative move from where it stands.
void move_to(std::string *out, const UpdateCapabilities *sequences, Cursor *cursor, int row,
             int col) {
    if (cursor->known && cursor->row == row && cursor->col == col)
        return;
    const std::string &address =
        expanded_at(&addresses, sequences->address, row, col, getmaxy(newscr), getmaxx(newscr));
    static std::string relative;
    relative.clear();
    if (cursor->known)
        relative_move(&relative, sequences, *cursor, row, col);
    out->append(!relative.empty() && relative.size() < address.size() ? relative : address);
    *cursor = Cursor{true, row, col};
}

// Appends cells [first, end) of row `row` of `next`, the cursor standing at the first,
// switching the attributes from *look to each cell's; with `dim_plain`, dim cells go plain.
void append_cells(std::string *out, const UpdateCapabilities *sequences, Cursor *cursor, int row,
                  const ScreenCell *next, int first, int end, int rows, int cols, uint32_t *look,
                  bool dim_plain) {
    for (int c = first; c < end; c++) {
        if (cell_part(next[c]) == 2)
            continue; // written with its left half
        uint32_t wanted = cell_look(next[c]);
        if (dim_plain && wanted == dim)
            wanted = plain;
        if (wanted != *look) {
            if (*look != plain || wanted == plain)
                out->append(expanded(&attributes_off, sequences->attributes_off, 0, 0));
            if (wanted == dim)
                out->append(expanded(&dim_on, sequences->dim_on, 0, 0));
            else if (wanted != plain)
                out->append(expanded(&reverse_on, sequences->reverse_on, 0, 0));
            *look = wanted;
        }
        // The bottom-right cell with the margins off, or the terminal would scroll.
        int cell_end = c + (cell_part(next[c]) == 1 ? 2 : 1);
        bool corner = sequences->automatic_margins && row == rows - 1 && cell_end == cols;
        if (corner)
            out->append(expanded(&margins_off, sequences->margins_off, 0, 0));
        append_utf8(out, cell_char(next[c]));
        if (corner)
            out->append(expanded(&margins_on, sequences->margins_on, 0, 0));
    }
    if (first < end) {
        cursor->col = end;
        cursor->known = end < cols;
    }
}

// Appends the cells written by a row's change, then clears the rest of the row where it says,
// attributes off again at the end: in one pass, or where that is shorter and the cursor may
// move with attributes on, in two. Between glyphs every dim filler switches the attributes on
// and off again; the second way writes each filler plain at first, then goes back over the
// fillers alone, with dim switched on once.
void append_writes(std::string *out, const UpdateCapabilities *sequences, Cursor *cursor, int row,
                   const ScreenCell *next, RowChange change, int rows, int cols) {
    static std::string two_pass;
    bool any_dim = false;
    for (int c = change.write_first; c < change.write_end && !any_dim; c++)
        any_dim = cell_look(next[c]) == dim;
    Cursor second = *cursor;
    if (any_dim && sequences->moves_in_attributes) {
        two_pass.clear();
        uint32_t look = plain;
        append_cells(&two_pass, sequences, &second, row, next, change.write_first, change.write_end,
                     rows, cols, &look, true);
        if (look != plain)
            two_pass.append(expanded(&attributes_off, sequences->attributes_off, 0, 0));
        look = plain;
        if (change.clear)
            two_pass.append(expanded(&clear_line_end, sequences->clear_line_end, 0, 0));
        for (int c = change.write_first; c < change.write_end;) {
            if (cell_look(next[c]) != dim) {
                c++;
                continue;
            }
            int run_end = c;
            while (run_end < change.write_end && cell_look(next[run_end]) == dim)
                run_end++;
            move_to(&two_pass, sequences, &second, row, c);
            append_cells(&two_pass, sequences, &second, row, next, c, run_end, rows, cols, &look,
                         false);
            c = run_end;
        }
        two_pass.append(expanded(&attributes_off, sequences->attributes_off, 0, 0));
    }
    size_t before = out->size();
    Cursor first = *cursor;
    uint32_t look = plain;
    append_cells(out, sequences, &first, row, next, change.write_first, change.write_end, rows,
                 cols, &look, false);
    if (look != plain)
        out->append(expanded(&attributes_off, sequences->attributes_off, 0, 0));
    if (change.clear)
        out->append(expanded(&clear_line_end, sequences->clear_line_end, 0, 0));
    *cursor = first;
    if (any_dim && sequences->moves_in_attributes && two_pass.size() < out->size() - before) {
        out->resize(before);
        out->append(two_pass);
        *cursor = second;
    }
}

// Appends the output of one row's change, with attributes as marked and off again at the end.
void append_row(std::string *out, const UpdateCapabilities *sequences, Cursor *cursor, int row,
                const ScreenCell *next, RowChange change, int rows, int cols) {
    if (change.early_first < cols) {
        // Written from next + 1, so that each cell lands a column left of its own.
        move_to(out, sequences, cursor, row, change.early_first - 1);
        RowChange early = {
            change.early_first - 1, 0, change.early_first - 1, cols - 1, false, cols};
        append_writes(out, sequences, cursor, row, next + 1, early, rows, cols);
    }
    if (change.shift != 0) {
        move_to(out, sequences, cursor, row, change.first);
        out->append(change.shift > 0 ? one_inserted.bytes : one_deleted.bytes);
    }
    if (change.write_first < change.write_end || change.clear)
        move_to(out, sequences, cursor, row, change.write_first);
    append_writes(out, sequences, cursor, row, next, change, rows, cols);
}

// Puts the update together, from what the terminal shows or, with `from_blank`, from a screen
// just cleared; false when the library must send it instead. A screen painted whole goes to
// the library unless it holds a glyph: the library switches dim on and off with its reset at
// every filler, and nib's paint is shorter there, while without glyphs the screen keeps the
// library's bytes.
bool compose(std::string *out, std::vector<int> *changed_rows, Cursor *cursor, bool from_blank) {
    int rows = getmaxy(newscr);
    int cols = getmaxx(newscr);
    const UpdateCapabilities *sequences = terminal_sequences();
    if (rows != getmaxy(curscr) || cols != getmaxx(curscr) || sequences == nullptr)
        return false;
    bool corner_unwritable = sequences->automatic_margins && (sequences->margins_off == nullptr ||
                                                              sequences->margins_on == nullptr);
    GlyphWidths *widths = locale_is_utf8() ? current_glyph_widths() : nullptr;
    static std::vector<ScreenCell> shown, next;
    bool glyphs = false;
    for (int r = 0; r < rows; r++) {
        if (!from_blank && !is_linetouched(newscr, r))
            continue;
        if (from_blank)
            shown.assign(static_cast<size_t>(cols), blank_cell);
        else
            read_row(curscr, r, &shown, widths);
        read_row(newscr, r, &next, widths);
        for (int c = 0; c < cols && from_blank && !glyphs; c++)
            glyphs = cell_char(next[static_cast<size_t>(c)]) >= 0x80;
        RowChange change = row_change(shown.data(), next.data(), cols, sequences);
        if (change.first == cols)
            continue;
        for (int c = change.write_first; c < change.write_end; c++)
            if (!writable(next[static_cast<size_t>(c)], widths, sequences))
                return false;
        // The cells written hold whole glyphs.
        if (change.write_first < change.write_end &&
            (cell_part(next[static_cast<size_t>(change.write_first)]) == 2 ||
             cell_part(next[static_cast<size_t>(change.write_end - 1)]) == 1))
            return false;
        if (corner_unwritable && r == rows - 1 && change.write_end == cols)
            return false;
        append_row(out, sequences, cursor, r, next.data(), change, rows, cols);
        changed_rows->push_back(r);
    }
    return !from_blank || glyphs;
}

// Where the library's record of the terminal has the cursor, which is where it stands.
Cursor recorded_cursor() {
    int row = getcury(curscr), col = getcurx(curscr);
    return Cursor{row >= 0 && row < getmaxy(curscr) && col >= 0 && col < getmaxx(curscr), row, col};
}

} // namespace

bool put_screen_update(bool *cursor_known) {
    if (isendwin())
        return false;
    // A screen to paint whole (the first, or after a resize or a trace) is cleared, then
    // written as any other update, from blank rows.
    bool from_blank = is_cleared(curscr) || is_cleared(newscr);
    const UpdateCapabilities *sequences = terminal_sequences();
    if (from_blank && (sequences == nullptr || sequences->screen_clear == nullptr))
        return false;
    int next_row = getcury(newscr), next_col = getcurx(newscr);
    int shown_row = getcury(curscr), shown_col = getcurx(curscr);
    Cursor cursor = from_blank ? Cursor{true, 0, 0} : recorded_cursor();
    static std::string out;
    static std::vector<int> changed_rows;
    out.clear();
    changed_rows.clear();
    if (from_blank)
        out.append(expanded(&cleared, sequences->screen_clear, 0, 0));
    bool composed = compose(&out, &changed_rows, &cursor, from_blank);
    wmove(newscr, next_row, next_col);
    wmove(curscr, shown_row, shown_col);
    if (!composed)
        return false;
    fwrite(out.data(), 1, out.size(), stdout);
    int rows = getmaxy(newscr);
    int cols = getmaxx(newscr);
    if (from_blank) {
        for (int r = 0; r < rows; r++)
            copywin(newscr, curscr, r, 0, r, 0, r, cols - 1, FALSE);
        clearok(curscr, FALSE);
        clearok(newscr, FALSE);
    }
    for (int r : changed_rows)
        copywin(newscr, curscr, r, 0, r, 0, r, cols - 1, FALSE);
    untouchwin(newscr);
    untouchwin(curscr);
    if (cursor.known)
        wmove(curscr, cursor.row, cursor.col);
    *cursor_known = cursor.known;
    return true;
}

bool same_screen_row(WINDOW *next, int next_row, WINDOW *shown, int shown_row) {
    int cols = getmaxx(next);
    if (cols != getmaxx(shown))
        return false;
    // The cells as the library holds them, a wide character once for both its cells, up to the
    // row's end or the entry that ends a row given short.
    static std::vector<cchar_t> next_cells, shown_cells;
    next_cells.resize(static_cast<size_t>(cols) + 1);
    shown_cells.resize(static_cast<size_t>(cols) + 1);
    mvwin_wchnstr(next, next_row, 0, next_cells.data(), cols);
    mvwin_wchnstr(shown, shown_row, 0, shown_cells.data(), cols);
    for (size_t c = 0; c < static_cast<size_t>(cols); c++) {
        bool next_ended = next_cells[c].chars[0] == 0, shown_ended = shown_cells[c].chars[0] == 0;
        if (next_ended || shown_ended)
            return next_ended && shown_ended;
        if (memcmp(&next_cells[c], &shown_cells[c], sizeof(cchar_t)) != 0)
            return false;
    }
    return true;
}

bool put_cursor_move(int row, int col, bool from_recorded) {
    const UpdateCapabilities *sequences = isendwin() ? nullptr : terminal_sequences();
    if (sequences == nullptr) {
        mvcur(-1, -1, row, col);
        return false;
    }
    Cursor cursor = recorded_cursor();
    cursor.known = cursor.known && from_recorded;
    static std::string out;
    out.clear();
    move_to(&out, sequences, &cursor, row, col);
    fwrite(out.data(), 1, out.size(), stdout);
    wmove(curscr, row, col);
    return true;
}

bool put_terminal_scroll(int shift) {
    const UpdateCapabilities *sequences = isendwin() ? nullptr : terminal_sequences();
    const char *scroll = sequences == nullptr ? nullptr
                         : shift > 0          ? sequences->scroll_up
                                              : sequences->scroll_down;
    if (scroll == nullptr)
        return false;
    put_cursor_move(shift > 0 ? getmaxy(curscr) - 1 : 0, 0, true);
    tputs(scroll, 1, putchar);
    return true;
}
