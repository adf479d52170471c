// The editor's operations through the key table on the in-memory screen: movement, editing,
// the view following the cursor, resizing, and the new-line trace. After every key the
// invariants hold and the render shows the buffer.
// SPDX-License-Identifier: MIT
#include "buffer_model.h"
#include "editor.h"
#include "keys.h"
#include "render.h"
#include "screen_check.h"
#include "screen_fixture.h"
#include "screen_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A key sequence may hold a resize of the terminal (coded far below any key code), which the
// terminal library reports as KEY_RESIZE once the window has its new size.
constexpr int resize_base = INT32_MIN;
// A size becomes one int as rows times 1000 plus columns above INT32_MIN, so columns must stay
// below 1000. For example 3 rows and 40 columns give an offset of 3040, which press splits back
// into 3040 / 1000 = 3 and 3040 % 1000 = 40.
constexpr int resize_to(int rows, int cols) {
    return resize_base + rows * 1000 + cols;
}
// The range holds offsets below 1,000,000, so rows must stay below 1000 too. Key codes that tests
// pass on purpose, such as -1, -2 and 0x7fffffff, lie far above it and reach handle_key unchanged.
constexpr bool is_resize(int code) {
    return code < resize_base + 1000 * 1000;
}

const int L = KEY_LEFT, R = KEY_RIGHT, U = KEY_UP, D = KEY_DOWN, ESC = 27;
const int HOME = KEY_HOME, END = KEY_END, PGUP = KEY_PPAGE, PGDN = KEY_NPAGE;
const int DEL = KEY_DC, BS = KEY_BACKSPACE;
const int CHOME = key_ctrl_home, CEND = key_ctrl_end;

// Every line gets its own newline, the last one too, and the tests count on the loader making
// exactly count lines of that, with no empty one after them.
std::string repeated_lines(int count, const std::string &line) {
    std::string text;
    for (int i = 0; i < count; i++)
        text += line + "\n";
    return text;
}

// Feeds the keys; after each one, checks the invariants and the screen. Returns the first
// failure, or empty.
std::string press(Editor *editor, const std::vector<int> &keys) {
    // Stopping at the first failure keeps the message about the key that caused it; later keys
    // would run on a state already known to be wrong.
    for (size_t i = 0; i < keys.size(); i++) {
        int code = keys[i];
        if (is_resize(code)) {
            // The window takes its new size before the key is handled, the order in which the
            // terminal library does it, so the handler for KEY_RESIZE already finds the new
            // dimensions.
            resize_screen((code - resize_base) / 1000, (code - resize_base) % 1000);
            code = KEY_RESIZE;
        }
        // The result, which says whether the editor stays open, is dropped here: a sequence goes
        // on even after a key that would quit. ModeKeys is the test that looks at it.
        handle_key(editor, code);
        render(editor);
        const char *broken = editor_check(editor);
        // The screen is compared only when the invariants hold, since a cursor or length out of
        // range would make the comparison meaningless. A broken invariant is therefore the failure
        // reported first.
        std::string wrong = broken != nullptr ? broken : screen_check(editor);
        if (!wrong.empty())
            return "after key " + std::to_string(i) + " (" + std::to_string(code) + "): " + wrong;
    }
    return "";
}

// Lines are copied by their stored length and not up to a zero byte, so typed bytes such as 0
// survive the comparison. The virtual line below the last one is not counted in line_count and
// does not appear.
std::vector<std::string> lines_of(const Editor *editor) {
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < editor->line_count; i++)
        lines.emplace_back(editor->lines[i].storage, editor->lines[i].length);
    return lines;
}

// One row of a table for run_cases: a text, a window and keys, then the cursor and the whole
// buffer expected afterwards. Rows and columns of the cursor count from 0, and a row equal to the
// number of lines is the virtual line.
struct KeyCase {
    const char *what;
    std::string text;
    int rows, cols;
    std::vector<int> keys; // in insert mode unless they leave it
    int row, col;
    std::vector<std::string> lines;
};

// A scratch file for the new-line trace, so that the tests keep standard error quiet.
struct Trace {
    // Owned by whoever called open_trace; close_trace closes it, and the pointer must not be used
    // after that.
    FILE *file;
};

// Sends the trace to a fresh temporary file. The false says that this stream is not the editor's
// own screen, so writing to it asks for no repaint.
Trace open_trace() {
    Trace trace{tmpfile()};
    set_trace_stream(trace.file, false);
    return trace;
}

// Returns all that was traced since open_trace and ends the capture.
std::string close_trace(Trace *trace) {
    // The editor lets go of the stream first, so that nothing can write to the file once it is
    // closed below.
    set_trace_stream(nullptr, false);
    std::string text;
    // Going back to the start also makes the switch from writing to reading legal: C requires a
    // flush or a repositioning between the two on the same stream.
    rewind(trace->file);
    // The character is kept as an int because EOF has to stay distinct from the byte 255.
    for (int c; (c = fgetc(trace->file)) != EOF;)
        text += static_cast<char>(c);
    fclose(trace->file);
    return text;
}

// Loads the text on a screen of the given size and presses the keys in insert mode, checking
// after each; the editor is given back for a look at the outcome (release it).
Editor edit(const std::string &text, int rows, int cols, const std::vector<int> &keys) {
    ScreenFixture screen = open_screen(rows, cols);
    if (screen.screen == nullptr) {
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // an editor. The failure is recorded instead, and an empty editor goes back so that the
        // caller can still inspect and release it.
        ADD_FAILURE() << "no screen";
        return new_editor();
    }
    Editor editor = load_editor(text);
    editor.insert_mode = true;
    EXPECT_EQ(press(&editor, keys), "");
    // The screen is gone when the caller gets the editor. The buffer, cursor and view can still be
    // read, but anything that looks at cells has to happen before this, as press does after each
    // key.
    close_screen(&screen);
    return editor;
}

// One trace file serves all the cases and its text is thrown away: typing on the virtual line
// writes to the trace, and these tables are about the cursor and the lines.
void run_cases(const std::vector<KeyCase> &cases) {
    Trace trace = open_trace();
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.what);
        Editor editor = edit(c.text, c.rows, c.cols, c.keys);
        EXPECT_EQ(editor.cursor_row, c.row);
        EXPECT_EQ(editor.cursor_col, c.col);
        EXPECT_EQ(lines_of(&editor), c.lines);
        editor_release(&editor);
    }
    close_trace(&trace);
}

} // namespace

// The cursor may stand one past a line's last byte and on the virtual line, at column 0. Page keys
// move by the window's height and clamp: with 10 lines and 3 rows, five page downs go to rows 3,
// 6, 9, 10 and 10.
TEST(Editor, Movement) {
    // The short line in the middle shows that a clamped column is not remembered: from column 8 of
    // the first line, down gives column 3 on "abc", and up again stays at 3.
    const std::string ten_three = "0123456789\nabc\n0123456789\n";
    const std::vector<std::string> ten_xy(10, "xy");
    // clang-format off
    run_cases({
        {"arrows in an empty buffer", "", 4, 20, {L, R, U, D, KEY_ENTER}, 0, 0, {}},
        {"right at a line's end wraps", "abc\ndef", 4, 20, {R, R, R, R}, 1, 0, {"abc", "def"}},
        {"right from the last line's end reaches the virtual line", "abc\ndef", 4, 20,
            {D, END, R}, 2, 0, {"abc", "def"}},
        {"right on the virtual line stays", "abc", 4, 20, {D, R, R}, 1, 0, {"abc"}},
        {"left at column 0 goes to the previous line's end", "abc\ndef", 4, 20,
            {D, L}, 0, 3, {"abc", "def"}},
        {"left at the very start stays", "abc", 4, 20, {L, U}, 0, 0, {"abc"}},
        {"down clamps the column and up keeps it", ten_three, 5, 20,
            {R, R, R, R, R, R, R, R, D, U}, 0, 3, {"0123456789", "abc", "0123456789"}},
        {"down from the last line reaches the virtual line at column 0", "ab\ncd", 4, 20,
            {D, END, D, D}, 2, 0, {"ab", "cd"}},
        {"up from the virtual line goes to the last line", "ab\ncd", 4, 20,
            {D, D, U}, 1, 0, {"ab", "cd"}},
        {"keypad enter steps right and wraps", "ab\ncd", 4, 20,
            {KEY_ENTER, KEY_ENTER, KEY_ENTER}, 1, 0, {"ab", "cd"}},
        {"home and end", "hello\nhi", 4, 20, {END, D, HOME, R}, 1, 1, {"hello", "hi"}},
        {"end on the virtual line", "hello", 4, 20, {D, END}, 1, 0, {"hello"}},
        {"page down moves a window's height", repeated_lines(10, "xy"), 3, 20,
            {R, R, PGDN}, 3, 2, ten_xy},
        {"page down stops at the virtual line", repeated_lines(10, "xy"), 3, 20,
            {PGDN, PGDN, PGDN, PGDN, PGDN}, 10, 0, ten_xy},
        {"page up stops at the first line", repeated_lines(10, "xy"), 3, 20,
            {D, D, D, D, D, PGUP, PGUP}, 0, 0, ten_xy},
        {"page keys clamp the column", "abcdef\nxx\nab\n", 2, 20,
            {END, PGDN, PGUP}, 0, 2, {"abcdef", "xx", "ab"}},
        {"page keys in a one-row window", "a\nb\nc", 1, 20, {PGDN, PGDN, PGUP}, 1, 0, {"a", "b", "c"}},
        {"ctrl+end goes to the last line's end", "abc\nhello\n", 4, 20, {CEND}, 1, 5,
            {"abc", "hello"}},
        {"ctrl+end from the virtual line", "ab\ncd", 4, 20, {D, D, CEND}, 1, 2, {"ab", "cd"}},
        {"ctrl+end in an empty buffer", "", 4, 20, {CEND}, 0, 0, {}},
        {"ctrl+home goes to the first line's start", "abc\nhello", 4, 20, {D, END, CHOME}, 0, 0,
            {"abc", "hello"}},
        {"ctrl+home from the virtual line", "ab\ncd", 4, 20, {D, D, CHOME}, 0, 0, {"ab", "cd"}},
    });
    // clang-format on
}

// Lines are never split or joined by keys here: Enter puts byte 10 into the line, delete at the
// end removes nothing, and backspace at column 0 only moves to the end of the line above. Typing
// on the virtual line is what adds a line. In normal mode 'i' switches the mode without being
// typed, so the 'y' after it is the first text.
TEST(Editor, Editing) {
    // clang-format off
    run_cases({
        {"typing in an empty buffer makes line 1", "", 4, 20, {'x'}, 0, 1, {"x"}},
        {"typing at a line's end appends", "ab", 4, 20, {END, 'c'}, 0, 3, {"abc"}},
        {"typing in the middle shifts the rest", "ac", 4, 20, {R, 'b'}, 0, 2, {"abc"}},
        {"enter, tab and return are bytes of the line", "ab", 4, 20,
            {R, 10, 9, 13}, 0, 4, {"a\n\t\rb"}},
        {"typing on the virtual line of a file", "ab\ncd", 4, 20,
            {D, D, 'x', 'y'}, 2, 2, {"ab", "cd", "xy"}},
        {"zero and high bytes are typed too", "", 4, 20,
            {0, 255, 128}, 0, 3, {std::string("\0\xff\x80", 3)}},
        {"delete removes under the cursor, repeatedly", "abcd", 4, 20, {R, DEL, DEL}, 0, 1, {"ad"}},
        {"delete at a line's end removes nothing", "ab\ncd", 4, 20, {END, DEL}, 0, 2, {"ab", "cd"}},
        {"delete on the virtual line does nothing", "ab", 4, 20, {D, DEL}, 1, 0, {"ab"}},
        {"backspace removes before the cursor", "abc", 4, 20, {END, BS}, 0, 2, {"ab"}},
        {"bytes 127 and 8 are backspace", "abcd", 4, 20, {END, 127, 8}, 0, 2, {"ab"}},
        {"backspace at column 0 only moves up", "ab\ncd", 4, 20, {D, BS}, 0, 2, {"ab", "cd"}},
        {"backspace at the very start does nothing", "ab", 4, 20, {BS, 127, 8}, 0, 0, {"ab"}},
        {"backspace on the virtual line moves to the last line's end", "ab", 4, 20,
            {D, BS}, 0, 2, {"ab"}},
        {"keys above 255 are not text", "ab", 4, 20,
            {KEY_F(1), KEY_IC, KEY_SLEFT, KEY_MOUSE, key_unbound, 0x7fffffff, -1, -2}, 0, 0, {"ab"}},
        {"normal mode ignores movement and text", "ab", 4, 20,
            {ESC, R, D, 'x', DEL, BS, 127, 'i', 'y'}, 0, 1, {"yab"}},
        {"normal mode ignores ctrl+home, ctrl+end and unbound keys", "ab\ncd", 4, 20,
            {R, ESC, CEND, CHOME, key_unbound, 'i', 'y'}, 0, 2, {"ayb", "cd"}},
    });
    // clang-format on
}

// Sideways, a cursor leaving the text area is put at its middle column, width / 2. With 5 columns,
// reaching column 5 gives left 5 - 2 = 3, so columns 3 to 7 show, and reaching column 8 gives 8 -
// 2 = 6. With 6 columns, column 6 gives 6 - 3 = 3. Going left works alike but stops at 0: column
// 17 before left 18 gives 15. Up and down, the view moves just far enough: row 5 in 3 rows gives
// top 3.
TEST(Editor, ViewFollowsTheCursor) {
    struct Case {
        const char *what;
        std::string text;
        int rows, cols;
        std::vector<int> keys;
        // The first buffer row and the first text column shown, both from 0.
        int top, left;
        std::string first_line; // afterwards; the other lines stay as they were
    };
    // Ten lines and the virtual line make 11 rows. A window grown to 8 rows therefore gets top 11
    // - 8 = 3 at most, which the case with a taller window expects even though the cursor is on
    // row 6.
    const std::string tall = repeated_lines(10, "x");
    // The first line is 20 bytes, so its end is column 20, and in 5 columns the End key gives left
    // 20 - 2 = 18. The short second line is there to pull the view back to column 0.
    const std::string wide = "0123456789abcdefghij\nxy\n";
    const std::string w = "0123456789abcdefghij";
    // The windows by their text columns: g + 5 is 5 beside the gutter of every text here.
    const int g = layout_gutter(few_lines);
    // clang-format off
    const Case cases[] = {
        {"down past the last row scrolls one row", tall, 3, g + 5, {D, D, D, D, D}, 3, 0, "x"},
        {"up past the first row scrolls back", tall, 3, g + 5,
            {PGDN, PGDN, U, U, U, U}, 2, 0, "x"},
        {"right past the edge jumps to the middle column", wide, 3, g + 5,
            {R, R, R, R, R}, 0, 3, w},
        {"inside the area the view stays", wide, 3, g + 5,
            {R, R, R, R, R, R, R, L, L, L, L}, 0, 3, w},
        {"each step past the edge jumps again", wide, 3, g + 5,
            {R, R, R, R, R, R, R, R}, 0, 6, w},
        {"an even width puts the cursor right of the middle", wide, 3, g + 6,
            {R, R, R, R, R, R}, 0, 3, w},
        {"a one-column text area jumps every column", wide, 3, g + 1, {R, R, R}, 0, 3, w},
        {"end of a wide line", wide, 3, g + 5, {END}, 0, 18, w},
        {"left past the edge jumps by half", wide, 3, g + 5, {END, L, L, L}, 0, 15, w},
        {"left near the start stops at column 0", wide, 3, g + 5,
            {R, R, R, R, R, L, L, L, L}, 0, 0, w},
        {"home comes back", wide, 3, g + 5, {END, HOME}, 0, 0, w},
        {"down to a short line jumps back", wide, 3, g + 5, {END, D}, 0, 0, w},
        {"typing past the edge", "abcd", 3, g + 5, {END, 'e', 'f', 'g'}, 0, 3, "abcdefg"},
        {"delete brings in the byte at the right edge", wide, 3, g + 5,
            {DEL, DEL, R, DEL}, 0, 0, "2456789abcdefghij"},
        {"delete on a scrolled line", wide, 3, g + 5,
            {END, L, L, L, L, L, DEL, DEL}, 0, 15, "0123456789abcdehij"},
        {"backspace scrolls left", wide, 3, g + 5,
            {END, L, L, L, L, BS}, 0, 15, "0123456789abcdeghij"},
        {"window without text columns", wide, 3, g - 1,
            {R, R, 'z'}, 0, 3, "01z23456789abcdefghij"},
        {"resize keeps the cursor visible", tall, 10, g + 15,
            {PGDN, resize_to(3, g + 15)}, 8, 0, "x"},
        {"resize narrower", wide, 3, g + 35, {END, resize_to(3, g + 5)}, 0, 18, w},
        {"resize wider keeps the first column", wide, 3, g + 5,
            {END, resize_to(3, g + 15)}, 0, 18, w},
        {"resize in normal mode", tall, 10, g + 15, {PGDN, ESC, resize_to(4, g + 15)}, 7, 0, "x"},
        {"resize to tiny sizes and back", wide, 5, g + 25,
            {END, resize_to(1, 1), resize_to(2, g + 5), resize_to(5, 3), resize_to(5, g + 25)},
            0, 20, w},
        {"a taller window shows rows above, not blanks below the end", tall, 3, g + 5,
            {PGDN, PGDN, resize_to(8, g + 5)}, 3, 0, "x"},
        {"ctrl+end scrolls to the last line", tall, 3, g + 5, {CEND}, 7, 0, "x"},
        {"ctrl+home scrolls back to the first", tall, 3, g + 5, {CEND, CHOME}, 0, 0, "x"},
        {"ctrl+end on a wide last line", "x\n" + w, 3, g + 5, {CEND}, 0, 18, "x"},
        {"ctrl+home from a scrolled wide line", w + "\n" + w, 3, g + 5, {CEND, CHOME}, 0, 0, w},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The expected lines come from the model's own reading of the text and not from the
        // editor, so a line that changes by mistake shows up as a difference.
        BufferModel loaded = model_from_text(c.text);
        Editor editor = edit(c.text, c.rows, c.cols, c.keys);
        EXPECT_EQ(editor.view.top, c.top);
        EXPECT_EQ(editor.view.left, c.left);
        // This needs a text with at least one line, which each case in the table has.
        loaded.lines[0] = c.first_line;
        EXPECT_EQ(lines_of(&editor), loaded.lines);
        editor_release(&editor);
    }
}

// Opening at a line: the cursor at the start of that line, half a window below the first line
// shown where the buffer allows; the invariants hold and the screen shows the buffer.
TEST(Editor, JumpToLine) {
    struct Case {
        const char *what;
        std::string text;
        int rows;
        uint32_t line;
        int row, top;
    };
    const std::string tall = repeated_lines(100, "a long enough line of text");
    // The top is the cursor's row less half the height, rounded down, and at least 0: row 49 gives
    // 49 - 5 = 44 in 10 rows and 49 - 4 = 45 in 9. A number past the end goes to the last real
    // line, 99, and not to the virtual one. The top is then 94, so the rows below the text stay
    // blank.
    const Case cases[] = {
        {"an even height", tall, 10, 50, 49, 44},
        {"an odd height", tall, 9, 50, 49, 45},
        {"one row", tall, 1, 50, 49, 49},
        {"near the top", tall, 10, 4, 3, 0},
        {"the first line", tall, 10, 1, 0, 0},
        {"past the last line", tall, 10, 1000, 99, 94},
        {"the largest line number", tall, 10, 2147483647, 99, 94},
        {"an empty buffer", "", 10, 5, 0, 0},
        {"only empty lines", "\n\n\n", 10, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScreenFixture screen = open_screen(c.rows, 20);
        ASSERT_NE(screen.screen, nullptr);
        Editor editor = load_editor(c.text);
        editor.cursor_col = 3; // somewhere else first: the jump puts it at column 0
        jump_to_line(&editor, c.line);
        // The centring reads where the cursor is, so it has to follow the jump; done before, it
        // would centre the old place.
        view_centre(&editor.view, cursor_target(&editor));
        render(&editor);
        EXPECT_EQ(editor.cursor_row, c.row);
        EXPECT_EQ(editor.cursor_col, 0);
        EXPECT_EQ(editor.view.top, c.top);
        EXPECT_EQ(editor.view.left, 0);
        const char *broken = editor_check(&editor);
        EXPECT_EQ(broken != nullptr ? broken : screen_check(&editor), "");
        close_screen(&screen);
        editor_release(&editor);
    }
}

// The rows and the cursor as the terminal shows them, spelled out for a few edits.
TEST(Editor, ScreenAfterKeys) {
    // Sideways jumps decide what the wide cases show. In "0123456789" End puts the cursor at 10
    // and left at 8, so "89" shows. Two backspaces bring the cursor to 8, still inside, and the
    // row is empty. The third brings it to 7, left becomes 5, and "56" shows with the cursor at
    // column 2.
    struct Case {
        std::string text;
        std::vector<int> keys;
        std::vector<LineRow> screen; // 2 rows, 5 text columns beside the gutter
        int cursor_row, cursor_col;  // the cursor's row, and its column in the text shown
    };
    // A row below the last line: number 0 stands for no line number.
    const LineRow blank = {0, ""};
    // clang-format off
    const Case cases[] = {
        {"", {}, {blank, blank}, 0, 0},
        {"", {'x'}, {{1, "x"}, blank}, 0, 1},
        {"ac", {R, 'b'}, {{1, "abc"}, blank}, 0, 2},
        {"ab", {R, 9}, {{1, "aIb"}, blank}, 0, 2},
        {"ab", {D, 'x'}, {{1, "ab"}, {2, "x"}}, 1, 1},
        {"abc\nd", {R, DEL}, {{1, "ac"}, {2, "d"}}, 0, 1},
        {"abc\nd", {D, BS}, {{1, "abc"}, {2, "d"}}, 0, 3},
        {"0123456789", {DEL}, {{1, "123456789"}, blank}, 0, 0},
        {"0123456789", {END}, {{1, "89"}, blank}, 0, 2},
        {"0123456789", {END, BS, BS}, {{1, ""}, blank}, 0, 0},
        {"0123456789", {END, BS, BS, BS}, {{1, "56"}, blank}, 0, 2},
        {"a\nb\nc\nd\n", {D, D}, {{2, "b"}, {3, "c"}}, 1, 0},
        {"a\nb\nc\nd\n", {PGDN, PGDN, PGUP}, {{3, "c"}, {4, "d"}}, 0, 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        // PrintToString escapes the newlines, so that the text stays on one line of the failure
        // message.
        SCOPED_TRACE(testing::PrintToString(c.text) + ", " + std::to_string(c.keys.size()) +
                     " keys");
        // The gutter is added to the 5 text columns, so the expected rows hold whatever width the
        // layout gives it.
        const int cols = layout_gutter(few_lines) + 5;
        ScreenFixture screen = open_screen(2, cols);
        ASSERT_NE(screen.screen, nullptr);
        Trace trace = open_trace();
        Editor editor = load_editor(c.text);
        editor.insert_mode = true;
        EXPECT_EQ(press(&editor, c.keys), "");
        // The expected gutter follows the number of lines after the keys, since typing on the
        // virtual line may have added one.
        const std::vector<std::string> expected = layout_rows(editor.line_count, c.screen, cols);
        EXPECT_EQ(screen_row_text(0), expected[0]);
        EXPECT_EQ(screen_row_text(1), expected[1]);
        EXPECT_EQ(screen_cursor(), layout_cursor(editor.line_count, c.cursor_row, c.cursor_col));
        close_trace(&trace);
        editor_release(&editor);
        close_screen(&screen);
    }
}

TEST(Editor, ModeKeys) {
    // Of these keys only 'q' in normal mode makes handle_key return false; in insert mode the same
    // key is text and the editor stays open.
    struct Case {
        bool insert_mode;
        int code;
        bool stays; // what handle_key gives
        bool insert_mode_after;
        std::string line;
    };
    const Case cases[] = {
        {false, 'q', false, false, "ab"}, {false, 'i', true, true, "ab"},
        {false, ESC, true, false, "ab"},  {false, 'x', true, false, "ab"},
        {true, ESC, true, false, "ab"},   {true, 'q', true, true, "qab"},
        {true, 'i', true, true, "iab"},
    };
    ScreenFixture screen = open_screen(4, 20);
    ASSERT_NE(screen.screen, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.insert_mode ? "insert" : "normal") + " mode, key " +
                     std::to_string(c.code));
        // The screen is shared but each case gets a fresh editor, so neither a mode nor a typed
        // byte carries over to the next.
        Editor editor = load_editor("ab");
        editor.insert_mode = c.insert_mode;
        EXPECT_EQ(handle_key(&editor, c.code), c.stays);
        EXPECT_EQ(editor.insert_mode, c.insert_mode_after);
        EXPECT_EQ(lines_of(&editor), std::vector<std::string>{c.line});
        render(&editor);
        EXPECT_EQ(screen_check(&editor), "");
        editor_release(&editor);
    }
    close_screen(&screen);
}

TEST(Editor, NewLineTrace) {
    // Each new line writes one block with the size of every line, the new one last and still
    // empty: adding to "ab" and "cde" gives 2, 3 and 0. A block ends in "ok!" without a newline,
    // so two of them run together. Edits inside existing lines write nothing, as the last case
    // shows.
    struct Case {
        std::string text;
        std::vector<int> keys;
        std::string trace;
    };
    // clang-format off
    const Case cases[] = {
        {"", {'x'}, "buffer full\nsize: 0\nok!"},
        {"", {'x', 'y', L, DEL}, "buffer full\nsize: 0\nok!"},
        {"ab\ncde", {D, D, 'x'}, "buffer full\nsize: 2\nsize: 3\nsize: 0\nok!"},
        {"", {'x', R, 'y'}, "buffer full\nsize: 0\nok!buffer full\nsize: 1\nsize: 0\nok!"},
        {"ab", {'x', END, DEL, D, DEL, BS}, ""},
    };
    // clang-format on
    ScreenFixture screen = open_screen(4, 20);
    ASSERT_NE(screen.screen, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + ", " + std::to_string(c.keys.size()) +
                     " keys");
        Trace trace = open_trace();
        Editor editor = load_editor(c.text);
        editor.insert_mode = true;
        EXPECT_EQ(press(&editor, c.keys), "");
        // Closing the trace is what gives its text, so this can come only after all the keys are
        // pressed.
        EXPECT_EQ(close_trace(&trace), c.trace);
        editor_release(&editor);
        // The screen outlives the case, so its cells are blanked before another editor draws on
        // it.
        werase(stdscr);
    }
    close_screen(&screen);
}

// When the trace lands on the editor's own terminal, the whole screen is painted again.
TEST(Editor, TraceOnTheScreenRepaints) {
    ScreenFixture screen = open_screen(4, 20);
    ASSERT_NE(screen.screen, nullptr);
    // The same keys run with the stream marked as elsewhere and then as the screen, so the mark
    // alone accounts for the difference in the result.
    for (bool is_screen : {false, true}) {
        Editor editor = load_editor("ab");
        editor.insert_mode = true;
        FILE *scratch = tmpfile();
        set_trace_stream(scratch, is_screen);
        // A refresh carries out any full repaint still pending, from opening the screen or from
        // the round before. Without it the flag could already be set, and the check after the keys
        // would prove nothing.
        wrefresh(stdscr);
        EXPECT_FALSE(is_cleared(curscr));
        // Down leaves the only line for the virtual one, and the 'x' makes a new line there, which
        // is what writes to the trace.
        EXPECT_EQ(press(&editor, {D, 'x'}), "");
        EXPECT_EQ(is_cleared(curscr), is_screen);
        // The stream is detached before it is closed, so the editor is not left with a closed
        // file.
        set_trace_stream(nullptr, false);
        fclose(scratch);
        editor_release(&editor);
    }
    close_screen(&screen);
}

TEST(Editor, GutterWidensAtLine10000) {
    Trace trace = open_trace();
    ScreenFixture screen = open_screen(3, 12);
    ASSERT_NE(screen.screen, nullptr);
    Editor editor = load_editor(repeated_lines(9999, "abcdefghij"));
    editor.insert_mode = true;
    EXPECT_EQ(editor.view.gutter, layout_gutter(9999));
    EXPECT_EQ(press(&editor, {CEND, R, 'y'}), "");
    EXPECT_EQ(editor.view.gutter, layout_gutter(10000));
    EXPECT_EQ(editor.line_count, 10000u);
    EXPECT_EQ(screen_row_text(0), layout_row(10000, {9998, "abcdefghij"}, 12));
    EXPECT_EQ(screen_row_text(2), layout_row(10000, {10000, "y"}, 12));
    // Back at the top every row keeps the wider gutter.
    EXPECT_EQ(press(&editor, {CHOME}), "");
    EXPECT_EQ(screen_row_text(0), layout_row(10000, {1, "abcdefghij"}, 12));
    editor_release(&editor);
    close_screen(&screen);
    close_trace(&trace);
}

namespace {

// All that a burst may change: the buffer, the cursor, the view, every cell of the screen, the
// screen cursor and the new-line trace.
struct Outcome {
    // Copies and plain numbers only, so an outcome can be compared after its editor and screen are
    // gone.
    std::vector<std::string> lines;
    int32_t row, col, top, left, gutter;
    std::vector<chtype> cells;
    ScreenPlace screen_cursor;
    std::string trace;
};

// Loads the text, presses the keys in insert mode, then puts the burst in at the cursor, as
// one run (handle_run) or one addchar per byte each followed by the view, then renders.
Outcome after_burst(const std::string &text, int rows, int cols, const std::vector<int> &keys,
                    const std::string &burst, bool at_once) {
    // Zeroed, so that a run without a screen still returns defined values.
    Outcome outcome{};
    ScreenFixture screen = open_screen(rows, cols);
    if (screen.screen == nullptr) {
        ADD_FAILURE() << "no screen";
        return outcome;
    }
    Editor editor = load_editor(text);
    editor.insert_mode = true;
    EXPECT_EQ(press(&editor, keys), "");
    // Opened after the keys, so that the text collected comes from the burst alone.
    Trace trace = open_trace();
    if (at_once) {
        handle_run(&editor, burst.data(), static_cast<uint32_t>(burst.size()));
    } else {
        // The view follows after each byte because its jumps depend on the path. With 5 text
        // columns and the cursor at 3, 237 bytes bring it to 240; the jumps come at columns 5, 8
        // and so on up to 239, leaving left at 237. A single jump at the end would give 240 - 2 =
        // 238, so handle_run has to reproduce the steps.
        for (char c : burst) { // as typed keys, but each byte text (Escape and DEL too)
            addchar(&editor, c);
            view_follow_step(&editor.view, cursor_target(&editor));
        }
    }
    // The trace is collected before the render, so drawing cannot add to it.
    outcome.trace = close_trace(&trace);
    render(&editor);
    const char *broken = editor_check(&editor);
    EXPECT_EQ(broken != nullptr ? broken : screen_check(&editor), "");
    outcome.lines = lines_of(&editor);
    outcome.row = editor.cursor_row;
    outcome.col = editor.cursor_col;
    outcome.top = editor.view.top;
    outcome.left = editor.view.left;
    outcome.gutter = editor.view.gutter;
    // Cells and screen cursor are read while the screen is still open and after the render, which
    // both ways of inserting share.
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            outcome.cells.push_back(screen_cell(r, c) & (A_CHARTEXT | A_ATTRIBUTES));
    outcome.screen_cursor = screen_cursor();
    editor_release(&editor);
    close_screen(&screen);
    return outcome;
}

// The string holds a zero byte, so it must be passed with its size. It also holds 27 and 127,
// which as keys would leave insert mode and delete; in a burst they are plain text.
std::string every_byte() {
    std::string bytes;
    for (int b = 0; b < 256; b++)
        bytes += static_cast<char>(b);
    return bytes;
}

} // namespace

TEST(Editor, InsertBytesIsTypingEachByte) {
    // Each case runs twice from the same start, once byte by byte and once as a run, and the typed
    // outcome is the reference. Apart from the gutter, no expected values are written down.
    struct Case {
        const char *what;
        std::string text;
        int rows, cols;
        std::vector<int> keys;
        std::string burst;
        // Afterwards: a case named for a wider gutter reaches it.
        int32_t gutter = layout_gutter(few_lines);
    };
    // The windows by their text columns: g + 5 is 5 beside the gutter of the shorter texts.
    const int g = layout_gutter(few_lines);
    const std::string tall = repeated_lines(10, "abcdefghijklmnopqrstuvwxyz");
    // Long enough for dozens of sideways jumps in the narrow windows.
    const std::string long_burst(237, 'z');
    // clang-format off
    const Case cases[] = {
        {"nothing on the virtual line makes no line", "", 4, g + 15, {}, ""},
        {"nothing inside a line", "abc", 4, g + 15, {R}, ""},
        {"into an empty buffer: one new line", "", 4, g + 15, {}, "hello"},
        {"on the virtual line of a file", "ab\ncd", 4, g + 15, {D, D}, "xyz"},
        {"into the middle of a line", "abcdef", 4, g + 15, {R, R}, "XYZ"},
        {"one byte in the middle", "abcdef", 4, g + 15, {R, R}, "X"},
        {"one byte at the right edge", "abcdefghij", 3, g + 5, {R, R, R, R}, "X"},
        {"past the edge: several jumps", "abc", 3, g + 5, {END}, long_burst},
        {"into the middle past the edge", "0123456789", 3, g + 5, {R, R, R}, long_burst},
        {"an even text width", "abc", 3, g + 6, {END}, long_burst},
        {"a one-column text area", "abc", 3, g + 1, {END}, "123456789"},
        {"no text columns", "abc", 3, g - 1, {R}, "123456789"},
        {"a one-row window", "abc\ndef", 1, g + 5, {D, END}, long_burst},
        {"a scrolled line", tall, 3, g + 5, {PGDN, END, L, L}, long_burst},
        {"a line scrolled sideways, inside the area", tall, 3, g + 5, {END, L}, "xy"},
        {"every byte value", "<>", 4, g + 25, {R}, every_byte()},
        {"the virtual line after a wide line", "abcdefghijklmnop", 3, g + 5, {END, R}, long_burst},
        {"the gutter widens at line 10000", repeated_lines(9999, "abcdefghij"), 3, 12,
            {CEND, R}, "yyyyyyyyyy", layout_gutter(10000)},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome typed = after_burst(c.text, c.rows, c.cols, c.keys, c.burst, false);
        Outcome burst = after_burst(c.text, c.rows, c.cols, c.keys, c.burst, true);
        EXPECT_EQ(burst.lines, typed.lines);
        EXPECT_EQ(burst.row, typed.row);
        EXPECT_EQ(burst.col, typed.col);
        EXPECT_EQ(burst.top, typed.top);
        EXPECT_EQ(burst.left, typed.left);
        EXPECT_EQ(burst.gutter, typed.gutter);
        EXPECT_EQ(burst.cells, typed.cells);
        EXPECT_EQ(burst.screen_cursor, typed.screen_cursor);
        EXPECT_EQ(burst.trace, typed.trace);
        // Comparing the two runs would also pass if neither had widened the gutter, so the width
        // itself is checked against the case.
        EXPECT_EQ(burst.gutter, c.gutter);
    }
}

// A line at the largest length takes no more bytes, alone or in a burst, and nothing else
// changes. The line's storage is a stand-in: a refusal reads only what the window shows.
TEST(Editor, ALineAtItsLargestRefusesTypedBytes) {
    ScreenFixture screen = open_screen(3, 20);
    ASSERT_NE(screen.screen, nullptr);
    Editor editor = load_editor("abc\n");
    editor.insert_mode = true;
    // The line will claim far more bytes than these 64, which works because the window is 20
    // columns wide and the view stays at column 0. Moving to the line's end, or an insertion that
    // went ahead, would reach past the array.
    static char stand_in[64];
    memset(stand_in, 'a', sizeof stand_in);
    // The loaded line is kept aside and put back before the release, so that editor_release gets
    // the loader's storage and not the static array.
    DynStr own = editor.lines[0];
    editor.lines[0] = DynStr{str_max_length, str_max_length, stand_in};
    render(&editor);
    // One step right puts the cursor inside the line, so an accepted byte would show in the
    // cursor's column as well as in the length.
    EXPECT_EQ(press(&editor, {R}), "");
    insert_bytes(&editor, "xyz", 3);
    addchar(&editor, 'x');
    EXPECT_EQ(editor.lines[0].length, str_max_length);
    // The same pointer shows that the refusal comes before any move to larger storage.
    EXPECT_EQ(editor.lines[0].storage, stand_in);
    EXPECT_EQ(editor.cursor_col, 1);
    EXPECT_EQ(editor.view.left, 0);
    EXPECT_EQ(editor_check(&editor), nullptr);
    render(&editor);
    EXPECT_EQ(screen_check(&editor), "");
    editor.lines[0] = own;
    editor_release(&editor);
    close_screen(&screen);
}

// A second row for a code would never be reached: find_key takes the first. A row is found in
// each mode where it has an action, and only there.
TEST(Editor, KeyTablesHaveOneRowPerCode) {
    for (size_t i = 0; i < key_table.count; i++) {
        const KeyRow &row = key_table.rows[i];
        SCOPED_TRACE(row.name != nullptr ? row.name : "(no name)");
        EXPECT_NE(row.name, nullptr);
        // Comparing each row with those before it covers every pair once.
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(key_table.rows[j].code, row.code) << "a second row for the code";
        // The expected value is the address of this very row, so an earlier row with the same code
        // would fail here too. A row without an action in the mode must not be found in that mode.
        for (const KeyMode *mode : {&normal_mode_keys, &insert_mode_keys})
            EXPECT_EQ(find_key(&key_table, mode, row.code),
                      key_action(&row, mode) != nullptr ? &row : nullptr);
    }
    for (const KeyMode *mode : {&normal_mode_keys, &insert_mode_keys}) {
        // Two codes without a row: the lookup gives null, and the mode's own unbound action, which
        // must exist, is there for such keys.
        EXPECT_EQ(find_key(&key_table, mode, KEY_F(5)), nullptr);
        EXPECT_EQ(find_key(&key_table, mode, KEY_SLEFT), nullptr);
        EXPECT_NE(mode->unbound, nullptr);
    }
}

// A debug build checks the invariant after every key, run and paste, and ends with the
// broken one's message; the whole table up to 100,000 lines, and at exit.
TEST(EditorDeathTest, ABrokenInvariantEndsADebugBuildWithItsMessage) {
#ifdef NDEBUG
    // The skip returns from the test, so nothing below runs in a release build, where no check
    // would end the process.
    GTEST_SKIP() << "release builds check nothing";
#endif
    ScreenFixture screen = open_screen(4, 20);
    ASSERT_NE(screen.screen, nullptr);
    Editor editor = load_editor("ab\ncd\n");
    editor.insert_mode = true;
    editor.cursor_col = 7; // past the end of its line
    // A death test runs its statement in a child process. The parent's editor is untouched and
    // still broken, which lets the next two lines use it again. The run and the paste are empty,
    // so the check happens even when nothing is inserted.
    EXPECT_DEATH(handle_key(&editor, KEY_F(5)), "broken invariant: cursor column out of range");
    EXPECT_DEATH(handle_run(&editor, "", 0), "broken invariant: cursor column out of range");
    EXPECT_DEATH(handle_paste(&editor, "", 0), "broken invariant: cursor column out of range");
    editor.cursor_col = 0;
    handle_key(&editor, KEY_F(5)); // whole again: nothing happens
    editor.lines[1].length = editor.lines[1].capacity + 1;
    EXPECT_DEATH(handle_key(&editor, KEY_F(5)), "broken invariant: line longer than its storage");
    editor.lines[1].length = 2;
    editor_release(&editor);
    // The whole line table is scanned after a key only up to 100,000 lines; past that only
    // the cursor's line, and the whole table at exit.
    for (int lines : {100000, 100001}) {
        // The two sizes stand on either side of the limit: at 100,000 lines the key finds the
        // broken last line, while at 100,001 it passes unnoticed and the child gets as far as
        // exit(0).
        SCOPED_TRACE(std::to_string(lines) + " lines");
        Editor editor = load_editor(repeated_lines(lines, "x"));
        ASSERT_EQ(editor.line_count, static_cast<uint32_t>(lines));
        DynStr *last = &editor.lines[lines - 1];
        last->length = last->capacity + 1; // far from the cursor
        if (lines <= 100000)
            EXPECT_DEATH(handle_key(&editor, KEY_F(5)), "line longer than its storage");
        else
            EXPECT_EXIT((handle_key(&editor, KEY_F(5)), exit(0)), testing::ExitedWithCode(0), "");
        // With true the whole table is scanned whatever its size, so both rounds must end here
        // with the message.
        EXPECT_DEATH(editor_assert(&editor, true), "line longer than its storage");
        // A length equal to the capacity is the largest the invariant allows, so the editor is
        // whole again before its release.
        last->length = last->capacity;
        editor_release(&editor);
    }
    close_screen(&screen);
}
