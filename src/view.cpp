// The screen layout: gutter, visible window of the buffer, byte cells and the cursor's screen
// place. Only what fits in the window is ever drawn, and only through byte_cell.
// SPDX-License-Identifier: MIT
#include "view.h"

#include "editor.h"
#include "screen_update.h"

#include <cstdio>
#include <initializer_list>
#include <vector>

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

View new_view(uint32_t line_count) {
    View view{0, 0, 0, 0, gutter_width(line_count)};
    if (stdscr != nullptr) {
        view.rows = getmaxy(stdscr);
        view.cols = getmaxx(stdscr);
    }
    return view;
}

namespace {

// In 64 bits, so that a bound worked out from a position at the largest column cannot wrap.
int64_t clamp(int64_t value, int64_t low, int64_t high) {
    return value < low ? low : (value > high ? high : value);
}

bool row_visible(const View *view, int32_t row) {
    return row >= view->top && row - view->top < view->rows;
}

// The first column that puts column `col` on the middle column of a text area `width` wide.
int32_t centred_left(int32_t col, int32_t width) {
    int32_t left = col - width / 2;
    return left > 0 ? left : 0;
}

// Moves the view to show the cursor: a row at a time up or down; sideways, when the cursor
// would leave the text area, so that it stands on the middle column (a long line is not
// redrawn for every column typed or moved at the edge). True when the view moved.
bool follow_cursor(Editor *editor) {
    View *view = &editor->view;
    View before = *view;
    if (editor->cursor_row < view->top || view->rows <= 0)
        view->top = editor->cursor_row;
    else if (editor->cursor_row - view->top >= view->rows)
        view->top = editor->cursor_row - view->rows + 1;
    int32_t width = text_width(view);
    if (editor->cursor_col < view->left || editor->cursor_col - view->left >= width)
        view->left = centred_left(editor->cursor_col, width);
    return view->top != before.top || view->left != before.left;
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

// A scroll of the window by a line that the terminal has not been shown: the rows that stay
// moved in the standard screen without being marked as changed, and `row` came in.
struct UnshownScroll {
    int32_t shift; // rows the text moved up, negative down; 0 when there is none
    int32_t row;
};
UnshownScroll unshown = {0, 0};

// Whether the library's own note of where the terminal's cursor stands (which only its update
// and mvcur set, and its update moves from) may be behind nib's update and moves.
bool library_cursor_behind = false;

// Sends what the library wrote to standard output's stream for nib. When that fails (a signal
// cut the write short, a terminal took no more), what the terminal shows is in doubt, and the
// library's next update repaints it all; false then.
bool send_written() {
    if (fflush(stdout) == 0)
        return true;
    clearerr(stdout);
    clearok(curscr, TRUE);
    return false;
}

// Whether the library's record of the terminal is out of step with its next screen in ways
// only its own update can mend: rows to draw, a screen to clear, or the screen left.
bool update_pending() {
    return is_wintouched(newscr) || is_cleared(newscr) || is_cleared(curscr) || isendwin();
}

// Moves the window's rows up by `shift` (down when negative), blanking the rows that come in.
void scroll_window(WINDOW *window, int32_t shift) {
    scrollok(window, TRUE);
    wscrl(window, shift);
    scrollok(window, FALSE);
}

// Shows the view after it moved from `before`. When only the first line moved, by less than
// the window's height, the rows that stay are scrolled (the terminal library then scrolls
// them on the terminal) and only the rows that come in are drawn; any other move redraws
// every row.
void show_moved_view(Editor *editor, View before) {
    const View *view = &editor->view;
    int32_t shift = view->top - before.top;
    if (view->left != before.left || shift <= -view->rows || shift >= view->rows) {
        draw_view(editor);
        return;
    }
    bool nothing_else = unshown.shift == 0 && !is_wintouched(stdscr);
    scroll_window(stdscr, shift);
    int32_t count = shift > 0 ? shift : -shift;
    // In 64 bits: below the largest row the window's end lies past what 32 bits hold.
    int32_t first =
        shift > 0 ? static_cast<int32_t>(int64_t{view->top} + view->rows - count) : view->top;
    // A scroll by a line with nothing else waiting to be shown is left for refresh_screen to
    // show as a scroll, the rows that stay not marked as changed. Otherwise the scroll has
    // marked every row, and the library's update works out what moved.
    unshown = UnshownScroll{0, 0};
    if (nothing_else && count == 1) {
        untouchwin(stdscr);
        unshown = UnshownScroll{shift, first - view->top};
    }
    for (int32_t r = 0; r < count; r++)
        draw_line(editor, first + r);
}

// Shows the unshown scroll, when it is all that changed: the terminal's scroll (at its bottom
// row with `ind`, at its top row with `ri`, as the library scrolls a whole screen by a line)
// goes into standard output's stream, to be sent with the row that came in, and the library's
// record of what the terminal shows scrolls with it, so that only that row is left to draw.
// False, with nothing written, when anything else changed.
bool show_unshown_scroll() {
    if (update_pending())
        return false;
    for (int row = 0; row < getmaxy(stdscr); row++)
        if (row != unshown.row && is_linetouched(stdscr, row))
            return false;
    if (!put_terminal_scroll(unshown.shift))
        return false;
    library_cursor_behind = true;
    for (WINDOW *screen : {curscr, newscr}) {
        scroll_window(screen, unshown.shift);
        untouchwin(screen);
    }
    wmove(curscr, unshown.shift > 0 ? getmaxy(curscr) - 1 : 0, 0); // where the scroll left it
    return true;
}

} // namespace

ScreenPos cursor_screen_pos(const Editor *editor) {
    const View *view = &editor->view;
    int64_t row = int64_t{editor->cursor_row} - view->top;
    int64_t col = int64_t{view->gutter} + editor->cursor_col - view->left;
    return ScreenPos{static_cast<int32_t>(clamp(row, 0, view->rows > 0 ? view->rows - 1 : 0)),
                     static_cast<int32_t>(clamp(col, 0, view->cols > 0 ? view->cols - 1 : 0))};
}

void draw_line(const Editor *editor, int32_t row) {
    const View *view = &editor->view;
    if (!row_visible(view, row) || view->cols <= 0)
        return;
    static std::vector<chtype> cells;
    cells.resize(static_cast<size_t>(view->cols));
    int32_t n = 0;
    if (row >= 0 && static_cast<uint32_t>(row) < editor->line_count) {
        // The number left-justified, then blanks to the gutter's width; written by hand, as the
        // formatted print costs more than the rest of the row.
        char number[16];
        int32_t digits =
            static_cast<int32_t>(str_put_decimal(number, static_cast<uint32_t>(row) + 1) - number);
        for (int32_t i = 0; i < view->gutter && n < view->cols; i++)
            cells[n++] = static_cast<unsigned char>(i < digits ? number[i] : ' ');
        const DynStr *line = &editor->lines[row];
        const unsigned char *text = reinterpret_cast<const unsigned char *>(to_chars(line));
        for (int64_t c = view->left; c < line->length && n < view->cols; c++)
            cells[n++] = byte_cell(text[c]);
    }
    int32_t screen_row = row - view->top;
    if (n > 0)
        mvwaddchnstr(stdscr, screen_row, 0, cells.data(), n);
    if (n < view->cols) {
        wmove(stdscr, screen_row, n);
        wclrtoeol(stdscr);
    }
}

void draw_view(const Editor *editor) {
    for (int32_t r = 0; r < editor->view.rows; r++)
        draw_line(editor, editor->view.top + r);
}

void draw_right_edge(const Editor *editor, int32_t row) {
    const View *view = &editor->view;
    int32_t width = text_width(view);
    if (!row_visible(view, row) || width == 0 || static_cast<uint32_t>(row) >= editor->line_count)
        return;
    const DynStr *line = &editor->lines[row];
    int64_t c = int64_t{view->left} + width - 1;
    if (c >= line->length)
        return;
    chtype cell = byte_cell(static_cast<unsigned char>(to_chars(line)[c]));
    mvwaddchnstr(stdscr, row - view->top, view->cols - 1, &cell, 1);
}

bool cursor_cell_visible(const Editor *editor) {
    const View *view = &editor->view;
    int32_t width = text_width(view);
    return row_visible(view, editor->cursor_row) && editor->cursor_col >= view->left &&
           editor->cursor_col - view->left < width;
}

void place_cursor(Editor *editor) {
    View before = editor->view;
    if (follow_cursor(editor))
        show_moved_view(editor, before);
    ScreenPos pos = cursor_screen_pos(editor);
    wmove(stdscr, pos.row, pos.col);
}

void show_insertion(Editor *editor, int32_t from_col) {
    View *view = &editor->view;
    int32_t row = editor->cursor_row;
    int32_t left = left_after_steps_right(view, editor->cursor_col);
    bool in_place = from_col >= view->left && from_col - view->left < text_width(view) &&
                    row_visible(view, row);
    if (left != view->left) {
        view->left = left;
        draw_view(editor);
    } else if (editor->cursor_col - from_col == 1 && in_place) {
        // A byte typed on its own: the rest of the row moves one cell right.
        unsigned char byte = static_cast<unsigned char>(to_chars(&editor->lines[row])[from_col]);
        // In 64 bits: the gutter added to a column near the largest would wrap.
        int64_t col = int64_t{view->gutter} + from_col - view->left;
        wmove(stdscr, row - view->top, static_cast<int>(col));
        winsch(stdscr, byte_cell(byte));
    } else {
        draw_line(editor, row);
    }
    place_cursor(editor);
}

void centre_view_on_cursor(Editor *editor) {
    View *view = &editor->view;
    int32_t top = editor->cursor_row - view->rows / 2;
    view->top = top > 0 ? top : 0;
    draw_view(editor);
    place_cursor(editor);
}

void relayout_view(Editor *editor) {
    editor->view.gutter = gutter_width(editor->line_count);
    follow_cursor(editor);
    draw_view(editor);
    place_cursor(editor);
}

void send_whole_updates() {
    // Until its screen has once been left and taken again, the library writes out what it
    // holds at every cursor motion inside an update, so that a redraw goes out a row at a time
    // (a write each, and as many partial screens for the terminal to show). Leaving the screen
    // and taking it again, before anything is on it, ends that. The first frame still clears
    // the screen, wiping whatever came in between.
    endwin();
    doupdate();
    clearok(curscr, TRUE);
}

void refresh_screen() {
    bool scrolled = unshown.shift != 0 && show_unshown_scroll();
    if (unshown.shift != 0 && !scrolled)
        touchwin(stdscr); // the rows that stay, for the update to compare
    unshown = UnshownScroll{0, 0};
    wnoutrefresh(stdscr);
    bool cursor_known = true;
    bool rows_put = put_screen_update(&cursor_known);
    if (!rows_put && update_pending()) {
        // The library's update moves the cursor from where it believes it stands.
        if (library_cursor_behind && !is_cleared(newscr) && !is_cleared(curscr) && !isendwin())
            mvcur(-1, -1, getcury(curscr), getcurx(curscr));
        library_cursor_behind = false;
        send_written(); // what is already in the stream goes first
        doupdate();
        return;
    }
    // The library's update would work out the cheapest way to the cursor, trying every motion
    // the terminal has; nib tries the few that its moves need.
    int row = getcury(newscr);
    int col = getcurx(newscr);
    if (cursor_known && row == getcury(curscr) && col == getcurx(curscr)) {
        library_cursor_behind = library_cursor_behind || rows_put;
        send_written();
        return;
    }
    library_cursor_behind = put_cursor_move(row, col, cursor_known);
    if (send_written())
        wmove(curscr, row, col);
}

void resize_view(Editor *editor) {
    View *view = &editor->view;
    int32_t rows = getmaxy(stdscr);
    int32_t cols = getmaxx(stdscr);
    // A resize signal also comes for a change of the pixel size alone: the text stays put.
    if (rows == view->rows && cols == view->cols)
        return;
    view->rows = rows;
    view->cols = cols;
    // The first line and column stay, so that growing hides nothing; the view moves only to
    // keep the cursor inside, and where a taller window would show blank rows below the
    // virtual line while lines above it are hidden, just enough to put it on the bottom row.
    int64_t fullest_top = int64_t{editor->line_count} - rows + 1;
    if (view->top > fullest_top)
        view->top = fullest_top > 0 ? static_cast<int32_t>(fullest_top) : 0;
    relayout_view(editor);
}
