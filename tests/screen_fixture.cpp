// The in-memory terminal: newterm (on xterm-256color unless told) with scratch streams, read back
// through the standard screen's cells rather than through anything the terminal was sent.
// SPDX-License-Identifier: MIT
#include "screen_fixture.h"

ScreenFixture open_screen(int rows, int cols, const char *term) {
    ScreenFixture fixture{nullptr, fopen("/dev/null", "w"), tmpfile()};
    // The size comes from resize_term below, not from the environment.
    use_env(FALSE);
    if (fixture.out != nullptr && fixture.in != nullptr)
        fixture.screen = newterm(term, fixture.out, fixture.in);
    if (fixture.screen == nullptr) {
        close_screen(&fixture);
        return fixture;
    }
    set_term(fixture.screen);
    resize_term(rows, cols);
    return fixture;
}

void close_screen(ScreenFixture *fixture) {
    if (fixture->screen != nullptr) {
        endwin();
        delscreen(fixture->screen);
        fixture->screen = nullptr;
    }
    if (fixture->out != nullptr)
        fclose(fixture->out);
    if (fixture->in != nullptr)
        fclose(fixture->in);
    fixture->out = nullptr;
    fixture->in = nullptr;
}

void resize_screen(int rows, int cols) {
    resize_term(rows, cols);
}

// resize_term does this to the standard screen, and the same to the library's two screens of
// what the terminal shows and is to show.
void resize_standard_screen(int rows, int cols) {
    wresize(stdscr, rows, cols);
}

// Reading a cell moves the cursor, which is part of what is being checked: put it back.
chtype screen_cell(int row, int col) {
    int y, x;
    getyx(stdscr, y, x);
    chtype cell = mvwinch(stdscr, row, col);
    wmove(stdscr, y, x);
    return cell;
}

std::string screen_row_text(int row) {
    std::string text;
    for (int c = 0; c < getmaxx(stdscr); c++)
        text += static_cast<char>(screen_cell(row, c) & A_CHARTEXT);
    return text;
}

ScreenPlace screen_cursor() {
    ScreenPlace place;
    getyx(stdscr, place.row, place.col);
    return place;
}
