// The render and the frame: every visible row decided from the buffer and the view and, where
// it changed, written into the standard screen; then the terminal brought up to date with it,
// by the terminal's own scroll when only the first line moved by one, by nib's update or by
// the terminal library's.
// SPDX-License-Identifier: MIT
#include "render.h"

#include "glyph_cells.h"
#include "screen_update.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// The cells the render last gave each row of the standard screen (`counts[r]` of them, the
// rest blank), so that a row that comes out the same is not written again: writing converts
// every cell, and the compare that follows reads every cell written. They hold while nothing
// else has written the screen since the last frame went out (it is untouched then) and its
// size is the same.
struct RenderedRows {
    WINDOW *screen;
    int32_t rows;
    int32_t cols;
    std::vector<RowCell> cells; // rows x cols
    std::vector<RowFill> fills;
};
RenderedRows rendered = {};

// The view as the last frame showed it, and whether there was one: a first line moved by one
// since then, and nothing else, is shown by the terminal's own scroll.
View shown_view = {};
bool view_shown = false;
// The new-line traces on the terminal that the screen has been repainted after.
uint64_t traces_repainted = 0;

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

// The rows by which the first line moved since the last frame, when that and nothing else of
// the view changed and it is one row; else 0.
int32_t line_scrolled(const View *view) {
    int32_t shift = view->top - shown_view.top;
    bool only_top = view_shown && view->left == shown_view.left && view->rows == shown_view.rows &&
                    view->cols == shown_view.cols && view->gutter == shown_view.gutter;
    return only_top && (shift == 1 || shift == -1) ? shift : 0;
}

// Whether the standard screen is what the terminal shows moved by `shift` rows, but for the
// row that comes in.
bool only_scrolled(int32_t shift) {
    int rows = getmaxy(stdscr);
    if (rows != getmaxy(curscr) || getmaxx(stdscr) != getmaxx(curscr))
        return false;
    int y, x, shown_y, shown_x;
    getyx(stdscr, y, x);
    getyx(curscr, shown_y, shown_x);
    int incoming = shift > 0 ? rows - 1 : 0;
    bool same = true;
    for (int r = 0; r < rows && same; r++)
        same = r == incoming || same_screen_row(stdscr, r, curscr, r + shift);
    wmove(stdscr, y, x);
    wmove(curscr, shown_y, shown_x);
    return same;
}

attr_t attributes_of(RowCell cell) {
    return ((cell & cell_reverse) != 0 ? A_REVERSE : 0) | ((cell & cell_dim) != 0 ? A_DIM : 0);
}

// Writes a row's cells into the standard screen from column 0: a row without glyphs as the
// library's narrow cells, which it takes at several times the pace of wide ones.
void write_row(int row, const RowCell *cells, RowFill fill) {
    size_t count = static_cast<size_t>(fill.entries);
    if (fill.narrow) {
        static std::vector<chtype> narrow;
        narrow.resize(count);
        for (size_t i = 0; i < count; i++)
            narrow[i] = static_cast<chtype>(cells[i] & cell_char_mask) | attributes_of(cells[i]);
        mvwaddchnstr(stdscr, row, 0, narrow.data(), fill.entries);
        return;
    }
    static std::vector<cchar_t> wide;
    wide.resize(count);
    for (size_t i = 0; i < count; i++) {
        cchar_t *cell = &wide[i];
        memset(cell, 0, sizeof *cell);
        cell->attr = attributes_of(cells[i]);
        cell->chars[0] = static_cast<wchar_t>(cells[i] & cell_char_mask);
    }
    mvwadd_wchnstr(stdscr, row, 0, wide.data(), fill.entries);
}

// How this terminal's rows are drawn: glyphs where the locale's character set is UTF-8, and
// fillers dim where the terminal has dim, else in reverse video.
CellStyle cell_style() {
    return CellStyle{locale_is_utf8(), (termattrs() & A_DIM) != 0 ? cell_dim : cell_reverse};
}

// Shows a scroll by a line, when it is all that changed: the terminal's scroll (at its bottom
// row with `ind`, at its top row with `ri`, as the library scrolls a whole screen by a line)
// goes into standard output's stream, to be sent with the row that came in, and the library's
// record of what the terminal shows scrolls with it, so that only that row is left to draw.
// False, with nothing written, when anything else changed.
bool show_scroll(int32_t shift) {
    if (update_pending() || !only_scrolled(shift))
        return false;
    if (!put_terminal_scroll(shift))
        return false;
    library_cursor_behind = true;
    for (WINDOW *screen : {curscr, newscr}) {
        scroll_window(screen, shift);
        untouchwin(screen);
    }
    wmove(curscr, shift > 0 ? getmaxy(curscr) - 1 : 0, 0); // where the scroll left it
    // The row that came in is blank in the scrolled next screen: whether or not the render
    // wrote it this frame, the compare must see it.
    touchline(stdscr, shift > 0 ? getmaxy(stdscr) - 1 : 0, 1);
    return true;
}

} // namespace

ScreenPos cursor_screen_pos(const Editor *editor) {
    return screen_pos(&editor->view, editor->cursor_row, editor->cursor_col);
}

void render(const Editor *editor) {
    const View *view = &editor->view;
    if (stdscr == nullptr || view->cols <= 0)
        return;
    bool known = rendered.screen == stdscr && rendered.rows == view->rows &&
                 rendered.cols == view->cols && getmaxy(stdscr) == view->rows &&
                 getmaxx(stdscr) == view->cols && !is_wintouched(stdscr);
    if (!known) {
        rendered = RenderedRows{stdscr, view->rows, view->cols, {}, {}};
        rendered.cells.resize(static_cast<size_t>(view->rows) * static_cast<size_t>(view->cols));
        rendered.fills.assign(static_cast<size_t>(view->rows), RowFill{-1, -1, true});
    } else if (int32_t shift = line_scrolled(view); shift != 0 && view->rows > 1) {
        // The first line moved by one and nothing else: the rows last written move with it, in
        // the standard screen and in their record, so that only the row coming in is written
        // (a row of glyphs goes to the library as wide cells, which it takes slowly).
        scroll_window(stdscr, shift);
        size_t cols = static_cast<size_t>(view->cols);
        size_t kept = static_cast<size_t>(view->rows - 1);
        size_t from = shift > 0 ? 1 : 0; // the first row kept, and where it goes
        size_t to = 1 - from;
        memmove(&rendered.cells[to * cols], &rendered.cells[from * cols],
                kept * cols * sizeof(RowCell));
        memmove(&rendered.fills[to], &rendered.fills[from], kept * sizeof(RowFill));
        rendered.fills[shift > 0 ? kept : 0] = RowFill{-1, -1, true}; // the row coming in
    }
    CellStyle style = cell_style();
    style.widths = style.utf8 ? current_glyph_widths() : nullptr;
    static std::vector<RowCell> cells;
    cells.resize(static_cast<size_t>(view->cols));
    for (int32_t r = 0; r < view->rows; r++) {
        int64_t line = int64_t{view->top} + r;
        RowFill fill = {0, 0, true};
        if (line < editor->line_count) {
            const DynStr *text = &editor->lines[line];
            fill = row_cells(view, line, reinterpret_cast<const unsigned char *>(to_chars(text)),
                             text->length, style, cells.data());
        }
        RowCell *last = &rendered.cells[static_cast<size_t>(r) * static_cast<size_t>(view->cols)];
        RowFill *last_fill = &rendered.fills[static_cast<size_t>(r)];
        size_t bytes = static_cast<size_t>(fill.entries) * sizeof(RowCell);
        if (last_fill->columns == fill.columns && last_fill->entries == fill.entries &&
            memcmp(last, cells.data(), bytes) == 0)
            continue;
        memcpy(last, cells.data(), bytes);
        *last_fill = fill;
        if (fill.entries > 0)
            write_row(r, cells.data(), fill);
        if (fill.columns < view->cols) {
            wmove(stdscr, r, fill.columns);
            wclrtoeol(stdscr);
        }
    }
    ScreenPos pos = cursor_screen_pos(editor);
    wmove(stdscr, pos.row, pos.col);
    // The trace went over the screen: the next update paints it all.
    if (traces_on_screen() != traces_repainted) {
        traces_repainted = traces_on_screen();
        clearok(curscr, TRUE);
    }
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

void refresh_screen(const Editor *editor) {
    render(editor);
    int32_t shift = line_scrolled(&editor->view);
    shown_view = editor->view;
    view_shown = true;
    if (shift != 0)
        show_scroll(shift);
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
    if (stdscr != nullptr)
        view_resize(&editor->view, getmaxy(stdscr), getmaxx(stdscr), cursor_target(editor));
}
