// End-to-end cases of UTF-8 text on screen: under a UTF-8 locale each class of byte sequence in
// its cells (glyphs, wide glyphs, fillers, stand-ins), the cursor on a byte inside a glyph,
// typing and deleting inside a sequence, the sideways cut of a wide glyph at both edges; and
// that the C locale, or a file of ASCII alone, gets the screen it always had.
// SPDX-License-Identifier: MIT
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <vterm.h>

namespace {

const std::string utf8_locale = "C.UTF-8";

// A row's cells, a letter a column: 'W' a wide glyph's left cell, '-' its right cell, 'r' a
// reverse-video cell, ' ' any other; trimmed.
std::string cell_marks(const PtySession *s, int row) {
    std::string marks;
    for (int col = 0; col < s->cols; col++) {
        VTermScreenCell cell;
        vterm_screen_get_cell(s->screen, VTermPos{row, col}, &cell);
        if (cell.chars[0] == static_cast<uint32_t>(-1))
            marks += '-';
        else if (cell.width == 2)
            marks += 'W';
        else
            marks += cell.attrs.reverse ? 'r' : ' ';
    }
    marks.erase(marks.find_last_not_of(' ') + 1);
    return marks;
}

struct GlyphCase {
    const char *name;
    std::string content;
    std::vector<std::string> keys = {};
    std::vector<std::string> rows;  // the screen's text, a wide glyph one character
    std::vector<std::string> marks; // cell_marks of the rows, from the gutter's end on
    PtyPos cursor;
    bool fillers = false; // the screen shows fillers at some time, written dim
    std::string locale = utf8_locale;
};

std::vector<std::string> steps_right(int count) {
    std::vector<std::string> keys = {"i"};
    keys.insert(keys.end(), static_cast<size_t>(count), "right");
    return keys;
}

void PrintTo(const GlyphCase &c, std::ostream *os) {
    *os << c.name;
}

// 17 bytes, a wide glyph on 17 to 19, then 30; and 34 bytes then a wide glyph, whose right
// half would fall past the edge of a window of 40 columns (35 beside the gutter).
const std::string cut_lines =
    std::string(17, 'a') + "日" + std::string(30, 'b') + "\n" + std::string(34, 'c') + "日\n";

const GlyphCase glyph_cases[] = {
    {.name = "FrenchTextGlyphsThenAFillerEach",
     .content = "café crème\n",
     .rows = {gutter_row(1, "café. crè.me")},
     .marks = {""},
     .cursor = cursor_at(0, 0),
     .fillers = true},
    {.name = "JapaneseWideGlyphsOnTwoCellsThenAFiller",
     .content = "日本語\n",
     .rows = {gutter_row(1, "日.本.語.")},
     .marks = {"W- W- W-"},
     .cursor = cursor_at(0, 0),
     .fillers = true},
    {.name = "EmojiWideThenTwoFillers",
     .content = "x😀y\n",
     .rows = {gutter_row(1, "x😀..y")},
     .marks = {" W-"},
     .cursor = cursor_at(0, 0),
     .fillers = true},
    {.name = "NotGlyphsAreStandInsOneAByte",
     // a combining mark, a C1 control, an overlong slash, a surrogate, a lone continuation,
     // a wide glyph cut short by the line's end
     .content = "e\xcc\x81 \xc2\x80 \xc0\xaf \xed\xa0\x80 \xa9 \xe6\x97\n",
     .rows = {gutter_row(1, "e?? ?? ?? ??? ? ??")},
     .marks = {" rr rr rr rrr r rr"},
     .cursor = cursor_at(0, 0)},
    {.name = "CLocaleShowsTheSameBytesAsStandIns",
     .content = "café 日😀\n",
     .rows = {gutter_row(1, "caf?? ???????")},
     .marks = {"   rr rrrrrrr"},
     .cursor = cursor_at(0, 0),
     .locale = "C"},
    {.name = "CursorOnTheRightHalfOfAWideGlyph",
     .content = "日é\n",
     .keys = steps_right(1),
     .rows = {gutter_row(1, "日.é.")},
     .marks = {"W-"},
     .cursor = cursor_at(0, 1),
     .fillers = true},
    {.name = "CursorOnAFiller",
     .content = "日é\n",
     .keys = steps_right(4),
     .rows = {gutter_row(1, "日.é.")},
     .marks = {"W-"},
     .cursor = cursor_at(0, 4),
     .fillers = true},
    {.name = "TypedEAcuteIsAGlyphAndBackspaceLeavesAStandIn",
     .content = "ab\n",
     .keys = {"i", "right", "é", "x", "left", "backspace"},
     .rows = {gutter_row(1, "a?xb")},
     .marks = {" r"},
     .cursor = cursor_at(0, 2)},
    {.name = "TypedEAcuteInTheMiddle",
     .content = "ab\n",
     .keys = {"i", "right", "é"},
     .rows = {gutter_row(1, "aé.b")},
     .marks = {""},
     .cursor = cursor_at(0, 3),
     .fillers = true},
    {.name = "DeleteInsideAWideGlyphBreaksItIntoStandIns",
     .content = "日x\n",
     .keys = {"i", "right", "dc"},
     .rows = {gutter_row(1, "??x")},
     .marks = {"rr"},
     .cursor = cursor_at(0, 1),
     .fillers = true},
    {.name = "DeleteOfAStrayByteMakesTheSequenceWhole",
     .content = "\xc3z\xa9!\n",
     .keys = {"i", "right", "dc"},
     .rows = {gutter_row(1, "é.!")},
     .marks = {""},
     .cursor = cursor_at(0, 1),
     .fillers = true},
    {.name = "WideGlyphWithoutRoomAtTheRightEdgeIsAFiller",
     .content = cut_lines,
     .rows = {gutter_row(1, std::string(17, 'a') + "日." + std::string(15, 'b')),
              gutter_row(2, std::string(34, 'c') + ".")},
     .marks = {std::string(17, ' ') + "W-", ""},
     .cursor = cursor_at(0, 0),
     .fillers = true},
    {.name = "RightHalfInTheFirstTextColumnIsAFiller",
     // 35 steps right jump the view to put column 35 on the middle column: 18 is the first
     .content = cut_lines,
     .keys = steps_right(35),
     .rows = {gutter_row(1, ".." + std::string(30, 'b')),
              gutter_row(2, std::string(16, 'c') + "日.")},
     .marks = {"", std::string(16, ' ') + "W-"},
     .cursor = PtyPos{0, layout_gutter(2) + 35 - 18},
     .fillers = true},
};

class GlyphScreen : public testing::TestWithParam<GlyphCase> {};

TEST_P(GlyphScreen, ShowsEachByteInItsCell) {
    const GlyphCase &c = GetParam();
    Scratch scratch;
    PtyOptions options;
    options.rows = 10;
    options.cols = 40;
    options.args = {"open", write_file(scratch.dir, "text", c.content)};
    options.locale = c.locale;
    PtySession *s = &scratch.session;
    ASSERT_TRUE(pty_start(s, options)) << s->err;
    ASSERT_TRUE(pty_wait_ready(s)) << pty_dump(s);
    pty_send_keys(s, c.keys);
    wait_for_screen(s, c.rows, c.cursor);
    expect_screen(s, c.rows, c.cursor);
    for (size_t row = 0; row < c.marks.size(); row++) {
        std::string want = c.marks[row].empty() ? "" : std::string(5, ' ') + c.marks[row];
        EXPECT_EQ(cell_marks(s, static_cast<int>(row)), want) << "row " << row << "\n"
                                                              << pty_dump(s);
    }
    // A filler is a dim full stop (the library's first paint sets dim with its attribute
    // reset, nib's update with dim's own sequence); nothing else is dim.
    std::string dim = pty_capability("dim");
    ASSERT_EQ(dim, "\x1b[2m");
    bool dim_stop = s->raw.find(dim + ".") != std::string::npos ||
                    s->raw.find("\x1b[0;2m.") != std::string::npos;
    EXPECT_EQ(dim_stop, c.fillers) << escaped_bytes(s->raw);
    if (!c.fillers) {
        EXPECT_EQ(s->raw.find("2m"), std::string::npos) << escaped_bytes(s->raw);
    }
    expect_clean_quit(s);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlyphScreen, testing::ValuesIn(glyph_cases),
                         [](const testing::TestParamInfo<GlyphCase> &info) {
                             return std::string(info.param.name);
                         });

// On a terminal without dim, a filler is a full stop in reverse video.
TEST(GlyphFillers, InReverseVideoWithoutDim) {
    Scratch scratch;
    PtyOptions options;
    options.args = {"open", write_file(scratch.dir, "text", "café\n")};
    options.locale = utf8_locale;
    options.env = {"TERM=vt100"};
    PtySession *s = &scratch.session;
    s->term = "vt100";
    ASSERT_TRUE(pty_start(s, options)) << s->err;
    ASSERT_TRUE(pty_wait_ready(s)) << pty_dump(s);
    ASSERT_TRUE(pty_capability("dim", "vt100").empty());
    EXPECT_EQ(pty_row(s, 0), gutter_row(1, "café."));
    EXPECT_EQ(cell_marks(s, 0), std::string(5, ' ') + "    r") << pty_dump(s);
    expect_clean_quit(s);
}

// Pages of Greek text, where fillers and glyphs take turns, drawn by nib's update, the first
// screen too: every row is written with its fillers plain, then the fillers again under one
// switch to dim, rather than a switch on and off at every filler; the screen shows the text.
TEST(GlyphFillers, PagesGoOverTheirFillersUnderOneSwitchARow) {
    GreekLines greek = greek_lines(30, 35);
    // The window's rows from line `first` on.
    auto rows_of = [&](int first) {
        std::vector<std::string> rows;
        for (int n = first; n < first + 10; n++)
            rows.push_back(gutter_row(n, greek.shown[static_cast<size_t>(n)]));
        return rows;
    };
    Scratch scratch;
    PtyOptions options;
    options.rows = 10;
    options.cols = 40;
    options.args = {"open", write_file(scratch.dir, "text", greek.content)};
    options.locale = utf8_locale;
    PtySession *s = &scratch.session;
    ASSERT_TRUE(pty_start(s, options)) << s->err;
    ASSERT_TRUE(pty_wait_ready(s)) << pty_dump(s);
    // The whole first screen, too, goes out under at most one switch to dim a row.
    auto dim_switches = [](const std::string &bytes) {
        std::string dim = pty_capability("dim");
        size_t switches = 0;
        for (size_t at = 0; (at = bytes.find(dim, at)) != std::string::npos; at += dim.size())
            switches++;
        return switches;
    };
    EXPECT_TRUE(wait_for_screen(s, rows_of(1), cursor_at(0, 0))) << pty_dump(s);
    EXPECT_GE(dim_switches(s->raw), 1u) << escaped_bytes(s->raw);
    EXPECT_LE(dim_switches(s->raw), 10u) << escaped_bytes(s->raw);
    EXPECT_EQ(s->raw.find("\x1b[0;2m"), std::string::npos) << escaped_bytes(s->raw);
    // The first Page Down scrolls by a line; the second draws every row anew.
    pty_send_keys(s, {"i", "npage"});
    ASSERT_TRUE(pty_wait_blocked(s)) << pty_dump(s);
    size_t before = s->raw.size();
    pty_send_keys(s, {"npage"});
    EXPECT_TRUE(wait_for_screen(s, rows_of(12), cursor_at(9, 0))) << pty_dump(s);
    ASSERT_TRUE(pty_wait_blocked(s)) << pty_dump(s);
    std::string frame = s->raw.substr(before);
    // Each row's fillers went out dim, under at most one switch a row.
    EXPECT_GE(dim_switches(frame), 1u) << escaped_bytes(frame);
    EXPECT_LE(dim_switches(frame), 10u) << escaped_bytes(frame);
    // And back: rows of other lengths over them, the rest of each cleared.
    pty_send_keys(s, {"ppage", "ppage"});
    EXPECT_TRUE(wait_for_screen(s, rows_of(1), cursor_at(0, 0))) << pty_dump(s);
    expect_clean_quit(s);
}

// The bytes a session writes when each key is drawn before the next is sent.
std::string session_bytes(const std::string &content, const std::vector<std::string> &keys,
                          const std::string &locale) {
    Scratch scratch;
    PtyOptions options;
    options.args = {"open", write_file(scratch.dir, "text", content)};
    options.locale = locale;
    PtySession *s = &scratch.session;
    if (!pty_start(s, options) || !pty_wait_ready(s))
        return "no session: " + s->err;
    // Each key waited on until nib waits for the next, so that each is a frame of its own
    // however slow the run.
    for (const std::string &key : keys) {
        pty_send_keys(s, {key});
        if (!pty_wait_blocked(s))
            return "no wait for a key after " + key;
    }
    pty_send_keys(s, {"escape"});
    pty_send_key(s, "q");
    pty_wait_exit(s);
    // The path of the scratch directory is in the title and differs between runs.
    std::string raw = s->raw;
    for (size_t at; (at = raw.find(scratch.dir)) != std::string::npos;)
        raw.replace(at, scratch.dir.size(), "DIR");
    return raw;
}

// Under a UTF-8 locale a file of ASCII alone gets exactly the bytes it gets under C.
TEST(GlyphLocale, AsciiFileGetsTheSameBytesUnderUtf8) {
    std::string content = numbered_lines(30, "line ") + std::string(120, 'w') + "\n";
    std::vector<std::string> keys = {"i",  "x",      "y",     "backspace", "down",
                                     "dc", "end",    "enter", "z",         "npage",
                                     "up", "escape", "i",     "ppage",     "right"};
    std::string in_c = session_bytes(content, keys, "C");
    std::string in_utf8 = session_bytes(content, keys, utf8_locale);
    EXPECT_GT(in_c.size(), 1000u);
    EXPECT_EQ(escaped_bytes(in_utf8), escaped_bytes(in_c));
    // The first screen, without a glyph, is the terminal library's as it always was: it moves
    // to the next row with `vpa` (ESC [ 2 d), which nib's own update never sends.
    EXPECT_NE(in_c.find("\r\x1b[2d"), std::string::npos) << escaped_bytes(in_c);
}

struct ShiftCase {
    const char *name;
    std::string content;
    std::string row;       // after the key, in insert mode at the first byte
    std::string shift;     // the terminal's deletion or insertion of a cell the frame holds, if any
    size_t most_bytes = 0; // the frame's size at most, where it matters
};

// Starts on each case's content, sends the key (its bytes) in insert mode at the first byte,
// and checks the row, the cursor at `cursor_col` and the frame.
void expect_shifts(const ShiftCase *cases, size_t count, const std::string &key, int cursor_col) {
    for (size_t i = 0; i < count; i++) {
        const ShiftCase &c = cases[i];
        SCOPED_TRACE(c.name);
        Scratch scratch;
        PtyOptions options;
        options.rows = 10;
        options.cols = 40;
        options.args = {"open", write_file(scratch.dir, "text", c.content)};
        options.locale = utf8_locale;
        PtySession *s = &scratch.session;
        ASSERT_TRUE(pty_start(s, options)) << s->err;
        ASSERT_TRUE(pty_wait_ready(s)) << pty_dump(s);
        pty_send_keys(s, {"i"});
        ASSERT_TRUE(pty_wait_blocked(s)) << pty_dump(s);
        size_t before = s->raw.size();
        pty_send_bytes(s, key);
        EXPECT_TRUE(wait_for_screen(s, {gutter_row(1, c.row)}, cursor_at(0, cursor_col)));
        expect_screen(s, {gutter_row(1, c.row)}, cursor_at(0, cursor_col));
        std::string frame = s->raw.substr(before);
        if (c.shift.empty()) {
            EXPECT_EQ(frame.find("\x1b[1P"), std::string::npos) << escaped_bytes(frame);
            EXPECT_EQ(frame.find("\x1b[1@"), std::string::npos) << escaped_bytes(frame);
        } else {
            EXPECT_NE(frame.find(c.shift), std::string::npos) << escaped_bytes(frame);
        }
        if (c.most_bytes > 0) {
            EXPECT_LE(frame.size(), c.most_bytes) << escaped_bytes(frame);
        }
        expect_clean_quit(s);
    }
}

// Delete on the first byte of a row: the rest moves left by the terminal's deletion of a cell,
// wide glyphs whole among the cells it moves, and the screen shows them where they belong.
TEST(GlyphShift, WideGlyphsMoveWholeByTheTerminalsDeletion) {
    const std::string letters = alphabet_line(40);
    const ShiftCase cases[] = {
        {"ascii", "x" + letters + "\n", letters.substr(0, 35), "\x1b[1P"},
        {"wide glyph", "x日" + letters + "\n", "日." + letters.substr(0, 32), "\x1b[1P"},
        // a filler at the last column becomes a wide glyph: the row is written
        {"wide glyph gaining room at the right edge", "x" + letters.substr(0, 33) + "日\n",
         letters.substr(0, 33) + "日", ""},
    };
    expect_shifts(cases, std::size(cases), pty_key_bytes("dc"), 0);
}

// A byte typed at the start of a row moves the rest right by the terminal's insertion of a
// cell, a wide glyph at the right edge too: pushed half past the edge it becomes a filler,
// written before the insertion a column left of its place, so that no glyph is split and the
// row is not written again (its 35 cells and more).
TEST(GlyphShift, AWideGlyphPushedPastTheEdgeGoesFirstAsItsFiller) {
    const std::string letters = alphabet_line(40);
    const ShiftCase cases[] = {
        {"wide glyph pushed past the edge", letters.substr(0, 33) + "日\n",
         "x" + letters.substr(0, 33) + ".", "\x1b[1@x", 30},
        {"wide glyph moved whole to the edge", letters.substr(0, 32) + "日本\n",
         "x" + letters.substr(0, 32) + "日", "\x1b[1@x", 30},
    };
    expect_shifts(cases, std::size(cases), "x", 1);
}

} // namespace
