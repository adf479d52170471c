// The editor at the edges of its sizes, on the in-memory screen: a line of the largest length
// and a buffer of the largest line count (both mapped, not filled, so they cost no memory),
// and a new-line trace longer than the block the editor gathers it in.
// SPDX-License-Identifier: MIT
#include "buffer_model.h"
#include "editor.h"
#include "keys.h"
#include "render.h"
#include "screen_check.h"
#include "screen_fixture.h"
#include "screen_layout.h"
#include "zero_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

constexpr int32_t largest = static_cast<int32_t>(str_max_length);
const int L = KEY_LEFT, R = KEY_RIGHT, U = KEY_UP, D = KEY_DOWN, END = KEY_END;

// A scratch file the new-line trace goes to, read back whole.
struct Trace {
    FILE *file = tmpfile();
    Trace() { set_trace_stream(file, false); }
    ~Trace() {
        set_trace_stream(nullptr, false);
        fclose(file);
    }
    std::string text() const {
        std::string all;
        rewind(file);
        for (int c; (c = fgetc(file)) != EOF;)
            all += static_cast<char>(c);
        return all;
    }
};

// "ab", then a line of `length` zero bytes in storage of the largest length, with the cursor on
// it at `col`.
Editor with_line_of(const ZeroPages &zeros, uint32_t length, int32_t col) {
    Editor editor = load_editor("ab");
    editor.lines = str_table_resize(editor.lines, 2);
    editor.lines[1] = DynStr{length, str_max_length, zeros.bytes};
    editor.line_count = 2;
    editor.cursor_row = 1;
    editor.cursor_col = col;
    editor.insert_mode = true;
    view_follow_step(&editor.view, cursor_target(&editor));
    render(&editor);
    return editor;
}

// "ab", then a line of the largest length.
Editor with_largest_line(const ZeroPages &zeros, int32_t col) {
    return with_line_of(zeros, str_max_length, col);
}

// Releases the editor, but not the mapped line, which is not the allocator's.
void release_with_largest_line(Editor *editor, const ZeroPages &zeros) {
    ASSERT_EQ(editor->lines[1].storage, zeros.bytes) << "the largest line was moved";
    editor->lines[1] = str_new();
    editor_release(editor);
}

// The invariants and the screen after the last key; empty when both hold.
std::string check_all(const Editor *editor) {
    const char *broken = editor_check(editor);
    render(editor);
    return broken != nullptr ? broken : screen_check(editor);
}

} // namespace

// Steps and typing at the end of the largest line, and one byte short of it, where of the
// bytes typed or arriving together the first goes in and the rest are refused.
TEST(LargestLine, CursorSteps) {
    struct Case {
        const char *what;
        int32_t col;
        std::vector<int> keys;
        int32_t row_after, col_after;
        std::string first_line; // line 1 must stay "ab": a step must not wrap back onto it
        std::string third_line; // the line typing makes on the virtual line, if any
        uint32_t length = str_max_length; // of line 2, before the keys
        std::string burst = "";           // bytes that arrive together after the keys
    };
    // clang-format off
    const Case cases[] = {
        {"right at the end reaches the virtual line", largest, {R}, 2, 0, "ab", ""},
        {"typing there makes a line of its own", largest, {R, 'x'}, 2, 1, "ab", "x"},
        {"a byte typed at the end is refused", largest, {'x'}, 1, largest, "ab", ""},
        {"right just before the end steps onto it", largest - 1, {R}, 1, largest, "ab", ""},
        {"end, left and right again", 0, {END, L, R, R}, 2, 0, "ab", ""},
        {"down from the end to the virtual line and up", largest, {D, U}, 1, 0, "ab", ""},
        {"one short, a byte typed goes in", largest - 1, {'x'}, 1, largest, "ab", "", largest - 1},
        {"one short, of a burst one byte goes in", largest - 1, {}, 1, largest, "ab", "",
            largest - 1, "xyz"},
        {"one short, a burst just before the end", largest - 3, {}, 1, largest - 2, "ab", "",
            largest - 1, "xyz"},
    };
    // clang-format on
    ZeroPages zeros;
    ASSERT_NE(zeros.bytes, MAP_FAILED);
    ScreenFixture screen = open_screen(10, 40);
    ASSERT_NE(screen.screen, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Trace trace;
        Editor editor = with_line_of(zeros, c.length, c.col);
        for (int key : c.keys)
            handle_key(&editor, key);
        if (!c.burst.empty())
            handle_run(&editor, c.burst.data(), static_cast<uint32_t>(c.burst.size()));
        EXPECT_EQ(check_all(&editor), "");
        EXPECT_EQ(editor.cursor_row, c.row_after);
        EXPECT_EQ(editor.cursor_col, c.col_after);
        EXPECT_EQ(std::string(editor.lines[0].storage, editor.lines[0].length), c.first_line);
        EXPECT_EQ(editor.lines[1].length, str_max_length);
        if (c.third_line.empty()) {
            EXPECT_EQ(editor.line_count, 2u);
            EXPECT_EQ(trace.text(), "");
        } else {
            ASSERT_EQ(editor.line_count, 3u);
            EXPECT_EQ(std::string(editor.lines[2].storage, editor.lines[2].length), c.third_line);
            EXPECT_EQ(trace.text(), "buffer full\nsize: 2\nsize: 2147483647\nsize: 0\nok!");
        }
        if (c.length < str_max_length) { // the byte stored, the zero bytes after it moved on
            std::string stored(static_cast<size_t>(largest - c.col), '\0');
            stored[0] = 'x';
            EXPECT_EQ(std::string(zeros.bytes + c.col, stored.size()), stored);
            zeros.bytes[c.col] = 0;
        }
        release_with_largest_line(&editor, zeros);
        werase(stdscr);
    }
    close_screen(&screen);
}

// The view's bounds worked out from the cursor at the largest column: wider and narrower
// windows that keep the first column, a window with no text columns (narrower than the
// gutter), and back to wide ones, which keep the column that one gave.
TEST(LargestLine, ResizeAtTheEnd) {
    ZeroPages zeros;
    ASSERT_NE(zeros.bytes, MAP_FAILED);
    const int gutter = layout_gutter(2); // of "ab" and the largest line
    ScreenFixture screen = open_screen(10, gutter + 35);
    ASSERT_NE(screen.screen, nullptr);
    Editor editor = with_largest_line(zeros, largest);
    EXPECT_EQ(editor.view.left, largest - 35 / 2) << "the cursor on the middle text column";
    struct Size {
        int rows, cols;
        int32_t left;
        int cursor_col; // on screen: beside the gutter, or the last column of a window without text
    };
    const Size sizes[] = {{10, gutter + 55, largest - 17, gutter + 17},
                          {4, gutter + 25, largest - 17, gutter + 17},
                          {5, 3, largest, 2},
                          {1, gutter, largest, gutter - 1},
                          {10, gutter + 35, largest, gutter},
                          {3, 200, largest, gutter}};
    for (const Size &size : sizes) {
        SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.cols));
        resize_screen(size.rows, size.cols);
        handle_key(&editor, KEY_RESIZE);
        EXPECT_EQ(check_all(&editor), "");
        EXPECT_EQ(editor.cursor_col, largest);
        EXPECT_EQ(editor.view.left, size.left);
        EXPECT_EQ(screen_cursor().col, size.cursor_col);
    }
    release_with_largest_line(&editor, zeros);
    close_screen(&screen);
}

// The trace has a line per buffer line, gathered into writes of a fixed block: every byte of
// it must come out once, in order, however many blocks it takes. The counts put the last
// "size" line just inside the first block, just past it, and the trace over several blocks;
// and lines longer than the ones before them at the block's end, where a threshold a few bytes
// short of the longest line would write past the block.
TEST(NewLineTrace, LongerThanOneWrite) {
    struct Case {
        int lines;
        int length_cycle; // line i holds i % length_cycle + 1 bytes
        int longer_lines = 0;
        int longer_length = 0; // each of the lines after them
    };
    const Case cases[] = {{131068, 1}, {131069, 1}, {300000, 97}, {131064, 1, 6, 10}};
    ScreenFixture screen = open_screen(10, 40);
    ASSERT_NE(screen.screen, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        std::string text, expected = "buffer full\n";
        for (int i = 0; i < c.lines; i++) {
            int length = i % c.length_cycle + 1;
            text.append(static_cast<size_t>(length), 'a').append("\n");
            expected.append("size: ").append(std::to_string(length)).append("\n");
        }
        for (int i = 0; i < c.longer_lines; i++) {
            text.append(static_cast<size_t>(c.longer_length), 'b').append("\n");
            expected.append("size: ").append(std::to_string(c.longer_length)).append("\n");
        }
        expected.append("size: 0\nok!");
        const int all_lines = c.lines + c.longer_lines;
        Trace trace;
        Editor editor = load_editor(text);
        editor.insert_mode = true;
        move_by_pages(&editor, all_lines, editor.view.rows); // to the virtual line
        ASSERT_EQ(editor.cursor_row, all_lines);
        handle_key(&editor, 'x');
        std::string got = trace.text();
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected)
            << "the traces differ first at byte "
            << std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first -
                   got.begin();
        editor_release(&editor);
        werase(stdscr);
    }
    close_screen(&screen);
}

// A buffer of the largest line count, its table mapped like the largest line: the virtual line
// is row 2147483647, and a step down from it must not wrap round to a negative row.
TEST(LargestRow, StepsAtTheVirtualLine) {
    const size_t table_bytes = sizeof(DynStr) * static_cast<size_t>(largest);
    auto *table = static_cast<DynStr *>(
        mmap(nullptr, table_bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(table, MAP_FAILED);
    ScreenFixture screen = open_screen(10, 40);
    ASSERT_NE(screen.screen, nullptr);
    // Every line is empty (a zero record); the editor never releases this table.
    Editor editor{
        str_max_length, largest, 0,
        true,           table,   new_view(str_max_length, getmaxy(stdscr), getmaxx(stdscr))};
    view_follow_step(&editor.view, cursor_target(&editor));
    struct Step {
        int key;
        int32_t row_after;
    };
    const Step steps[] = {{D, largest},         {R, largest},     {KEY_NPAGE, largest},
                          {U, largest - 1},     {D, largest},     {KEY_PPAGE, largest - 10},
                          {KEY_NPAGE, largest}, {L, largest - 1}, {R, largest}};
    for (const Step &step : steps) {
        handle_key(&editor, step.key);
        EXPECT_EQ(editor.cursor_row, step.row_after) << "after key " << step.key;
        EXPECT_EQ(editor.cursor_col, 0);
        render(&editor);
        EXPECT_EQ(screen_check(&editor), "") << "after key " << step.key;
    }
    close_screen(&screen);
    munmap(table, table_bytes);
}
