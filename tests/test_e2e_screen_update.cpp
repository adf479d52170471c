// End-to-end cases of nib's own screen update: the bytes a frame sends for a move of the
// cursor and for the bottom-right cell, a row changed by the terminal's own insert of a cell,
// and the terminal library's update after moves that nib wrote, which must start from where
// the cursor really stands.
// SPDX-License-Identifier: MIT
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <vterm.h>

namespace {

// Starts nib on `content` in a window of `rows` x `cols` under `term`, until the first row
// shows `first_row` and the output is quiet.
void start(Scratch *scratch, const std::string &content, int rows, int cols,
           const std::string &term, const std::string &first_row) {
    PtyOptions options;
    options.rows = rows;
    options.cols = cols;
    options.args = {"open", write_file(scratch->dir, "file.txt", content)};
    options.env = {"TERM=" + term};
    PtySession *s = &scratch->session;
    ASSERT_TRUE(pty_start(s, options)) << s->err;
    ASSERT_TRUE(pty_wait_ready(s)) << pty_dump(s);
    ASSERT_TRUE(pty_wait_until(s, [&](const PtySession *t) { return pty_row(t, 0) == first_row; }))
        << pty_dump(s);
    pty_wait_quiet(s);
}

// Sends `bytes` in one write and gives what nib wrote for them: the frame that follows.
std::string frame_for(PtySession *s, const std::string &bytes) {
    size_t before = s->raw.size();
    pty_send_bytes(s, bytes);
    // Under a slow wrapper the frame can come after a quiet wait of the send's length.
    pty_wait_until(s, [&](const PtySession *t) { return t->raw.size() > before; });
    pty_wait_quiet(s);
    return s->raw.substr(before);
}

// The bytes for a key of the terminal type `term`, by pty_key_bytes' names.
std::string keys(const std::vector<std::string> &names, const std::string &term) {
    std::string bytes;
    for (const std::string &name : names)
        bytes += pty_key_bytes(name, term);
    return bytes;
}

std::vector<std::string> repeat(int count, const std::string &key) {
    return std::vector<std::string>(static_cast<size_t>(count), key);
}

// ---- The bytes of a move ----

// A frame in which only the cursor moves by one goes out as the description's move by one:
// never its cursor address, which is longer.
struct MoveCase {
    const char *name;
    std::vector<std::string> before; // keys that take the cursor to the move's start
    PtyPos from;                     // that start: the row, and the column in the text
    std::string key;
    std::string bytes; // the frame the key makes
};

void PrintTo(const MoveCase &c, std::ostream *os) {
    *os << c.name;
}

class CursorMoveBytes : public testing::TestWithParam<MoveCase> {};

TEST_P(CursorMoveBytes, AreTheShortestMove) {
    const MoveCase &c = GetParam();
    Scratch scratch;
    ASSERT_NO_FATAL_FAILURE(
        start(&scratch, numbered_lines(12, "l"), 12, 40, "xterm-256color", gutter_row(1, "l1")));
    PtySession *s = &scratch.session;
    pty_send_keys(s, c.before);
    // Under a slow wrapper the frame of the keys before can come after the send's quiet wait.
    PtyPos from = cursor_at(c.from.row, c.from.col);
    ASSERT_TRUE(pty_wait_until(s, [&](const PtySession *t) { return pty_cursor(t) == from; }))
        << pty_dump(s);
    pty_wait_quiet(s);
    std::string frame = frame_for(s, pty_key_bytes(c.key));
    EXPECT_EQ(escaped_bytes(frame), escaped_bytes(c.bytes))
        << "from " << testing::PrintToString(from);
}

const std::string cr = pty_capability("cr");
const std::string cud1 = pty_capability("cud1");

const MoveCase move_cases[] = {
    {"UpByOneIsCuu1", {"i", "down", "right"}, {1, 1}, "up", pty_capability("cuu1")},
    {"RightByOneIsCuf1", {"i"}, {0, 0}, "right", pty_capability("cuf1")},
    {"LeftByOneIsCub1", {"i", "right", "right"}, {0, 2}, "left", pty_capability("cub1")},
    // The cursor address of row 10 is longer than the start of the next row and a move right
    // past the gutter.
    {"TheNextRowIsCrThenCud1",
     {"i", "down", "down", "down", "down", "down", "down", "down", "down"},
     {8, 0},
     "down",
     cr + cud1 + "\x1b[" + std::to_string(layout_gutter(12)) + "C"},
};

INSTANTIATE_TEST_SUITE_P(Moves, CursorMoveBytes, testing::ValuesIn(move_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The bottom-right cell ----

// Whether a glyph of `bytes` lands in the bottom-right cell of a `rows` x `cols` screen, as an
// emulator reads them. A terminal with automatic margins and no delayed wrap (ansi) scrolls
// after writing that cell, which libvterm, whose wrap is always delayed, does not show.
bool writes_bottom_right(const std::string &bytes, int rows, int cols) {
    struct Seen {
        int rows, cols;
        bool corner;
    } seen{rows, cols, false};
    VTermStateCallbacks callbacks{};
    callbacks.putglyph = [](VTermGlyphInfo *, VTermPos pos, void *user) {
        Seen *s = static_cast<Seen *>(user);
        s->corner = s->corner || (pos.row == s->rows - 1 && pos.col == s->cols - 1);
        return 1;
    };
    // libvterm calls these without looking whether they are set.
    callbacks.movecursor = [](VTermPos, VTermPos, int, void *) { return 1; };
    callbacks.scrollrect = [](VTermRect, int, int, void *) { return 0; };
    callbacks.moverect = [](VTermRect, VTermRect, void *) { return 1; };
    callbacks.erase = [](VTermRect, int, void *) { return 1; };
    callbacks.initpen = [](void *) { return 1; };
    callbacks.setpenattr = [](VTermAttr, VTermValue *, void *) { return 1; };
    callbacks.settermprop = [](VTermProp, VTermValue *, void *) { return 1; };
    callbacks.bell = [](void *) { return 1; };
    callbacks.resize = [](int, int, VTermPos *, void *) { return 1; };
    callbacks.setlineinfo = [](int, const VTermLineInfo *, const VTermLineInfo *, void *) {
        return 1;
    };
    VTerm *vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    VTermState *state = vterm_obtain_state(vt);
    vterm_state_set_callbacks(state, &callbacks, &seen);
    vterm_state_reset(state, 1);
    vterm_input_write(vt, bytes.data(), bytes.size());
    vterm_free(vt);
    return seen.corner;
}

// A window of 5 x 20 filled to its last cell; in insert mode, to the bottom row and right, then
// the byte before the cursor deleted: the bottom row moves left, the last cell brought in.
const std::string wide_line = alphabet_line(30);
const std::string five_wide_lines = numbered_lines(5, wide_line);
const size_t width = static_cast<size_t>(text_columns(20));

// Rows 1 to 4 of that window, then the bottom row showing `bottom` (cut at the window's edge).
std::vector<std::string> five_rows(const std::string &bottom) {
    std::vector<std::string> rows;
    for (int n = 1; n <= 4; n++)
        rows.push_back(gutter_row(n, wide_line.substr(0, width)));
    rows.push_back(gutter_row(5, bottom.substr(0, width)));
    return rows;
}

// The bottom row's line without its byte at `col`.
std::string without(size_t col) {
    return std::string(wide_line).erase(col, 1);
}

// With the margins turned off for the cell, where the description can (xterm's rmam, smam).
TEST(BottomRightCell, IsWrittenWithTheMarginsOff) {
    Scratch scratch;
    const std::string term = "xterm-256color";
    ASSERT_NO_FATAL_FAILURE(start(&scratch, five_wide_lines, 5, 20, term, five_rows("")[0]));
    PtySession *s = &scratch.session;
    pty_send_keys(s, {"i", "down", "down", "down", "down", "right", "right"});
    ASSERT_TRUE(wait_for_screen(s, five_rows(wide_line), cursor_at(4, 2))) << pty_dump(s);
    pty_wait_quiet(s);
    std::string frame = frame_for(s, keys({"backspace"}, term));
    EXPECT_TRUE(wait_for_screen(s, five_rows(without(1)), cursor_at(4, 1))) << pty_dump(s);
    std::string corner =
        pty_capability("rmam") + wide_line.substr(width, 1) + pty_capability("smam");
    EXPECT_NE(frame.find(corner), std::string::npos) << escaped_bytes(frame);
    expect_clean_quit(s);
}

// The harness reads a repeat (REP, CSI n b) as xterm does, as the terminal library sends it
// for a run of one character up to the second-last column, then the bottom-right cell alone
// with the margins off: no row moves (libvterm 0.1.4 wrapped there, and scrolled the screen).
TEST(BottomRightCell, AfterARepeatIsWrittenInPlaceByTheEmulator) {
    PtySession s;
    PtyOptions options;
    options.rows = 5;
    options.cols = 20;
    options.program = "/bin/sh";
    // Rows 1 to 4 a, b, c, d; row 5 x, eighteen more by the repeat, then y in the corner.
    options.args = {"-c",
                    "printf 'a\\r\\nb\\r\\nc\\r\\nd\\r\\nx\\033[18b\\033[?7ly\\033[?7h'; sleep 5"};
    ASSERT_TRUE(pty_start(&s, options)) << s.err;
    EXPECT_TRUE(pty_wait_until(&s, [](const PtySession *t) {
        return pty_row(t, 4) == std::string(19, 'x') + "y";
    })) << pty_dump(&s);
    EXPECT_EQ(pty_row(&s, 0), "a") << pty_dump(&s);
    pty_end(&s);
}

// Never by nib where the description has automatic margins, no delayed wrap and no way to turn
// the margins off: the terminal library's update writes it, by an insert where the description
// has one (ansi), or leaves it blank (pcansi).
struct NoMarginSwitch {
    const char *term;
    bool corner_shown;
};

void PrintTo(const NoMarginSwitch &c, std::ostream *os) {
    *os << c.term;
}

class BottomRightCellWithoutMarginSwitch : public testing::TestWithParam<NoMarginSwitch> {};

TEST_P(BottomRightCellWithoutMarginSwitch, IsNeverWrittenInPlace) {
    const NoMarginSwitch &c = GetParam();
    Scratch scratch;
    ASSERT_NO_FATAL_FAILURE(start(&scratch, five_wide_lines, 5, 20, c.term, five_rows("")[0]));
    PtySession *s = &scratch.session;
    // The bottom row cut a cell short where the last cell stays blank.
    auto shown = [&](const std::string &bottom) {
        std::vector<std::string> rows = five_rows(bottom);
        if (!c.corner_shown)
            rows.back().pop_back();
        return rows;
    };
    // Its description binds no Delete key: Backspace (^H) deletes.
    pty_send_bytes(s, keys({"i", "down", "down", "down", "down", "right", "right"}, c.term));
    ASSERT_TRUE(wait_for_screen(s, shown(wide_line), cursor_at(4, 2))) << pty_dump(s);
    pty_send_bytes(s, "\b");
    EXPECT_TRUE(wait_for_screen(s, shown(without(1)), cursor_at(4, 1))) << pty_dump(s);
    EXPECT_FALSE(writes_bottom_right(s->raw, 5, 20)) << "the bottom-right cell was written";
    expect_clean_quit(s);
}

INSTANTIATE_TEST_SUITE_P(Terminals, BottomRightCellWithoutMarginSwitch,
                         testing::Values(NoMarginSwitch{"ansi", true},
                                         NoMarginSwitch{"pcansi", false}),
                         [](const auto &info) { return std::string(info.param.term); });

// ---- A row changed by the terminal's own insert ----

// A byte typed at the start of a line exactly as wide as the text area, then Right to its
// second-last byte in the last column and Delete, all in one write and so one frame: the row
// must not go out as an inserted cell, which would leave the old last cell in place.
TEST(InsertedCell, IsUsedOnlyWhenTheWholeRowMoves) {
    Scratch scratch;
    const std::string line = alphabet_line(width - 2) + "YZ";
    ASSERT_NO_FATAL_FAILURE(
        start(&scratch, line + "\n", 10, 20, "xterm-256color", gutter_row(1, line)));
    PtySession *s = &scratch.session;
    std::vector<std::string> names = {"i", "x"};
    std::vector<std::string> rights = repeat(static_cast<int>(width) - 2, "right");
    names.insert(names.end(), rights.begin(), rights.end());
    names.push_back("dc");
    pty_send_bytes(s, keys(names, "xterm-256color"));
    std::string after = alphabet_line(width - 2);
    after.insert(after.begin(), 'x');
    after.push_back('Z');
    EXPECT_TRUE(
        wait_for_screen(s, {gutter_row(1, after)}, cursor_at(0, static_cast<int>(width) - 1)))
        << pty_dump(s);
    expect_clean_quit(s);
}

// ---- The library's update after nib's own writes ----

// Under screen, whose description cannot turn the margins off, every frame that changes the
// bottom-right cell goes out by the terminal library's update, which moves the cursor from
// where its own note has it. Before each such frame nib has moved the cursor itself: by moves
// alone, and by writing a typed byte. The screen and the cursor follow the buffer throughout.
TEST(LibraryUpdate, StartsFromWhereNibLeftTheCursor) {
    Scratch scratch;
    ASSERT_NO_FATAL_FAILURE(start(&scratch, five_wide_lines, 5, 20, "screen", five_rows("")[0]));
    PtySession *s = &scratch.session;
    struct Step {
        const char *what;
        std::vector<std::string> keys;
        std::string bottom_line; // the bottom row's line after the keys
        int col;                 // the cursor's column in it
    };
    const std::string e_gone = without(4), b_gone = std::string(e_gone).erase(1, 1);
    const Step steps[] = {
        {"to the bottom row",
         {"i", "down", "down", "down", "down", "right", "right", "right", "right", "right"},
         wide_line,
         5},
        {"Backspace: the library's update", {"backspace"}, e_gone, 4},
        {"moves by nib", {"left", "left"}, e_gone, 2},
        {"Backspace after the moves", {"backspace"}, b_gone, 1},
        {"a byte typed, written by nib", {"x"}, std::string(b_gone).insert(1, 1, 'x'), 2},
        {"Backspace after the byte", {"backspace"}, b_gone, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        pty_send_keys(s, step.keys);
        wait_for_screen(s, five_rows(step.bottom_line), cursor_at(4, step.col));
        expect_screen(s, five_rows(step.bottom_line), cursor_at(4, step.col));
    }
    expect_clean_quit(s);
}

} // namespace
