// End-to-end cases of moving and editing: every key of the insert-mode table, the view that
// follows the cursor, resizes, the gutter growing, and the new-line trace.
// SPDX-License-Identifier: MIT
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <initializer_list>

namespace {

// Drives the editor through a pseudo-terminal and compares the drawn rows and the cursor with
// expected ones. The two case tables hold one short session an entry and share a single test body,
// which hands each entry to run_screen_case. The tests after them need several checks in one
// session, so they share Running: start_on launches the editor and waits until it is ready,
// expect_after checks a screen, and finish ends the session and removes its directory. Expected
// views are worked out by the small functions and constants at the top, which the tables copy and
// which therefore have to be defined before them.
std::vector<std::string> repeat(int count, const std::string &key) {
    // The cast would turn a negative count into a huge size, so counts have to be zero or more;
    // zero gives an empty list.
    return std::vector<std::string>(static_cast<size_t>(count), key);
}

// Appends the lists in the order given, so that keys or rows written out by hand can be mixed with
// generated ones: join({{"i"}, repeat(12, "down")}) gives 13 keys. Empty parts add nothing.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string> &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::string three = "abc\ndefgh\nij\n";
const std::vector<std::string> three_rows = {gutter_row(1, "abc"), gutter_row(2, "defgh"),
                                             gutter_row(3, "ij")};
const std::string thirty = numbered_lines(30, "l");
// The first line is far wider than the 25 text columns of a 30-column window, while the second has
// only 5 bytes. Once the view has moved sideways past column 5, row 2 shows nothing but its
// number.
const std::string wide = alphabet_line(60) + "\nshort\n";

// Line 1 of eight bytes, then lines whose text is their own number, then a short line 11.
std::string long_then_numbers() {
    // End on this line puts the cursor on column 8, further right than any later line reaches.
    std::string text = "abcdefgh\n";
    for (int n = 2; n <= 10; n++)
        text += std::to_string(n) + "\n";
    // Two bytes, so a cursor arriving from column 8 has to be clamped to column 2.
    return text + "ab\n";
}

// The first shown column once the cursor, stepping right one column at a time, left a text
// area `width` wide at its edge: the view jumps to put it on the middle column.
int edge_jump_left(int width) {
    // The cursor leaves the area at column `width` and the view puts it on column width / 2. For
    // 25 text columns that is 25 - 12 = 13, so after 27 typed columns the cursor stands at 27 - 13
    // = 14.
    return width - width / 2;
}

// The first shown column after the cursor stepped left from the end of a line of `length`
// bytes to column `col`, in a text area `width` wide: at the end it stands on the middle
// column, and each step out of the area puts it on the middle column again.
int left_after_steps_left(int length, int col, int width) {
    // The first column shown right after End: for 100 bytes and 25 text columns, 100 - 12 = 88.
    // This holds for lines long enough for End to scroll the view.
    int left = length - width / 2;
    // Replays one column at a time because each jump depends on where the last one left the view.
    // With 100, 40 and 25 the view goes from 88 to 75 at column 87, then to 62, 49 and 36 at
    // columns 74, 61 and 48. Column 40 is still inside that last view, so 36 is the result. The
    // clamp to 0 keeps the view from starting left of the line.
    for (int c = length; c >= col; c--)
        if (c < left)
            left = std::max(0, c - width / 2);
    return left;
}

// A line of 100 bytes after End and 60 steps left, in a window of 30 columns.
const int wide_left = left_after_steps_left(100, 40, text_columns(30));

} // namespace

// Has no state of its own; it exists so that the Movement and Edits tables can both be run through
// the one test body below.
class Editing : public testing::TestWithParam<ScreenCase> {};

// All checking is in run_screen_case, so a new case needs only a table entry. Fields an entry
// leaves out keep the defaults of ScreenCase.
TEST_P(Editing, ShowsTheBufferAndCursor) {
    run_screen_case(GetParam());
}

const ScreenCase movement_cases[] = {
    {.name = "CursorKeysDoNothingInNormalMode",
     .content = three,
     .keys = {"down", "right", "end", "npage", "dc", "backspace", "kpenter", "i", "Z"},
     .rows = {gutter_row(1, "Zabc"), gutter_row(2, "defgh"), gutter_row(3, "ij")},
     .cursor = cursor_at(0, 1)},
    {.name = "DownKeepsTheColumn",
     .content = three,
     .keys = {"i", "right", "down"},
     .rows = three_rows,
     .cursor = cursor_at(1, 1)},
    {.name = "DownClampsToAShorterLine",
     .content = "abcdef\nxy\n",
     .keys = {"i", "end", "down"},
     .rows = {gutter_row(1, "abcdef"), gutter_row(2, "xy")},
     .cursor = cursor_at(1, 2)},
    {.name = "ClampedColumnStaysGoingBackUp",
     .content = "abcdef\nxy\n",
     .keys = {"i", "end", "down", "up"},
     .rows = {gutter_row(1, "abcdef"), gutter_row(2, "xy")},
     .cursor = cursor_at(0, 2)},
    {.name = "RightAtLineEndWrapsToTheNextLine",
     .content = "ab\ncd\n",
     .keys = {"i", "right", "right", "right"},
     .rows = {gutter_row(1, "ab"), gutter_row(2, "cd")},
     .cursor = cursor_at(1, 0)},
    {.name = "RightReachesTheVirtualLineAndStops",
     .content = "ab\n",
     .keys = {"i", "right", "right", "right", "right"},
     .rows = {gutter_row(1, "ab")},
     .cursor = cursor_at(1, 0)},
    {.name = "LeftAtLineStartWrapsToThePreviousEnd",
     .content = "ab\ncd\n",
     .keys = {"i", "down", "left"},
     .rows = {gutter_row(1, "ab"), gutter_row(2, "cd")},
     .cursor = cursor_at(0, 2)},
    {.name = "LeftAtTheStartDoesNothing",
     .content = three,
     .keys = {"i", "left"},
     .rows = three_rows,
     .cursor = cursor_at(0, 0)},
    {.name = "UpAtTheFirstRowDoesNothing",
     .content = three,
     .keys = {"i", "right", "up"},
     .rows = three_rows,
     .cursor = cursor_at(0, 1)},
    {.name = "DownStopsAtTheVirtualLine",
     .content = "ab\ncd\n",
     .keys = {"i", "right", "down", "down", "down"},
     .rows = {gutter_row(1, "ab"), gutter_row(2, "cd")},
     .cursor = cursor_at(2, 0)},
    {.name = "UpFromTheVirtualLineGoesToColumn0",
     .content = "ab\ncd\n",
     .keys = {"i", "end", "down", "down", "up"},
     .rows = {gutter_row(1, "ab"), gutter_row(2, "cd")},
     .cursor = cursor_at(1, 0)},
    {.name = "ArrowsInAnEmptyBufferStay",
     .content = "",
     .keys = {"i", "up", "down", "left", "right", "home", "end", "npage", "ppage"},
     .rows = {},
     .cursor = cursor_at(0, 0)},
    {.name = "KeypadEnterStepsRight",
     .content = "ab\ncd\n",
     .keys = {"i", "kpenter", "kpenter", "kpenter"},
     .rows = {gutter_row(1, "ab"), gutter_row(2, "cd")},
     .cursor = cursor_at(1, 0)},
    {.name = "EndGoesToTheLineEnd",
     .content = three,
     .keys = {"i", "down", "end"},
     .rows = three_rows,
     .cursor = cursor_at(1, 5)},
    {.name = "HomeGoesToTheLineStart",
     .content = three,
     .keys = {"i", "down", "end", "home"},
     .rows = three_rows,
     .cursor = cursor_at(1, 0)},
    {.name = "PageDownMovesAWindowAndScrolls",
     .content = thirty,
     .keys = {"i", "npage"},
     .rows = numbered_rows(2, 10, "l"),
     .cursor = cursor_at(9, 0)},
    {.name = "PageDownStopsAtTheVirtualLine",
     .content = thirty,
     .keys = {"i", "npage", "npage", "npage", "npage"},
     .rows = numbered_rows(22, 9, "l"),
     .cursor = cursor_at(9, 0)},
    {.name = "PageUpStopsAtTheFirstLine",
     .content = thirty,
     .keys = {"i", "down", "down", "ppage"},
     .rows = numbered_rows(1, 10, "l"),
     .cursor = cursor_at(0, 0)},
    {.name = "PageUpScrollsBack",
     .content = thirty,
     .keys = {"i", "npage", "npage", "ppage"},
     .rows = numbered_rows(11, 10, "l"),
     .cursor = cursor_at(0, 0)},
    {.name = "PageDownClampsTheColumn",
     .content = long_then_numbers(),
     .keys = {"i", "end", "npage"},
     .rows = join({numbered_rows(2, 9, ""), {gutter_row(11, "ab")}}),
     .cursor = cursor_at(9, 2)},
    {.name = "ViewFollowsTheCursorDown",
     .content = thirty,
     .keys = join({{"i"}, repeat(12, "down")}),
     .rows = numbered_rows(4, 10, "l"),
     .cursor = cursor_at(9, 0)},
    {.name = "ViewFollowsTheCursorBackUp",
     .content = thirty,
     .keys = join({{"i"}, repeat(12, "down"), repeat(10, "up")}),
     .rows = numbered_rows(3, 10, "l"),
     .cursor = cursor_at(0, 0)},
    // A scroll by a line and a change in one frame: in the row that came in, and elsewhere.
    {.name = "AScrollAndATypedByteInTheRowThatCameIn",
     .content = thirty,
     .keys = join({{"i"}, repeat(10, "down"), {"Z"}}),
     .rows = join({numbered_rows(2, 9, "l"), {gutter_row(11, "Zl11")}}),
     .cursor = cursor_at(9, 1)},
    {.name = "AScrollAndATypedByteInARowThatStayed",
     .content = thirty,
     .keys = join({{"i"}, repeat(10, "down"), {"up", "Z"}}),
     .rows = join({numbered_rows(2, 8, "l"), {gutter_row(10, "Zl10"), gutter_row(11, "l11")}}),
     .cursor = cursor_at(8, 1)},
    {.name = "ViewFollowsTheCursorRight",
     .content = wide,
     .keys = {"i", "end"},
     .rows = {line_start(1) + alphabet_line(60).substr(60 - text_columns(30) / 2),
              gutter_row(2, "")},
     .cursor = cursor_at(0, text_columns(30) / 2),
     .window_cols = 30},
    {.name = "ViewFollowsTheCursorBackLeft",
     .content = wide,
     .keys = {"i", "end", "home"},
     .rows = {line_start(1) + alphabet_line(text_columns(30)), gutter_row(2, "short")},
     .cursor = cursor_at(0, 0),
     .window_cols = 30},
    {.name = "ViewFollowsAColumnClampedByDown",
     .content = wide,
     .keys = {"i", "end", "down"},
     .rows = {line_start(1) + alphabet_line(text_columns(30)), gutter_row(2, "short")},
     .cursor = cursor_at(1, 5),
     .window_cols = 30},
    {.name = "TypingPastTheRightEdgeScrolls",
     .content = "ab\ncd\n",
     .keys = join({{"i", "end"}, repeat(25, "x")}),
     .rows = {line_start(1) + std::string(27 - edge_jump_left(text_columns(30)), 'x'),
              gutter_row(2, "")},
     .cursor = cursor_at(0, 27 - edge_jump_left(text_columns(30))),
     .window_cols = 30},
};

// GoogleTest builds the full test name from this string, so case names must be unique within the
// table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Movement, Editing, testing::ValuesIn(movement_cases),
                         [](const auto &info) { return std::string(info.param.name); });

const ScreenCase edit_cases[] = {
    {.name = "TypingInTheMiddleShiftsTheRest",
     .content = three,
     .keys = {"i", "right", "X"},
     .rows = {gutter_row(1, "aXbc"), gutter_row(2, "defgh"), gutter_row(3, "ij")},
     .cursor = cursor_at(0, 2)},
    {.name = "TypingAtTheEndAppends",
     .content = three,
     .keys = {"i", "down", "end", "X", "Y"},
     .rows = {gutter_row(1, "abc"), gutter_row(2, "defghXY"), gutter_row(3, "ij")},
     .cursor = cursor_at(1, 7)},
    // The terminal sends a carriage return for Enter; the terminal library hands it over as a
    // newline, and that byte goes into the line like any other.
    {.name = "TabAndEnterInsertTheirBytes",
     .content = three,
     .keys = {"i", "tab", "enter"},
     .rows = {gutter_row(1, "IJabc"), gutter_row(2, "defgh"), gutter_row(3, "ij")},
     .cursor = cursor_at(0, 2),
     .reverse = {reverse_row("rr"), "", ""}},
    {.name = "KeysBeyondBytesAreIgnored",
     .content = three,
     .keys = {"i", "f1", "f5", "f12", "ic"},
     .rows = three_rows,
     .cursor = cursor_at(0, 0)},
    {.name = "DeleteRemovesTheByteUnderTheCursor",
     .content = three,
     .keys = {"i", "dc"},
     .rows = {gutter_row(1, "bc"), gutter_row(2, "defgh"), gutter_row(3, "ij")},
     .cursor = cursor_at(0, 0)},
    {.name = "RepeatedDeleteRemovesToTheRight",
     .content = three,
     .keys = {"i", "down", "right", "dc", "dc", "dc"},
     .rows = {gutter_row(1, "abc"), gutter_row(2, "dh"), gutter_row(3, "ij")},
     .cursor = cursor_at(1, 1)},
    {.name = "DeleteAtLineEndRemovesNothing",
     .content = three,
     .keys = {"i", "end", "dc", "dc"},
     .rows = three_rows,
     .cursor = cursor_at(0, 3)},
    {.name = "DeleteOnTheVirtualLineRemovesNothing",
     .content = "ab\n",
     .keys = {"i", "down", "dc"},
     .rows = {gutter_row(1, "ab")},
     .cursor = cursor_at(1, 0)},
    {.name = "BackspaceRemovesTheByteBefore",
     .content = three,
     .keys = {"i", "right", "right", "backspace"},
     .rows = {gutter_row(1, "ac"), gutter_row(2, "defgh"), gutter_row(3, "ij")},
     .cursor = cursor_at(0, 1)},
    {.name = "BackspaceByte8RemovesTheByteBefore",
     .content = three,
     .keys = {"i", "right", "^H"},
     .rows = {gutter_row(1, "bc"), gutter_row(2, "defgh"), gutter_row(3, "ij")},
     .cursor = cursor_at(0, 0)},
    {.name = "BackspaceAtTheStartDoesNothing",
     .content = three,
     .keys = {"i", "backspace", "^H"},
     .rows = three_rows,
     .cursor = cursor_at(0, 0)},
    {.name = "BackspaceAtLineStartOnlyMovesUp",
     .content = three,
     .keys = {"i", "down", "backspace"},
     .rows = three_rows,
     .cursor = cursor_at(0, 3)},
    {.name = "DeleteInAWideRowBringsInTheRightEdge",
     .content = alphabet_line(40) + "\n",
     .keys = {"i", "dc"},
     .rows = {line_start(1) + alphabet_line(40).substr(1, text_columns(30))},
     .cursor = cursor_at(0, 0),
     .window_cols = 30},
    {.name = "BackspaceInAScrolledWideRowBringsInTheRightEdge",
     .content = alphabet_line(100) + "\n",
     .keys = join({{"i", "end"}, repeat(60, "left"), {"right", "right", "backspace"}}),
     .rows = {line_start(1) + alphabet_line(100).substr(wide_left, 41 - wide_left) +
              alphabet_line(100).substr(42, text_columns(30) - (41 - wide_left))},
     .cursor = cursor_at(0, 41 - wide_left),
     .window_cols = 30},
    {.name = "InsertInAWideRowPushesTheEdgeOut",
     .content = alphabet_line(40) + "\n",
     .keys = {"i", "X"},
     .rows = {gutter_row(1, "X") + alphabet_line(text_columns(30) - 1)},
     .cursor = cursor_at(0, 1),
     .window_cols = 30},
    {.name = "DeleteInTheBottomRowBringsInTheLastCell",
     .content = numbered_lines(5, alphabet_line(30)),
     .keys = {"i", "down", "down", "down", "down", "dc"},
     .rows = {line_start(1) + alphabet_line(text_columns(20)),
              line_start(2) + alphabet_line(text_columns(20)),
              line_start(3) + alphabet_line(text_columns(20)),
              line_start(4) + alphabet_line(text_columns(20)),
              line_start(5) + alphabet_line(30).substr(1, text_columns(20))},
     .cursor = cursor_at(4, 0),
     .window_rows = 5,
     .window_cols = 20},
    {.name = "TypingInAnEmptyBufferMakesLine1",
     .content = "",
     .keys = {"i", "x"},
     .rows = {gutter_row(1, "x")},
     .cursor = cursor_at(0, 1),
     .trace = "buffer full\nsize: 0\nok!"},
    {.name = "TypingOnTheVirtualLineMakesANewLine",
     .content = "ab\n",
     .keys = {"i", "down", "x", "y"},
     .rows = {gutter_row(1, "ab"), gutter_row(2, "xy")},
     .cursor = cursor_at(1, 2),
     .trace = "buffer full\nsize: 2\nsize: 0\nok!"},
    {.name = "EachNewLineWritesTheTrace",
     .content = "ab\n",
     .keys = {"i", "down", "x", "right", "y"},
     .rows = {gutter_row(1, "ab"), gutter_row(2, "x"), gutter_row(3, "y")},
     .cursor = cursor_at(2, 1),
     .trace = "buffer full\nsize: 2\nsize: 0\nok!buffer full\nsize: 2\nsize: 1\nsize: 0\nok!"},
    {.name = "NewLineBelowAScrolledView",
     .content = thirty,
     .keys = {"i", "npage", "npage", "npage", "x"},
     .rows = join({numbered_rows(22, 9, "l"), {gutter_row(31, "x")}}),
     .cursor = cursor_at(9, 1),
     .trace = "buffer full\n" +
              [] {
                  std::string sizes;
                  for (int n = 1; n <= 30; n++)
                      sizes += "size: " + std::to_string(std::to_string(n).size() + 1) + "\n";
                  return sizes;
              }() +
              "size: 0\nok!"},
    // The trace lands on the editor's own screen; the screen must show the buffer again.
    {.name = "TraceOnTheScreenIsPaintedOver",
     .content = "ab\n",
     .keys = {"i", "down", "x"},
     .rows = {gutter_row(1, "ab"), gutter_row(2, "x")},
     .cursor = cursor_at(1, 1),
     .stderr_on_pty = true},
    {.name = "TraceOnTheScreenIsPaintedOverInAScrolledView",
     .content = thirty,
     .keys = {"i", "npage", "npage", "npage", "x"},
     .rows = join({numbered_rows(22, 9, "l"), {gutter_row(31, "x")}}),
     .cursor = cursor_at(9, 1),
     .stderr_on_pty = true},
    {.name = "FourDigitNumbersFillTheGutter",
     .content = numbered_lines(1005, "x"),
     .keys = join({{"i"}, repeat(100, "npage")}),
     .rows = numbered_rows(992, 10, "x"),
     .cursor = cursor_at(9, 0)},
};

// The prefix keeps these tests apart from the Movement ones, which use the same fixture and body.
INSTANTIATE_TEST_SUITE_P(Edits, Editing, testing::ValuesIn(edit_cases),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// What a test that drives its own session has to hold on to. The path is kept because the editor's
// message on standard error is expected to end in it, and the directory because finish has to
// remove it.
struct Running {
    std::string dir;
    std::string path;
    PtySession s;
};

// Starts the editor on `content` in a window of `rows` x `cols`.
void start_on(Running *run, const std::string &content, int rows, int cols) {
    run->dir = make_temp_dir();
    run->path = write_file(run->dir, "file.txt", content);
    PtyOptions options;
    options.rows = rows;
    options.cols = cols;
    options.args = {"open", run->path};
    // ASSERT_TRUE returns from the function it stands in when it fails, which is why start_on
    // returns void and fills in a Running through a pointer.
    ASSERT_TRUE(pty_start(&run->s, options)) << run->s.err;
    ASSERT_TRUE(pty_wait_ready(&run->s)) << pty_dump(&run->s);
}

// The session ends before the directory goes, since the file the editor was started on lies in it.
void finish(Running *run) {
    pty_end(&run->s);
    remove_temp_dir(run->dir);
}

// The wait gives the editor time to draw; its result is dropped because expect_screen then makes
// the check and reports any difference. Calling expect_screen alone could compare a screen that is
// only partly drawn.
void expect_after(PtySession *s, const std::vector<std::string> &rows, PtyPos cursor) {
    wait_for_screen(s, rows, cursor);
    expect_screen(s, rows, cursor);
}

} // namespace

TEST(Resize, InInsertModeKeepsTheCursorInView) {
    Running run;
    start_on(&run, thirty, 10, 40);
    pty_send_keys(&run.s, join({{"i"}, repeat(8, "down")}));
    expect_after(&run.s, numbered_rows(1, 10, "l"), cursor_at(8, 0));
    pty_resize(&run.s, 5, 40);
    expect_after(&run.s, numbered_rows(5, 5, "l"), cursor_at(4, 0));
    // A taller window keeps the first line: the rows it adds show the lines below.
    pty_resize(&run.s, 12, 40);
    expect_after(&run.s, numbered_rows(5, 12, "l"), cursor_at(4, 0));
    pty_send_keys(&run.s, {"Z"});
    std::vector<std::string> rows = numbered_rows(5, 12, "l");
    rows[4] = gutter_row(9, "Zl9");
    expect_after(&run.s, rows, cursor_at(4, 1));
    // At the end of the text it shows the lines above instead of blank rows below it.
    pty_send_keys(&run.s, join({repeat(3, "npage"), repeat(7, "up")}));
    expect_after(&run.s, numbered_rows(20, 11, "l"), cursor_at(4, 0));
    pty_resize(&run.s, 16, 40);
    expect_after(&run.s, numbered_rows(16, 15, "l"), cursor_at(8, 0));
    expect_clean_quit(&run.s);
    // An exact comparison: the Z went into an existing line, so no new-line trace may follow the
    // path.
    EXPECT_EQ(run.s.err, "starting editor openiing file " + run.path);
    finish(&run);
}

// A change of width alone, and a resize signal without a change of size, leave the first
// line where it was.
TEST(Resize, WidthAloneOrNoChangeKeepsTheFirstLine) {
    Running run;
    start_on(&run, numbered_lines(100, "l"), 24, 80);
    pty_send_keys(&run.s, join({{"i"}, repeat(59, "down"), repeat(10, "up")}));
    expect_after(&run.s, numbered_rows(37, 24, "l"), cursor_at(13, 0));
    pty_resize(&run.s, 24, 81);
    expect_after(&run.s, numbered_rows(37, 24, "l"), cursor_at(13, 0));
    pty_signal(&run.s, SIGWINCH);
    // A signal without a new size gives no new screen to wait for. The typed Z does, and its frame
    // also shows which line the view starts on.
    pty_send_keys(&run.s, {"Z"});
    std::vector<std::string> rows = numbered_rows(37, 24, "l");
    rows[13] = gutter_row(50, "Zl50");
    expect_after(&run.s, rows, cursor_at(13, 1));
    expect_clean_quit(&run.s);
    finish(&run);
}

TEST(Resize, InNormalModeRelaysTheViewAndKeepsTheBuffer) {
    Running run;
    start_on(&run, wide, 10, 40);
    // At 40 columns the text area is 35 wide, so the 60-byte line is cut on the right; at 20
    // columns only 15 remain.
    expect_after(&run.s, {line_start(1) + alphabet_line(text_columns(40)), gutter_row(2, "short")},
                 cursor_at(0, 0));
    pty_resize(&run.s, 4, 20);
    expect_after(&run.s, {line_start(1) + alphabet_line(text_columns(20)), gutter_row(2, "short")},
                 cursor_at(0, 0));
    pty_send_keys(&run.s, {"i", "end"});
    // End puts the cursor on the middle column, 7 of 15, so the view starts at column 53 and shows
    // the last 7 bytes. Row 2 is empty because its 5 bytes all lie left of that.
    expect_after(
        &run.s,
        {line_start(1) + alphabet_line(60).substr(60 - text_columns(20) / 2), gutter_row(2, "")},
        cursor_at(0, text_columns(20) / 2));
    pty_send_keys(&run.s, {"escape"});
    // A wider window keeps the first column: the columns it adds show what lies right of it.
    pty_resize(&run.s, 4, 70);
    // The same rows as before the resize: the view still starts at column 53, and the line has no
    // bytes right of the 7 already shown. Escape leaves the cursor where it was.
    expect_after(
        &run.s,
        {line_start(1) + alphabet_line(60).substr(60 - text_columns(20) / 2), gutter_row(2, "")},
        cursor_at(0, text_columns(20) / 2));
    // Home brings the view back to column 0, where all 60 bytes fit into the 65 text columns, so
    // the screen also shows that the buffer came through the resizes unchanged.
    pty_send_keys(&run.s, {"i", "home"});
    expect_after(&run.s, {line_start(1) + alphabet_line(60), gutter_row(2, "short")},
                 cursor_at(0, 0));
    expect_clean_quit(&run.s);
    finish(&run);
}

TEST(Resize, ToFewerRowsThanTheCursorRowScrolls) {
    Running run;
    start_on(&run, thirty, 10, 40);
    pty_send_keys(&run.s, {"i", "npage", "npage", "npage"});
    expect_after(&run.s, numbered_rows(22, 9, "l"), cursor_at(9, 0));
    pty_resize(&run.s, 3, 40);
    expect_after(&run.s, numbered_rows(29, 2, "l"), cursor_at(2, 0));
    expect_clean_quit(&run.s);
    finish(&run);
}

// Line 10000 widens the gutter of every row, and the trace lists every line.
TEST(Gutter, WidensForEveryRowAtLine10000) {
    Running run;
    start_on(&run, numbered_lines(9999, "x"), 10, 40);
    pty_send_keys(&run.s, join({{"i"}, repeat(1000, "npage")}));
    expect_after(&run.s, numbered_rows(9991, 9, "x", 9999), cursor_at(9, 0, 9999));
    pty_send_keys(&run.s, {"z"});
    expect_after(&run.s,
                 join({numbered_rows(9991, 9, "x", 10000), {gutter_row(10000, "z", 10000)}}),
                 cursor_at(9, 1, 10000));
    // Looks for the number as literal text, so the check does not rest on gutter_row, which built
    // the expected rows above.
    EXPECT_TRUE(pty_row(&run.s, 9).starts_with("10000 ")) << "line 10000 was not reached";
    // Edits an older line under the wider gutter, to show that the cursor and the text moved right
    // together.
    pty_send_keys(&run.s, {"up", "home", "w"});
    expect_after(&run.s,
                 join({numbered_rows(9991, 8, "x", 10000),
                       {gutter_row(9999, "wx9999", 10000), gutter_row(10000, "z", 10000)}}),
                 cursor_at(8, 1, 10000));
    expect_clean_quit(&run.s);
    std::string trace = "buffer full\n";
    for (int n = 1; n <= 9999; n++)
        trace += "size: " + std::to_string(std::to_string(n).size() + 1) + "\n";
    trace += "size: 0\nok!";
    EXPECT_EQ(run.s.err, "starting editor openiing file " + run.path + trace);
    finish(&run);
}

// One key at a time, each drawn before the next is sent: a frame in which only the cursor
// moved is written on its own, and every frame after it, a move back included, must start
// from where that one left the cursor.
TEST(Frames, EachKeyAloneStartsWhereTheFrameBeforeLeftTheCursor) {
    // One key and the whole state expected after it. The cursor's column is counted in the text;
    // the gutter is added when the step is checked.
    struct Step {
        std::string key;
        int top;       // the line on row 0
        PtyPos cursor; // the row, and the column in the text
        int line = 0;  // when not 0, that line reads `text` after the key
        std::string text = "";
    };
    std::vector<Step> steps = {
        {"i", 1, {0, 0}},     {"right", 1, {0, 1}}, {"left", 1, {0, 0}},
        {"down", 1, {1, 0}},  {"end", 1, {1, 2}},   {"Z", 1, {1, 3}, 2, "l2Z"},
        {"up", 1, {0, 2}},    {"home", 1, {0, 0}},  {"Y", 1, {0, 1}, 1, "Yl1"},
        {"right", 1, {0, 2}}, {"left", 1, {0, 1}},
    };
    // Down to the last row without scrolling, so that each of these frames moves only the cursor.
    for (int row = 1; row <= 9; row++)
        steps.push_back({"down", 1, {row, 1}});
    steps.push_back({"down", 2, {9, 1}}); // the window follows a line at a time
    steps.push_back({"down", 3, {9, 1}});
    for (int row = 8; row >= 0; row--)
        steps.push_back({"up", 3, {row, 1}});
    steps.push_back({"up", 2, {0, 1}});
    steps.push_back({"up", 1, {0, 1}});
    steps.push_back({"npage", 2, {9, 1}});
    steps.push_back({"npage", 12, {9, 1}});
    steps.push_back({"ppage", 11, {0, 1}});
    steps.push_back({"X", 11, {0, 2}, 11, "lX11"});
    steps.push_back({"left", 11, {0, 1}});
    steps.push_back({"W", 11, {0, 2}, 11, "lWX11"});

    // A copy of the buffer's lines, kept in step with the edits, so that text typed early is also
    // expected whenever its line comes back into view.
    std::vector<std::string> lines;
    for (int n = 1; n <= 30; n++)
        lines.push_back(std::string("l").append(std::to_string(n)));
    Running run;
    start_on(&run, thirty, 10, 40);
    for (const Step &step : steps) {
        pty_send_keys(&run.s, {step.key});
        if (step.line > 0)
            lines[static_cast<size_t>(step.line - 1)] = step.text;
        std::vector<std::string> rows;
        for (int n = step.top; n < step.top + 10 && n <= 30; n++)
            rows.push_back(gutter_row(n, lines[static_cast<size_t>(n - 1)]));
        // Adds the key to any failure inside this round of the loop, since the checks themselves
        // are the same for each step.
        SCOPED_TRACE("after " + step.key);
        expect_after(&run.s, rows, cursor_at(step.cursor.row, step.cursor.col));
    }
    expect_clean_quit(&run.s);
    finish(&run);
}
