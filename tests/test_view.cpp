// The layout and the frames on the in-memory screen: gutter, which rows and columns loading
// draws, byte cells, what a resize keeps, what a frame sends, and the screen check itself.
// SPDX-License-Identifier: MIT
#include "buffer_model.h"
#include "keys.h"
#include "render.h"
#include "screen_check.h"
#include "screen_fixture.h"
#include "screen_layout.h"
#include "view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::string repeated_lines(int count, const std::string &line) {
    std::string text;
    for (int i = 0; i < count; i++)
        text += line + "\n";
    return text;
}

std::vector<std::string> screen_rows() {
    std::vector<std::string> rows;
    for (int r = 0; r < getmaxy(stdscr); r++)
        rows.push_back(screen_row_text(r));
    return rows;
}

// The character and attributes shown for text column `col` of screen row `row` in a buffer of
// `line_count` lines.
chtype text_cell(uint64_t line_count, int row, int col) {
    ScreenPlace place = layout_cursor(line_count, row, col);
    return screen_cell(place.row, place.col) & (A_CHARTEXT | A_ATTRIBUTES);
}

} // namespace

// The gutter is as wide as the tests' own rule says (ScreenLayout spells out its widths): at
// every count up to past the first two widenings, and on each side of every later one.
TEST(View, GutterWidth) {
    for (uint32_t n = 0; n <= 100001; n++)
        ASSERT_EQ(gutter_width(n), layout_gutter(n)) << n << " lines";
    for (uint32_t power = 1000000; power <= 1000000000; power *= 10)
        for (uint32_t n : {power - 1, power, power + 1})
            EXPECT_EQ(gutter_width(n), layout_gutter(n)) << n << " lines";
    EXPECT_EQ(gutter_width(4294967295u), layout_gutter(4294967295u));
}

TEST(View, LoadingDrawsTheRowsThatFit) {
    struct Case {
        std::string text;
        int rows, cols;
        bool to_end;                 // move the cursor to the virtual line before looking
        std::vector<LineRow> screen; // cut or padded to the window's columns
    };
    const LineRow blank = {0, ""};
    const Case cases[] = {
        {"", 3, 8, false, {blank, blank, blank}},
        {"a\n\nb\n", 3, 8, false, {{1, "a"}, {2, "b"}, blank}},
        {"a\nb\nc\nd\ne\nf\ng",
         7,
         8,
         false,
         {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}, {6, "f"}, {7, "g"}}},
        {repeated_lines(10, "x"), 4, 7, false, {{1, "x"}, {2, "x"}, {3, "x"}, {4, "x"}}},
        {"abcdefghijklmnopqrst\nuv\n", 2, 10, false, {{1, "abcdefghijklmnopqrst"}, {2, "uv"}}},
        {"abcdefgh", 1, 5, false, {{1, "abcdefgh"}}},
        {"abcdefgh", 2, 3, false, {{1, "abcdefgh"}, blank}},
        {repeated_lines(9999, "x"), 3, 8, true, {{9998, "x"}, {9999, "x"}, blank}},
        {repeated_lines(10000, "x"), 3, 8, false, {{1, "x"}, {2, "x"}, {3, "x"}}},
        {repeated_lines(10000, "x"), 4, 8, true, {{9998, "x"}, {9999, "x"}, {10000, "x"}, blank}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " bytes in " + std::to_string(c.rows) + "x" +
                     std::to_string(c.cols));
        ScreenFixture screen = open_screen(c.rows, c.cols);
        ASSERT_NE(screen.screen, nullptr);
        Editor editor = load_editor(c.text);
        if (c.to_end) {
            editor.insert_mode = true;
            handle_key(&editor, key_ctrl_end);
            handle_key(&editor, KEY_RIGHT);
            render(&editor);
        }
        EXPECT_EQ(screen_rows(), layout_rows(editor.line_count, c.screen, c.cols));
        EXPECT_EQ(screen_check(&editor), "");
        editor_release(&editor);
        close_screen(&screen);
    }
}

TEST(View, CursorStartsOnTheFirstByte) {
    ScreenFixture screen = open_screen(5, 20);
    ASSERT_NE(screen.screen, nullptr);
    const char *texts[] = {"", "hello\n", "\n\nhello"};
    for (const char *text : texts) {
        Editor editor = load_editor(text);
        EXPECT_EQ(screen_cursor(), layout_cursor(editor.line_count, 0, 0)) << text;
        editor_release(&editor);
    }
    close_screen(&screen);
}

TEST(View, EveryByteIsOneCell) {
    struct Case {
        unsigned char byte;
        char shown;
        bool reversed;
    };
    const Case cases[] = {
        {'a', 'a', false}, {' ', ' ', false}, {'~', '~', false}, {0, '@', true},   {1, 'A', true},
        {9, 'I', true},    {10, 'J', true},   {13, 'M', true},   {27, '[', true},  {31, '_', true},
        {127, '?', true},  {128, '?', true},  {200, '?', true},  {255, '?', true},
    };
    ScreenFixture screen = open_screen(2, 12);
    ASSERT_NE(screen.screen, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE("byte " + std::to_string(c.byte));
        chtype want = static_cast<unsigned char>(c.shown) | (c.reversed ? A_REVERSE : 0);
        EXPECT_EQ(byte_cell(c.byte), want);
        // Typed between two letters (a line from a file holds no newline, a typed one
        // can): the stand-in takes exactly one cell.
        Editor editor = load_editor("<>");
        move_cursor(&editor, +1, 0);
        addchar(&editor, static_cast<char>(c.byte));
        view_follow_step(&editor.view, cursor_target(&editor));
        render(&editor);
        EXPECT_EQ(text_cell(editor.line_count, 0, 0), chtype{'<'});
        EXPECT_EQ(text_cell(editor.line_count, 0, 1), want);
        EXPECT_EQ(text_cell(editor.line_count, 0, 2), chtype{'>'});
        EXPECT_EQ(screen_check(&editor), "");
        editor_release(&editor);
    }
    close_screen(&screen);
}

TEST(View, LineOfEveryByte) {
    std::string text;
    for (int b = 0; b < 256; b++)
        if (b != '\n')
            text += static_cast<char>(b);
    ScreenFixture screen = open_screen(2, layout_gutter(1) + 255);
    ASSERT_NE(screen.screen, nullptr);
    Editor editor = load_editor(text);
    ASSERT_EQ(editor.line_count, 1u);
    EXPECT_EQ(screen_check(&editor), "");
    for (int c = 0; c < 255; c++)
        EXPECT_EQ(text_cell(editor.line_count, 0, c),
                  byte_cell(static_cast<unsigned char>(text[c])))
            << "column " << c;
    editor_release(&editor);
    close_screen(&screen);
}

// The fuzzer's cheaper resize leaves the standard screen as a terminal resize does: size,
// every cell and the cursor, growing and shrinking either way.
TEST(View, ResizingTheStandardScreenAloneMatchesAResize) {
    struct Case {
        int rows, cols;
    };
    const Case sizes[] = {{9, 30}, {3, 30}, {6, 12}, {6, 45}, {1, 1}, {12, 7}};
    auto after = [](void (*resize)(int, int), Case to) {
        ScreenFixture screen = open_screen(6, 20);
        std::vector<chtype> cells;
        if (screen.screen == nullptr)
            return cells;
        for (int r = 0; r < 6; r++) {
            wattrset(stdscr, r % 2 == 0 ? A_REVERSE : A_NORMAL);
            mvwaddstr(stdscr, r, r, ("row " + std::to_string(r) + " of six").c_str());
        }
        wmove(stdscr, 4, 17);
        resize(to.rows, to.cols);
        ScreenPlace cursor = screen_cursor();
        cells = {static_cast<chtype>(getmaxy(stdscr)), static_cast<chtype>(getmaxx(stdscr)),
                 static_cast<chtype>(cursor.row), static_cast<chtype>(cursor.col)};
        for (int r = 0; r < getmaxy(stdscr); r++)
            for (int c = 0; c < getmaxx(stdscr); c++)
                cells.push_back(screen_cell(r, c));
        close_screen(&screen);
        return cells;
    };
    for (Case to : sizes) {
        SCOPED_TRACE(std::to_string(to.rows) + "x" + std::to_string(to.cols));
        std::vector<chtype> resized = after(resize_screen, to);
        ASSERT_EQ(resized.size(), 4 + static_cast<size_t>(to.rows * to.cols));
        EXPECT_EQ(after(resize_standard_screen, to), resized);
    }
}

// The screen check is what the randomized tests rely on: it must see each kind of fault.
TEST(View, ScreenCheckSeesEachFault) {
    enum Fault { none, wrong_letter, lost_reverse, stray_cell, gutter_digit, cursor_moved };
    const Fault faults[] = {none,       wrong_letter, lost_reverse,
                            stray_cell, gutter_digit, cursor_moved};
    ScreenFixture screen = open_screen(4, 12);
    ASSERT_NE(screen.screen, nullptr);
    for (Fault fault : faults) {
        SCOPED_TRACE("fault " + std::to_string(fault));
        werase(stdscr);
        Editor editor = load_editor("ab\x01"
                                    "c\nxyz\n");
        EXPECT_EQ(screen_check(&editor), "");
        ScreenPlace cursor = screen_cursor();
        ScreenPlace y = layout_cursor(editor.line_count, 1, 1),
                    ctrl_a = layout_cursor(editor.line_count, 0, 2);
        switch (fault) {
        case none:
            break;
        case wrong_letter:
            mvwaddch(stdscr, y.row, y.col, 'Q');
            break;
        case lost_reverse:
            mvwaddch(stdscr, ctrl_a.row, ctrl_a.col, 'A');
            break;
        case stray_cell:
            mvwaddch(stdscr, 3, 11, 'x');
            break;
        case gutter_digit:
            mvwaddch(stdscr, 1, 0, '1');
            break;
        case cursor_moved:
            wmove(stdscr, cursor.row, cursor.col + 1);
            break;
        }
        if (fault != cursor_moved)
            wmove(stdscr, cursor.row, cursor.col);
        EXPECT_EQ(screen_check(&editor).empty(), fault == none) << screen_check(&editor);
        editor_release(&editor);
    }
    close_screen(&screen);
}

// A redraw of every row reaches the terminal in one write (a packet each on this socket), not
// a write a row: the library's own updates once it sends them whole, and nib's redraw with the
// cursor's move after it; so does a scroll by a line with the row that came in.
TEST(View, ARedrawOfEveryRowIsOneWrite) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    FILE *in = tmpfile();
    ASSERT_NE(in, nullptr);
    // The editor's terminal is standard output, which moves and cursor addresses are written
    // to as well.
    fflush(stdout);
    int saved_stdout = dup(STDOUT_FILENO);
    dup2(ends[0], STDOUT_FILENO);
    use_env(FALSE);
    SCREEN *screen = newterm("xterm-256color", stdout, in);
    auto writes = [&] {
        fflush(stdout);
        int count = 0;
        char packet[1 << 16];
        while (recv(ends[1], packet, sizeof packet, MSG_DONTWAIT) > 0)
            count++;
        return count;
    };
    std::vector<int> counts;
    int top = -1;
    if (screen != nullptr) {
        set_term(screen);
        resize_term(10, 40);
        send_whole_updates();
        Editor editor = load_editor(repeated_lines(40, "abcdef"));
        editor.insert_mode = true;
        handle_key(&editor, KEY_NPAGE); // the cursor to the bottom row, the view one line on
        refresh_screen(&editor);
        writes();
        handle_key(&editor, KEY_NPAGE); // every row new: nib's redraw
        refresh_screen(&editor);
        top = editor.view.top;
        counts.push_back(writes());
        while (editor.view.top == top) { // down to a scroll by a line: it and the row that came in
            handle_key(&editor, KEY_DOWN);
            refresh_screen(&editor);
            if (editor.view.top == top)
                writes();
        }
        counts.push_back(writes());
        clearok(curscr, TRUE); // every row again, by the library's update
        refresh_screen(&editor);
        counts.push_back(writes());
        editor_release(&editor);
        endwin();
        delscreen(screen);
    }
    fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(top, 11);
    EXPECT_EQ(counts, (std::vector<int>{1, 1, 1}));
    fclose(in);
    close(ends[0]);
    close(ends[1]);
}

// A move of the cursor alone is written apart from the library's update; one that the
// terminal does not take leaves what it shows in doubt, and the next frame repaints it all.
TEST(View, AMoveThatCannotBeWrittenIsRepaintedByTheNextFrame) {
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "written" : "refused");
        ScreenFixture screen = open_screen(3, 20);
        ASSERT_NE(screen.screen, nullptr);
        Editor editor = load_editor(repeated_lines(10, "xyz"));
        editor.insert_mode = true;
        refresh_screen(&editor);
        ASSERT_FALSE(is_cleared(curscr));
        fflush(stdout);
        int saved = dup(STDOUT_FILENO);
        int out = open(writable ? "/dev/null" : "/dev/full", O_WRONLY);
        ASSERT_GE(out, 0);
        dup2(out, STDOUT_FILENO);
        handle_key(&editor, KEY_RIGHT);
        refresh_screen(&editor);
        dup2(saved, STDOUT_FILENO);
        close(out);
        close(saved);
        clearerr(stdout);
        EXPECT_EQ(is_cleared(curscr), !writable);
        // The library's record of the cursor follows the move that was written.
        if (writable) {
            EXPECT_EQ(getcury(curscr), cursor_screen_pos(&editor).row);
            EXPECT_EQ(getcurx(curscr), cursor_screen_pos(&editor).col);
        }
        editor_release(&editor);
        close_screen(&screen);
    }
}

// A resize keeps the first line and column unless the cursor would fall outside the new
// window; only a change of size re-lays the view (and without one nothing is sent); a taller
// window shows the lines above rather than blank rows below the virtual line.
TEST(View, ResizeKeepsTheViewUnlessTheCursorLeavesIt) {
    struct Case {
        const char *what;
        std::string text;
        int rows, text_cols;                   // the window's columns beside the gutter
        std::vector<std::pair<int, int>> keys; // each key, how many times
        int new_rows, new_text_cols;
        int32_t top, left;
        int cursor_row, cursor_col; // on screen, the column in the text shown
    };
    const std::string hundred = repeated_lines(100, "x"), thirty = repeated_lines(30, "x");
    const std::string wide = std::string(60, 'w') + "\n";
    const int D = KEY_DOWN, U = KEY_UP;
    // clang-format off
    const Case cases[] = {
        {"a change of width alone does not scroll", hundred, 24, 75, {{D, 59}, {U, 10}}, 24, 76,
         36, 0, 13, 0},
        {"no change of size moves nothing", hundred, 24, 75, {{D, 59}, {U, 10}}, 24, 75,
         36, 0, 13, 0},
        {"shorter, the cursor still inside", hundred, 24, 75, {{D, 59}, {U, 10}}, 20, 75,
         36, 0, 13, 0},
        {"shorter, the cursor below it: a row at a time", hundred, 24, 75, {{D, 59}, {U, 10}},
         10, 75, 40, 0, 9, 0},
        {"taller hides no line", hundred, 10, 35, {{D, 30}, {U, 7}}, 12, 35, 21, 0, 2, 0},
        {"taller at the end shows the lines above", thirty, 10, 35, {{D, 30}, {U, 7}}, 12, 35,
         19, 0, 4, 0},
        {"taller than the whole text shows it from the first line", repeated_lines(5, "x"), 3, 35,
         {{D, 5}}, 12, 35, 0, 0, 5, 0},
        {"wider hides no column", wide, 10, 35, {{KEY_END, 1}}, 10, 65, 0, 43, 0, 17},
        {"narrower, the cursor outside it: the half jump", wide, 10, 35, {{KEY_END, 1}}, 10, 15,
         0, 53, 0, 7},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int gutter = layout_gutter(model_from_text(c.text).lines.size());
        const int cols = gutter + c.text_cols, new_cols = gutter + c.new_text_cols;
        ScreenFixture screen = open_screen(c.rows, cols);
        ASSERT_NE(screen.screen, nullptr);
        Editor editor = load_editor(c.text);
        editor.insert_mode = true;
        for (const auto &[key, times] : c.keys)
            for (int i = 0; i < times; i++)
                handle_key(&editor, key);
        // Only a change of size lays the view out again; without one, the terminal showing the
        // editor (on the fixture's stream), the frame after the resize has nothing to send.
        bool resized = c.new_rows != c.rows || new_cols != cols;
        View laid_out = editor.view;
        EXPECT_EQ(view_resize(&laid_out, c.new_rows, new_cols, cursor_target(&editor)), resized);
        render(&editor);
        wrefresh(stdscr);
        resize_screen(c.new_rows, new_cols);
        handle_key(&editor, KEY_RESIZE);
        render(&editor);
        wnoutrefresh(stdscr);
        EXPECT_TRUE(resized || !(is_wintouched(newscr) || is_cleared(curscr)));
        EXPECT_EQ(editor.view.top, c.top);
        EXPECT_EQ(editor.view.left, c.left);
        EXPECT_EQ(screen_cursor(), layout_cursor(editor.line_count, c.cursor_row, c.cursor_col));
        EXPECT_EQ(screen_check(&editor), "");
        editor_release(&editor);
        close_screen(&screen);
    }
}

namespace {

// The first row where what the terminal shows (the library's record of it) differs from the
// standard screen, or -1.
int first_row_unlike_the_terminal() {
    std::vector<chtype> shown(static_cast<size_t>(getmaxx(curscr)) + 1);
    std::vector<chtype> next(static_cast<size_t>(getmaxx(stdscr)) + 1);
    for (int r = 0; r < getmaxy(stdscr); r++) {
        int y, x;
        getyx(stdscr, y, x);
        mvwinchnstr(curscr, r, 0, shown.data(), getmaxx(curscr));
        mvwinchnstr(stdscr, r, 0, next.data(), getmaxx(stdscr));
        wmove(stdscr, y, x);
        if (shown != next)
            return r;
    }
    return -1;
}

} // namespace

// Frame after frame, the terminal ends up showing the render, scrolls by a line and rows the
// render did not write again included, in windows down to one column.
TEST(View, EveryFrameLeavesTheTerminalShowingTheRender) {
    struct Case {
        int rows, cols;
    };
    const Case sizes[] = {{6, 30}, {4, 1}, {3, 3}, {1, 8}};
    std::string text;
    for (int i = 0; i < 40; i++)
        text += std::string(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26)) + "\n";
    const int D = KEY_DOWN, U = KEY_UP;
    // Down past line 10 first: in one column, rows of lines 10 to 19 all show "1".
    std::vector<int> keys(16, D);
    for (int key : std::initializer_list<int>{'x',
                                              D,
                                              D,
                                              U,
                                              U,
                                              U,
                                              U,
                                              U,
                                              U,
                                              U,
                                              U,
                                              KEY_NPAGE,
                                              D,
                                              KEY_END,
                                              'y',
                                              KEY_BACKSPACE,
                                              D,
                                              U,
                                              KEY_PPAGE,
                                              key_ctrl_end,
                                              KEY_RIGHT,
                                              'z',
                                              U,
                                              U,
                                              key_ctrl_home})
        keys.push_back(key);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    for (const Case &size : sizes) {
        SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.cols));
        ScreenFixture screen = open_screen(size.rows, size.cols);
        ASSERT_NE(screen.screen, nullptr);
        FILE *trace = tmpfile();
        set_trace_stream(trace, false);
        Editor editor = load_editor(text);
        editor.insert_mode = true;
        refresh_screen(&editor);
        for (size_t i = 0; i < keys.size(); i++) {
            handle_key(&editor, keys[i]);
            refresh_screen(&editor);
            EXPECT_EQ(screen_check(&editor), "") << "after key " << i;
            EXPECT_EQ(first_row_unlike_the_terminal(), -1) << "after key " << i;
        }
        set_trace_stream(nullptr, false);
        fclose(trace);
        editor_release(&editor);
        close_screen(&screen);
    }
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null_fd);
}
