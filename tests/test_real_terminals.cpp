// nib in real terminal emulators, kitty and xterm, on a virtual X display: real key presses
// that each terminal encodes itself, the screen read back from the terminal, and a probe run
// after nib that asks the terminal what it was left in. One display and one kitty serve the
// whole run; each case opens a kitty tab or an xterm of its own.
// SPDX-License-Identifier: MIT
#include "glyph_cells.h"
#include "glyph_width_samples.h"
#include "real_terminal.h"
#include "reliability_support.h"
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

RtWorld world;

// Ends kitty and the display after the last case.
struct WorldEnvironment : testing::Environment {
    void TearDown() override { rt_world_stop(&world); }
};
testing::Environment *const world_environment =
    testing::AddGlobalTestEnvironment(new WorldEnvironment);

const char *terminal_name(RtTerminal t) {
    return t == RtTerminal::kitty ? "kitty" : "xterm";
}

// One case's nib: a file in a folder of its own, nib open on it in a terminal, the screen last
// read. Closed (and the folder removed) when the case ends, whatever happened.
struct NibRun {
    RtSession session;
    RtScreen screen;
    std::string dir;
    pid_t relay = -1; // the relay between the terminal and nib, where one runs
    ~NibRun() {
        // A tmux server of the case's, which outlives the window, ends with it.
        if (!dir.empty() && std::filesystem::exists(dir + "/tmux"))
            std::system(("tmux -S '" + dir + "/tmux' kill-server >/dev/null 2>&1").c_str());
        rt_close(&session);
        if (!dir.empty())
            remove_temp_dir(dir);
    }
};

// Opens nib on `content` and waits until it shows `first_row` and waits for a key. With
// `asked`, a shell writes that question to the terminal first, then runs nib, which gets the
// answer among its keys as if another program had left it.
void start(NibRun *run, RtTerminal terminal, const std::string &content,
           const std::string &first_row, RtOptions options = {}, const std::string &asked = "") {
    run->dir = make_temp_dir();
    options.terminal = terminal;
    options.args = {"open", write_file(run->dir, "text", content)};
    if (!asked.empty()) {
        options.program = "/bin/sh";
        options.args = {"-c",
                        "printf '" + asked + "'; exec " NIB_BINARY " open " + options.args[1]};
    }
    ASSERT_TRUE(rt_open(&run->session, &world, options))
        << "cannot run nib in " << terminal_name(terminal) << ": " << run->session.error;
    ASSERT_TRUE(rt_wait_row(&run->session, 0, first_row, &run->screen))
        << "nib's first screen in " << terminal_name(terminal) << ":\n"
        << rt_dump(run->screen) << run->session.error;
    ASSERT_TRUE(rt_wait_key_wait(&run->session)) << run->session.error;
}

// Waits until the screen's first rows are `rows` and the rest are blank.
void expect_rows(NibRun *run, const std::vector<std::string> &rows, const std::string &after) {
    if (testing::Test::HasFailure())
        return;
    bool shown = rt_wait_screen(
        &run->session,
        [&](const RtScreen &screen) {
            for (size_t i = 0; i < screen.rows.size(); i++)
                if (screen.rows[i] != (i < rows.size() ? rows[i] : ""))
                    return false;
            return screen.rows.size() >= rows.size();
        },
        &run->screen, 3000);
    std::string wanted;
    for (const std::string &row : rows)
        wanted += "|" + row + "\n";
    EXPECT_TRUE(shown) << "after " << after << ", wanted:\n"
                       << wanted << "shown:\n"
                       << rt_dump(run->screen) << run->session.error;
}

// The helpers below do nothing once the case has failed fatally (nib did not start, say), and
// expect_rows nothing once it has failed at all, so that a case reports its first failure.
void keys(NibRun *run, const std::vector<std::string> &names) {
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(rt_keys(&run->session, names)) << run->session.error;
}

void type(NibRun *run, const std::string &text) {
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(rt_type(&run->session, text)) << run->session.error;
}

// Escape, q: nib ends with status 0, and the probe reports the terminal given back.
void quit_and_probe(NibRun *run, RtProbe *probe) {
    keys(run, {"Escape", "q"});
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(rt_wait_probe(&run->session, probe)) << run->session.error;
    EXPECT_EQ(probe->status, "exit 0");
}

class RealTerminal : public testing::TestWithParam<RtTerminal> {};

std::string terminal_param_name(const testing::TestParamInfo<RtTerminal> &info) {
    return terminal_name(info.param);
}

TEST_P(RealTerminal, TypedTextShows) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, GetParam(), "alpha\nbeta\n", gutter_row(1, "alpha")));
    keys(&run, {"i"});
    type(&run, "Hello, World 42!");
    expect_rows(&run, {gutter_row(1, "Hello, World 42!alpha"), gutter_row(2, "beta")},
                "typing in insert mode");
    RtProbe probe;
    quit_and_probe(&run, &probe);
}

// One session walks through the editing keys; each step's keys, then the screen.
struct EditStep {
    std::vector<std::string> keys;
    std::vector<std::string> rows;
};

// Presses each step's keys and waits for its screen; stops at the first that differs.
void walk(NibRun *run, const std::vector<EditStep> &steps) {
    std::string done;
    for (const EditStep &step : steps) {
        keys(run, step.keys);
        for (const std::string &key : step.keys)
            done += key + " ";
        expect_rows(run, step.rows, done);
    }
}

TEST_P(RealTerminal, EditingKeysEdit) {
    const std::vector<EditStep> steps = {
        {{"i", "End", "1"}, {gutter_row(1, "alpha1"), gutter_row(2, "beta")}},
        {{"Home", "2"}, {gutter_row(1, "2alpha1"), gutter_row(2, "beta")}},
        // the cursor stands before 'p': Delete removes it and stays
        {{"Right", "Right", "Delete", "3"}, {gutter_row(1, "2al3ha1"), gutter_row(2, "beta")}},
        {{"BackSpace", "BackSpace"}, {gutter_row(1, "2aha1"), gutter_row(2, "beta")}},
        {{"Down", "4"}, {gutter_row(1, "2aha1"), gutter_row(2, "be4ta")}},
        {{"Up", "Left", "5"}, {gutter_row(1, "2a5ha1"), gutter_row(2, "be4ta")}},
        // Left at the start of a line goes to the end of the line above
        {{"Down", "Home", "Left", "6"}, {gutter_row(1, "2a5ha16"), gutter_row(2, "be4ta")}},
        // Backspace at the start of a line only moves to the end of the line above
        {{"Down", "Home", "BackSpace", "7"}, {gutter_row(1, "2a5ha167"), gutter_row(2, "be4ta")}},
    };
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, GetParam(), "alpha\nbeta\n", gutter_row(1, "alpha")));
    walk(&run, steps);
    RtProbe probe;
    quit_and_probe(&run, &probe);
}

// After q the terminal is as the probe found it before nib: the normal screen with what was
// on it, the cursor shown, the keypad and bracketed paste back to normal.
TEST_P(RealTerminal, EscapeThenQuitGivesTheTerminalBack) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, GetParam(), "alpha\n", gutter_row(1, "alpha")));
    keys(&run, {"i", "x"});
    expect_rows(&run, {gutter_row(1, "xalpha")}, "i x");
    RtProbe probe;
    ASSERT_NO_FATAL_FAILURE(quit_and_probe(&run, &probe));
    EXPECT_EQ(probe.mode_1049, 2) << "alternate screen still on; answers " << probe.answers;
    EXPECT_EQ(probe.mode_25, 1) << "cursor not shown; answers " << probe.answers;
    EXPECT_EQ(probe.mode_1, 2) << "cursor keys left in application mode; " << probe.answers;
    EXPECT_EQ(probe.mode_2004, 2) << "bracketed paste left on; answers " << probe.answers;
    EXPECT_EQ(probe.pending, "") << "input left for the shell";
    // kitty answers for the keyboard protocol on both screens, xterm not at all
    int flags = GetParam() == RtTerminal::kitty ? 0 : -1;
    EXPECT_EQ(probe.keyboard_flags, flags) << probe.answers;
    EXPECT_EQ(probe.alt_keyboard_flags, flags) << probe.answers;
    expect_rows(&run, {"probe: starting", "probe: done"}, "q and the probe");
}

// The locale of a UTF-8 user, whatever the test's own: for the program and for the terminal,
// which may take its character set from it (xterm does).
const std::vector<std::string> utf8_locale = {"LANG=C.UTF-8", "LC_ALL=", "LC_CTYPE="};

// Reads the width probe's report (glyph_width_probe.cpp) and expects every character that
// nib draws as a glyph to have taken the cells wcwidth says, those the terminal draws
// otherwise to be in nib's table of stand-ins, and a cursor report for each of at least
// `least` characters asked about.
void expect_widths_agree(const std::string &path, long least) {
    std::stringstream lines(read_file(path));
    std::string line, wrong;
    long measured = -1, asked = -1;
    int stand_ins = 0, wrong_count = 0;
    while (std::getline(lines, line)) {
        if (sscanf(line.c_str(), "measured %ld of %ld", &measured, &asked) == 2)
            continue;
        // U+XXXX, the class where the line has it, wcwidth, the advance
        unsigned code = 0;
        int width = 0, advance = 0;
        size_t last = line.find_last_of(' ');
        size_t before = last == std::string::npos ? last : line.find_last_of(' ', last - 1);
        ASSERT_TRUE(before != std::string::npos && sscanf(line.c_str(), "U+%x", &code) == 1 &&
                    sscanf(line.c_str() + before, "%d %d", &width, &advance) == 2)
            << line;
        if (width == advance)
            continue;
        if (drawn_as_stand_ins(static_cast<char32_t>(code)))
            stand_ins++;
        else if (++wrong_count <= 20)
            wrong += line + "\n";
    }
    EXPECT_EQ(measured, asked) << "characters the terminal gave no cursor report for";
    EXPECT_GE(asked, least) << "the probe left characters out";
    EXPECT_EQ(wrong_count, 0) << "characters drawn wider or narrower than wcwidth says, that "
                                 "nib would draw as glyphs (U+code, wcwidth, advance), from:\n"
                              << wrong << stand_ins << " others are nib's stand-ins";
}

// Every character that wcwidth gives one or two cells, but the large blocks of one class
// sampled, has the cells wcwidth says in the terminal, by the terminal's own report of its
// cursor, or is drawn as stand-ins.
TEST_P(RealTerminal, GlyphWidthsAgreeWithWcwidth) {
    NibRun run;
    run.dir = make_temp_dir();
    RtOptions options;
    options.terminal = GetParam();
    options.program = NIB_GLYPH_WIDTH_PROBE;
    options.args = {run.dir + "/widths"};
    options.env = utf8_locale;
    options.terminal_env = utf8_locale;
    ASSERT_TRUE(rt_open(&run.session, &world, options)) << run.session.error;
    RtProbe probe;
    ASSERT_TRUE(rt_wait_probe(&run.session, &probe, 60000)) << run.session.error;
    EXPECT_EQ(probe.status, "exit 0");
    expect_widths_agree(run.dir + "/widths", 40000);
}

// Under a UTF-8 locale French, Japanese and emoji text read as text, each byte's cell where the
// layout puts it: a glyph on its first bytes' cells, a filler on each other byte's; and stay so
// when a byte typed before them moves them by the terminal's insertion of a cell, wide glyphs
// whole.
TEST_P(RealTerminal, Utf8TextReadsAsText) {
    NibRun run;
    RtOptions options;
    options.env = utf8_locale;
    options.terminal_env = utf8_locale;
    std::vector<std::string> rows = {gutter_row(1, "café. crè.me"),
                                     gutter_row(2, "日.本.語.の.テ.キ.ス.ト."),
                                     gutter_row(3, "smile 😀.. ok")};
    ASSERT_NO_FATAL_FAILURE(
        start(&run, GetParam(), "café crème\n日本語のテキスト\nsmile 😀 ok\n", rows[0], options));
    expect_rows(&run, rows, "opening");
    keys(&run, {"i"});
    type(&run, "x");
    rows[0] = gutter_row(1, "xcafé. crè.me");
    expect_rows(&run, rows, "i x");
    keys(&run, {"Down", "Home"});
    type(&run, "y");
    rows[1] = gutter_row(2, "y日.本.語.の.テ.キ.ス.ト.");
    expect_rows(&run, rows, "Down Home y");
    keys(&run, {"Down", "Home"});
    type(&run, "z");
    rows[2] = gutter_row(3, "zsmile 😀.. ok");
    expect_rows(&run, rows, "Down Home z");
    RtProbe probe;
    quit_and_probe(&run, &probe);
}

// Pages of Greek text, where glyphs and fillers take turns, redrawn by nib's update: each row
// written with its fillers plain, then the fillers again under dim, the cursor moving between
// them with dim on. Every glyph and filler lands where the layout puts it, down and back up.
TEST_P(RealTerminal, GlyphRowsRedrawnByPagesStayInTheirCells) {
    GreekLines greek = greek_lines(60, 75);
    const std::vector<std::string> &dotted = greek.shown;
    auto rows_from = [&](int first, int count) {
        std::vector<std::string> rows;
        for (int n = first; n < first + count; n++)
            rows.push_back(gutter_row(n, dotted[static_cast<size_t>(n)]));
        return rows;
    };
    NibRun run;
    RtOptions options;
    options.env = utf8_locale;
    options.terminal_env = utf8_locale;
    ASSERT_NO_FATAL_FAILURE(
        start(&run, GetParam(), greek.content, gutter_row(1, dotted[1]), options));
    int window = static_cast<int>(run.screen.rows.size());
    ASSERT_GE(window, 10);
    ASSERT_LE(2 * window + 1, 60);
    expect_rows(&run, rows_from(1, window), "opening");
    // The first Page Down scrolls by a line, the second draws every row anew.
    keys(&run, {"i", "Next", "Next"});
    expect_rows(&run, rows_from(window + 2, window), "two pages down");
    keys(&run, {"Prior", "Prior"});
    expect_rows(&run, rows_from(1, window), "two pages back up");
    RtProbe probe;
    quit_and_probe(&run, &probe);
}

// A byte typed before a row whose last cells are a wide glyph: pushed half past the edge, the
// glyph becomes a filler, written first over its left half (which the terminal blanks whole)
// before the terminal's insertion moves the row right.
TEST_P(RealTerminal, WideGlyphPushedPastTheEdgeLeavesItsFiller) {
    std::string letters = alphabet_line(73);
    NibRun run;
    RtOptions options;
    options.env = utf8_locale;
    options.terminal_env = utf8_locale;
    ASSERT_NO_FATAL_FAILURE(start(&run, GetParam(), letters + "日\n" + letters + "本z\n",
                                  gutter_row(1, letters + "日"), options));
    expect_rows(&run, {gutter_row(1, letters + "日"), gutter_row(2, letters + "本")}, "opening");
    keys(&run, {"i"});
    type(&run, "x");
    expect_rows(&run, {gutter_row(1, "x" + letters + "."), gutter_row(2, letters + "本")},
                "x before the first line");
    type(&run, "y");
    expect_rows(&run, {gutter_row(1, "xy" + letters), gutter_row(2, letters + "本")}, "y after it");
    RtProbe probe;
    quit_and_probe(&run, &probe);
}

INSTANTIATE_TEST_SUITE_P(Kitty, RealTerminal, testing::Values(RtTerminal::kitty),
                         terminal_param_name);
INSTANTIATE_TEST_SUITE_P(Xterm, RealTerminal, testing::Values(RtTerminal::xterm),
                         terminal_param_name);

} // namespace

namespace {

// The probe itself: a program that pushes keyboard flags on the alternate screen and leaves
// without popping them is caught, although the normal screen's flags are clean.
TEST(KittyProbe, SeesFlagsLeftOnTheAlternateScreen) {
    RtSession session;
    RtOptions options;
    options.program = "sh";
    options.args = {"-c", "printf '\\033[?1049h\\033[>1u\\033[?1049l'"};
    ASSERT_TRUE(rt_open(&session, &world, options)) << session.error;
    RtProbe probe;
    bool reported = rt_wait_probe(&session, &probe);
    rt_close(&session);
    ASSERT_TRUE(reported) << session.error;
    EXPECT_EQ(probe.status, "exit 0");
    EXPECT_EQ(probe.keyboard_flags, 0) << probe.answers;
    EXPECT_EQ(probe.alt_keyboard_flags, 1) << probe.answers;
}

// A paste of q, Escape, a line end and Q into insert mode in xterm is text, and the mode stays
// insert: c typed after it is inserted behind it.
void expect_paste_is_text(const RtOptions &options) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::xterm, "ab\n", gutter_row(1, "ab"), options));
    keys(&run, {"i", "Right"});
    ASSERT_TRUE(rt_paste(&run.session, "q\x1bz\nQ")) << run.session.error;
    // Escape and the line end show as their stand-ins, [ and J
    expect_rows(&run, {gutter_row(1, "aq[zJQb")}, "the paste");
    keys(&run, {"c"});
    expect_rows(&run, {gutter_row(1, "aq[zJQcb")}, "the paste and c");
    RtProbe probe;
    ASSERT_NO_FATAL_FAILURE(quit_and_probe(&run, &probe));
    EXPECT_EQ(probe.mode_2004, 2) << "bracketed paste left on; " << probe.answers;
}

// xterm-256color's description has the paste marks, so nib turns bracketed paste on.
TEST(XtermPaste, MarkedPasteIsTextInInsertMode) {
    expect_paste_is_text({});
}

} // namespace

namespace {

// kitty with its keyboard protocol: nib asks, pushes "disambiguate escape codes" and decodes
// what kitty then sends, so that each key pressed is one key to nib.

// Escape is a sequence of its own: O and A typed right behind it are two normal-mode keys
// that do nothing, never the rest of an Up arrow.
TEST(KittyProtocol, EscapeThenOAIsEscapeAndTwoKeys) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::kitty, "ab\ncd\n", gutter_row(1, "ab")));
    keys(&run, {"i", "Down", "Right"});
    ASSERT_TRUE(rt_wait_screen(
        &run.session,
        [](const RtScreen &screen) {
            return PtyPos{screen.cursor_row, screen.cursor_col} == cursor_at(1, 1);
        },
        &run.screen))
        << "i Down Right:\n"
        << rt_dump(run.screen);
    ASSERT_TRUE(rt_wait_key_wait(&run.session)) << run.session.error;
    // 10 ms apart: well inside the Escape delay, which joins them without the protocol
    ASSERT_TRUE(rt_keys(&run.session, {"Escape", "O", "A"}, 10)) << run.session.error;
    keys(&run, {"i", "x"});
    expect_rows(&run, {gutter_row(1, "ab"), gutter_row(2, "cxd")}, "Escape O A i x");
}

// Ctrl with a letter is the byte kitty sends for it without the protocol, inserted and shown
// as its reverse-video stand-in; Ctrl+[ is Escape.
TEST(KittyProtocol, CtrlLettersAreTheirControlBytes) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::kitty, "ab\n", gutter_row(1, "ab")));
    keys(&run, {"i", "ctrl+a", "ctrl+c", "ctrl+z", "ctrl+space", "ctrl+j", "ctrl+m"});
    expect_rows(&run, {gutter_row(1, "ACZ@JJab")}, "i and the Ctrl letters");
    EXPECT_EQ(run.screen.reverse[0], reverse_row("rrrrrr")) << rt_dump(run.screen);
    keys(&run, {"ctrl+bracketleft", "x", "i", "y"});
    expect_rows(&run, {gutter_row(1, "ACZ@JJyab")}, "Ctrl+[ x i y");
}

// Alt with a letter has no row: nothing in either mode, and never Escape then the letter.
TEST(KittyProtocol, AltLettersDoNothing) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::kitty, "ab\n", gutter_row(1, "ab")));
    keys(&run, {"i", "alt+q", "alt+i", "x"});
    expect_rows(&run, {gutter_row(1, "xab")}, "i Alt+q Alt+i x");
    keys(&run, {"Escape", "alt+q", "alt+i", "x", "i", "y"});
    expect_rows(&run, {gutter_row(1, "xyab")}, "Escape Alt+q Alt+i x i y");
}

// Keypad Enter is keypad Enter, a step right in insert mode, whatever byte the terminal would
// otherwise send for it.
TEST(KittyProtocol, KeypadEnterStepsRight) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::kitty, "abc\n", gutter_row(1, "abc")));
    keys(&run, {"i", "KP_Enter", "x", "KP_Enter", "y"});
    expect_rows(&run, {gutter_row(1, "axbyc")}, "i KP_Enter x KP_Enter y");
}

// Page keys move; Insert, a function key and modified cursor keys have no row.
TEST(KittyProtocol, OtherEditingKeys) {
    const std::vector<EditStep> steps = {
        {{"i", "Next", "x"}, {gutter_row(1, "ab"), gutter_row(2, "cd"), gutter_row(3, "x")}},
        {{"Prior", "y"}, {gutter_row(1, "ayb"), gutter_row(2, "cd"), gutter_row(3, "x")}},
        {{"Insert", "F5", "shift+Left", "ctrl+Right", "alt+Up", "z"},
         {gutter_row(1, "ayzb"), gutter_row(2, "cd"), gutter_row(3, "x")}},
    };
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::kitty, "ab\ncd\n", gutter_row(1, "ab")));
    walk(&run, steps);
}

// Ctrl+Home and Ctrl+End in insert mode: the start of the first line, the end of the last;
// in normal mode, nothing.
TEST(KittyProtocol, CtrlHomeAndCtrlEnd) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::kitty, "ab\ncd\nef\n", gutter_row(1, "ab")));
    keys(&run, {"i", "Down", "Right", "ctrl+End", "x"});
    expect_rows(&run, {gutter_row(1, "ab"), gutter_row(2, "cd"), gutter_row(3, "efx")},
                "i Down Right Ctrl+End x");
    keys(&run, {"ctrl+Home", "y"});
    expect_rows(&run, {gutter_row(1, "yab"), gutter_row(2, "cd"), gutter_row(3, "efx")},
                "Ctrl+Home y");
    keys(&run, {"Escape", "ctrl+End", "i", "z"});
    expect_rows(&run, {gutter_row(1, "yzab"), gutter_row(2, "cd"), gutter_row(3, "efx")},
                "Escape Ctrl+End i z");
}

// kitty marks pastes once nib has turned bracketed paste on after asking (its description has
// no marks): P, Escape, q, a line end and Q pasted into insert mode are text.
TEST(KittyProtocol, PasteIntoInsertModeIsText) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::kitty, "ab\n", gutter_row(1, "ab")));
    keys(&run, {"i", "Right"});
    ASSERT_TRUE(rt_paste(&run.session, "P\x1bq\nQ")) << run.session.error;
    expect_rows(&run, {gutter_row(1, "aP[qJQb")}, "the paste");
    EXPECT_EQ(run.screen.reverse[0], reverse_row("  r r")) << rt_dump(run.screen);
    keys(&run, {"c"});
    expect_rows(&run, {gutter_row(1, "aP[qJQcb")}, "the paste and c");
}

// nib leaves kitty's keyboard stack as it found it: popped after q and after SIGTERM, on the
// alternate screen (where it pushed) and the normal one. Alt+q doing nothing shows that the
// protocol was on while nib ran.
void expect_protocol_popped(bool by_signal) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::kitty, "ab\n", gutter_row(1, "ab")));
    keys(&run, {"i", "alt+q", "x"});
    expect_rows(&run, {gutter_row(1, "xab")}, "i Alt+q x");
    ASSERT_FALSE(testing::Test::HasFailure());
    RtProbe probe;
    if (by_signal) {
        ASSERT_TRUE(rt_wait_key_wait(&run.session)) << run.session.error;
        ASSERT_TRUE(rt_signal(&run.session, SIGTERM)) << run.session.error;
        ASSERT_TRUE(rt_wait_probe(&run.session, &probe)) << run.session.error;
        EXPECT_EQ(probe.status, "signal 15");
    } else {
        ASSERT_NO_FATAL_FAILURE(quit_and_probe(&run, &probe));
    }
    EXPECT_EQ(probe.keyboard_flags, 0) << probe.answers;
    EXPECT_EQ(probe.alt_keyboard_flags, 0) << probe.answers;
    EXPECT_EQ(probe.mode_1049, 2) << probe.answers;
    EXPECT_EQ(probe.mode_2004, 2) << probe.answers;
    EXPECT_EQ(probe.pending, "") << "input left for the shell";
    expect_rows(&run, {"probe: starting", "probe: done"}, "nib and the probe");
}

TEST(KittyProtocol, PoppedAfterQuit) {
    expect_protocol_popped(false);
}

TEST(KittyProtocol, PoppedAfterSigterm) {
    expect_protocol_popped(true);
}

// A stop nib never sees (SIGSTOP), then two continues, each waited for.
void stop_and_continue_twice(NibRun *run) {
    for (int signal_number : {SIGSTOP, SIGCONT, SIGCONT}) {
        ASSERT_TRUE(rt_signal(&run->session, signal_number)) << run->session.error;
        if (signal_number == SIGSTOP)
            ASSERT_TRUE(rt_wait_screen(
                &run->session,
                [&](const RtScreen &) { return process_state(run->session.nib) == 'T'; },
                &run->screen))
                << "not stopped";
        else
            ASSERT_TRUE(rt_wait_key_wait(&run->session)) << run->session.error;
    }
}

// A stop nib never sees (SIGSTOP) and continues that follow no stop of its own: nib's entry
// stays on kitty's stack, so nothing is pushed again, and after q the alternate screen's
// flags are those nib found there; the next full-screen program gets Escape as a plain byte.
TEST(KittyProtocol, ContinuesWithoutAStopOfItsOwnLeaveTheStackAsFound) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::kitty, "ab\n", gutter_row(1, "ab")));
    ASSERT_NO_FATAL_FAILURE(stop_and_continue_twice(&run));
    // Still under the protocol: Alt+q does nothing.
    keys(&run, {"i", "alt+q", "x"});
    expect_rows(&run, {gutter_row(1, "xab")}, "the continues, then i Alt+q x");
    RtProbe probe;
    ASSERT_NO_FATAL_FAILURE(quit_and_probe(&run, &probe));
    EXPECT_EQ(probe.alt_keyboard_flags, 0) << probe.answers;
    EXPECT_EQ(probe.keyboard_flags, 0) << probe.answers;
    EXPECT_EQ(probe.mode_1049, 2) << probe.answers;
}

// tmux inside kitty, under tmux's description without paste marks (screen's): tmux answers
// no question about the paste mode, but marks pastes for a pane that turns it on, which nib
// does with xterm's switch. A paste of P, Escape, q, a line end and Q into insert mode is text.
TEST(KittyTmux, PasteHoldingEscapeAndQIsText) {
    NibRun run;
    run.dir = make_temp_dir();
    RtOptions options;
    options.program = "tmux";
    options.args = {
        "-S",  run.dir + "/tmux", "-f",       "/dev/null", "new-session",
        "env", "TERM=screen",     NIB_BINARY, "open",      write_file(run.dir, "text", "ab\n")};
    ASSERT_TRUE(rt_open(&run.session, &world, options))
        << "cannot run tmux in kitty: " << run.session.error;
    ASSERT_TRUE(rt_wait_row(&run.session, 0, gutter_row(1, "ab"), &run.screen, 10000))
        << rt_dump(run.screen) << run.session.error;
    usleep(500 * 1000); // the answers and the paste mode's switch through tmux
    keys(&run, {"i", "Right"});
    ASSERT_TRUE(rt_paste(&run.session, "P\x1bq\nQ")) << run.session.error;
    ASSERT_TRUE(rt_wait_screen(
        &run.session,
        [](const RtScreen &screen) {
            return !screen.rows.empty() && screen.rows[0] == gutter_row(1, "aP[qJQb");
        },
        &run.screen))
        << "the paste:\n"
        << rt_dump(run.screen);
    keys(&run, {"c"});
    ASSERT_TRUE(rt_wait_row(&run.session, 0, gutter_row(1, "aP[qJQcb"), &run.screen))
        << "the paste and c:\n"
        << rt_dump(run.screen);
    keys(&run, {"Escape"});
    usleep(700 * 1000); // past tmux's own Escape delay
    keys(&run, {"q"});
    RtProbe probe;
    ASSERT_TRUE(rt_wait_probe(&run.session, &probe, 10000)) << run.session.error;
    EXPECT_EQ(probe.status, "exit 0");
}

// xterm without the protocol: a complete control sequence that the description does not bind
// is one key with no row. Ctrl+Alt+Shift with Up, Delete, Home or F5 sends one (CSI 1;8A,
// CSI 3;8~, CSI 1;8H, CSI 15;8~: xterm-256color names these keys with fewer modifiers only).
TEST(XtermKeys, UnknownSequenceIsOneKeyThatDoesNothing) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::xterm, "ab\n", gutter_row(1, "ab")));
    keys(&run, {"i", "Right", "ctrl+alt+shift+Up", "ctrl+alt+shift+Delete", "ctrl+alt+shift+Home",
                "ctrl+alt+shift+F5", "x"});
    expect_rows(&run, {gutter_row(1, "axb")}, "i Right, four unbound chords, x");
    keys(&run, {"Escape", "ctrl+alt+shift+Up", "ctrl+alt+shift+F5", "i", "y"});
    expect_rows(&run, {gutter_row(1, "axyb")}, "Escape, two unbound chords, i y");
}

// Bracketed paste on before nib (a shell turned it on): nib asks before it switches, the
// terminal reports the mode set, and after q it is still on; under a description with its own
// switch (xterm-256color's, in xterm) and under one without (kitty's, where nib switches with
// xterm's sequences).
void expect_paste_mode_found_on_left_on(RtTerminal terminal) {
    NibRun run;
    run.dir = make_temp_dir();
    RtOptions options;
    options.terminal = terminal;
    options.program = "sh";
    options.args = {"-c", "printf '\\033[?2004h'; exec \"$0\" open \"$1\"", NIB_BINARY,
                    write_file(run.dir, "text", "ab\n")};
    ASSERT_TRUE(rt_open(&run.session, &world, options)) << run.session.error;
    ASSERT_TRUE(rt_wait_row(&run.session, 0, gutter_row(1, "ab"), &run.screen))
        << rt_dump(run.screen) << run.session.error;
    ASSERT_TRUE(rt_wait_key_wait(&run.session)) << run.session.error;
    keys(&run, {"i", "Right"});
    ASSERT_TRUE(rt_paste(&run.session, "q\x1bz")) << run.session.error;
    expect_rows(&run, {gutter_row(1, "aq[zb")}, "the paste");
    RtProbe probe;
    ASSERT_NO_FATAL_FAILURE(quit_and_probe(&run, &probe));
    EXPECT_EQ(probe.mode_2004, 1) << "bracketed paste turned off; " << probe.answers;
}

TEST(XtermPaste, ModeFoundOnIsLeftOn) {
    expect_paste_mode_found_on_left_on(RtTerminal::xterm);
}

TEST(KittyPaste, ModeFoundOnIsLeftOn) {
    expect_paste_mode_found_on_left_on(RtTerminal::kitty);
}

// Another program's question whose answer is a DCS string comes to nib as keys: kitty's
// version (ESC P > | kitty(...) ESC \, whose i would enter insert mode and insert the rest),
// xterm's cursor style (ESC P 1 $ r ... q ESC \, whose q would quit). It does nothing.
void expect_dcs_answer_does_nothing(RtTerminal terminal, const std::string &asked) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, terminal, "ab\n", gutter_row(1, "ab"), {}, asked));
    keys(&run, {"i", "x"});
    expect_rows(&run, {gutter_row(1, "xab")}, "a DCS answer as keys, then i x");
    RtProbe probe;
    quit_and_probe(&run, &probe);
}

TEST(KittyKeys, DcsAnswerOfAnotherProgramDoesNothing) {
    expect_dcs_answer_does_nothing(RtTerminal::kitty, "\\033[>q");
}

TEST(XtermKeys, DcsAnswerOfAnotherProgramDoesNothing) {
    expect_dcs_answer_does_nothing(RtTerminal::xterm, "\\033P$q q\\033\\\\");
}

// Where the description has no marks (xterm-color's), nib asks, xterm reports the mode
// known, and nib turns bracketed paste on with xterm's sequences.
TEST(XtermPaste, MarksFoundByAsking) {
    RtOptions options;
    options.term = "xterm-color";
    expect_paste_is_text(options);
}

} // namespace

namespace {

// Through the relay (real_terminal_relay.cpp), which runs nib on a pty of its own and copies
// bytes both ways: a real terminal's answers cut as a slow link cuts them, a paste start that
// no real terminal sends. Each runs nib on "ab".

// The relay's command line: `relay_options`, nib's process id to the case's folder, then
// `program`.
std::vector<std::string> relay_command(const NibRun &run, std::vector<std::string> relay_options,
                                       const std::vector<std::string> &program) {
    std::vector<std::string> command = {NIB_REAL_TERMINAL_RELAY, "--pid-file", run.dir + "/relayed",
                                        "--in-log", run.dir + "/given"};
    command.insert(command.end(), relay_options.begin(), relay_options.end());
    command.push_back("--");
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

// Waits for the relay's pid file: the session's nib becomes nib itself, run->relay the relay.
void adopt_relayed_nib(NibRun *run) {
    std::string text;
    long long deadline = pty_now_ms() + 8000;
    while ((text = read_file(run->dir + "/relayed")).empty() && pty_now_ms() < deadline)
        usleep(10 * 1000);
    int nib = 0, relay = 0;
    ASSERT_EQ(sscanf(text.c_str(), "%d %d", &nib, &relay), 2) << "the relay did not start nib";
    run->session.nib = nib;
    run->relay = relay;
}

// What nib was given through the relay, so far.
std::string given(const NibRun &run) {
    return read_file(run.dir + "/given");
}

// `text` as one word for the shell.
std::string shell_quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// nib on "ab" behind the relay, as the terminal's command, with `before` (a shell line) run
// first where given; waits until nib shows the file. The case's folder is made here unless
// the case made it.
void start_relayed(NibRun *run, RtTerminal terminal, const std::vector<std::string> &relay_options,
                   const std::string &before = "") {
    if (run->dir.empty())
        run->dir = make_temp_dir();
    std::vector<std::string> program = {NIB_BINARY, "open", write_file(run->dir, "text", "ab\n")};
    if (!before.empty())
        program = {"sh", "-c",
                   before + "\nexec " + shell_quoted(program[0]) + " open " +
                       shell_quoted(program[2])};
    std::vector<std::string> command = relay_command(*run, relay_options, program);
    RtOptions options;
    options.terminal = terminal;
    options.program = command[0];
    options.args.assign(command.begin() + 1, command.end());
    ASSERT_TRUE(rt_open(&run->session, &world, options))
        << "cannot run the relay in " << terminal_name(terminal) << ": " << run->session.error;
    ASSERT_NO_FATAL_FAILURE(adopt_relayed_nib(run));
    ASSERT_TRUE(rt_wait_row(&run->session, 0, gutter_row(1, "ab"), &run->screen))
        << rt_dump(run->screen) << run->session.error;
}

// A shell line that asks the terminal `question` (in printf's form) in the background, once
// the case's file "go" exists: another program that shares the terminal with nib.
std::string late_question(const NibRun &run, const std::string &question) {
    return "(until [ -e " + shell_quoted(run.dir + "/go") + " ]; do sleep 0.05; done; printf " +
           shell_quoted(question) + ") &";
}

// Lets the late question go, and waits until nib has been given an answer that begins with
// `answer_head`.
void ask_late(NibRun *run, const std::string &answer_head) {
    write_file(run->dir, "go", "");
    long long deadline = pty_now_ms() + 5000;
    while (given(*run).find(answer_head) == std::string::npos && pty_now_ms() < deadline)
        usleep(20 * 1000);
    ASSERT_NE(given(*run).find(answer_head), std::string::npos)
        << "the terminal's answer did not come: " << given(*run);
}

// Another program asks the terminal a question while nib is in insert mode, and the answer, a
// complete control string, comes to nib as keys: it does nothing, and x typed after it is
// inserted (its Escape would have left insert mode).
void expect_late_answer_does_nothing(RtTerminal terminal, const std::string &question,
                                     const std::string &answer_head) {
    NibRun run;
    run.dir = make_temp_dir();
    ASSERT_NO_FATAL_FAILURE(start_relayed(&run, terminal, {}, late_question(run, question)));
    ASSERT_TRUE(rt_wait_key_wait(&run.session)) << run.session.error;
    keys(&run, {"i"});
    ASSERT_TRUE(rt_wait_key_wait(&run.session)) << run.session.error;
    ASSERT_NO_FATAL_FAILURE(ask_late(&run, answer_head));
    type(&run, "x");
    expect_rows(&run, {gutter_row(1, "xab")},
                "another program's answer as keys in insert mode, then x");
    RtProbe probe;
    quit_and_probe(&run, &probe);
}

// The background colour's answer, an OSC string: ESC ] 11 ; rgb:... ST (kitty) or BEL
// (xterm, which ends it as the question was ended).
TEST(KittyRelay, OscAnswerOfAnotherProgramDoesNothing) {
    expect_late_answer_does_nothing(RtTerminal::kitty, "\\033]11;?\\007", "\x1b]11;rgb:");
}

TEST(XtermRelay, OscAnswerOfAnotherProgramDoesNothing) {
    expect_late_answer_does_nothing(RtTerminal::xterm, "\\033]11;?\\007", "\x1b]11;rgb:");
}

// A cut of the terminal's first bytes: how many go before the pause, and the pause.
struct AnswerCut {
    int bytes;
    int pause_ms;
};

std::vector<std::string> cut_options(const AnswerCut &cut) {
    // i as if pressed before the answers came: they arrive in insert mode
    return {"--cut", std::to_string(cut.bytes) + ":" + std::to_string(cut.pause_ms), "--before-cut",
            "i"};
}

std::string cut_name(const AnswerCut &cut) {
    return "the answers cut after " + std::to_string(cut.bytes) + " bytes for " +
           std::to_string(cut.pause_ms) + " ms";
}

// Waits until nib has been given what came after the pause, and then waits for a key; the
// cut fell inside an answer.
void wait_cut_given(NibRun *run, const AnswerCut &cut) {
    size_t before_pause = 1 + static_cast<size_t>(cut.bytes);
    long long deadline = pty_now_ms() + 5000;
    while (given(*run).size() <= before_pause && pty_now_ms() < deadline)
        usleep(10 * 1000);
    std::string bytes = given(*run);
    ASSERT_GT(bytes.size(), before_pause) << "nothing came after the pause";
    ASSERT_EQ(bytes.rfind("i\x1b[?", 0), 0u) << "the cut fell on no answer";
    ASSERT_TRUE(rt_wait_key_wait(&run->session)) << run->session.error;
}

// The terminal's answers, cut after their Escape (or ESC [) by a pause longer than the Escape
// delay while nib is in insert mode, are no keys: the mode and the text stay, and in kitty
// the keyboard protocol comes on (Alt+q does nothing, where Escape then q would quit) and is
// popped at the end.
void expect_cut_answers_are_no_keys(RtTerminal terminal, const AnswerCut &cut) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start_relayed(&run, terminal, cut_options(cut)));
    ASSERT_NO_FATAL_FAILURE(wait_cut_given(&run, cut));
    type(&run, "x");
    expect_rows(&run, {gutter_row(1, "xab")}, cut_name(cut) + ", then x");
    if (terminal == RtTerminal::kitty) {
        keys(&run, {"alt+q", "y"});
        expect_rows(&run, {gutter_row(1, "xyab")}, cut_name(cut) + ", then x Alt+q y");
    }
    RtProbe probe;
    ASSERT_NO_FATAL_FAILURE(quit_and_probe(&run, &probe));
    int flags = terminal == RtTerminal::kitty ? 0 : -1;
    EXPECT_EQ(probe.keyboard_flags, flags) << probe.answers;
    EXPECT_EQ(probe.alt_keyboard_flags, flags) << probe.answers;
    EXPECT_EQ(probe.mode_2004, 2) << probe.answers;
}

struct CutCase {
    RtTerminal terminal;
    AnswerCut cut;
};

void PrintTo(const CutCase &c, std::ostream *out) {
    *out << terminal_name(c.terminal) << ", " << cut_name(c.cut);
}

class RelayedAnswers : public testing::TestWithParam<CutCase> {};

TEST_P(RelayedAnswers, CutAtTheirEscapeAreNoKeys) {
    expect_cut_answers_are_no_keys(GetParam().terminal, GetParam().cut);
}

std::string cut_case_name(const testing::TestParamInfo<CutCase> &info) {
    return std::to_string(info.param.cut.bytes) + "_bytes_" +
           std::to_string(info.param.cut.pause_ms) + "_ms";
}

INSTANTIATE_TEST_SUITE_P(Kitty, RelayedAnswers,
                         testing::Values(CutCase{RtTerminal::kitty, {1, 40}},
                                         CutCase{RtTerminal::kitty, {2, 300}}),
                         cut_case_name);
INSTANTIATE_TEST_SUITE_P(Xterm, RelayedAnswers,
                         testing::Values(CutCase{RtTerminal::xterm, {1, 300}},
                                         CutCase{RtTerminal::xterm, {2, 40}}),
                         cut_case_name);

// What a broken terminal sends: a paste's start, its text and the first bytes of its end
// mark, and nothing more.
const char *const endless_paste = "\\e[200~pasted\\e[20";

// Longer than a paste may be silent (3 s).
constexpr int past_paste_silence_ms = 3500;

// A paste start with no end, in insert mode: its text is inserted, and after 3 s of silence
// the paste has ended, the part of its end mark with it: x is typed in insert mode, Escape
// and q are keys again, and quit.
void expect_endless_paste_ends(RtTerminal terminal) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start_relayed(&run, terminal, {"--on-usr1", endless_paste}));
    ASSERT_TRUE(rt_wait_key_wait(&run.session)) << run.session.error;
    keys(&run, {"i"});
    ASSERT_TRUE(rt_wait_key_wait(&run.session)) << run.session.error;
    ASSERT_EQ(kill(run.relay, SIGUSR1), 0);
    expect_rows(&run, {gutter_row(1, "pastedab")}, "a paste start with no end");
    usleep(past_paste_silence_ms * 1000);
    type(&run, "x");
    expect_rows(&run, {gutter_row(1, "pastedxab")}, "the paste's silence, then x");
    RtProbe probe;
    quit_and_probe(&run, &probe);
}

TEST(KittyRelay, PasteWithNoEndEndsAfterSilence) {
    expect_endless_paste_ends(RtTerminal::kitty);
}

TEST(XtermRelay, PasteWithNoEndEndsAfterSilence) {
    expect_endless_paste_ends(RtTerminal::xterm);
}

} // namespace

namespace {

// tmux inside kitty, nib in a pane under tmux's own description (screen's), behind the relay.
// tmux answers only the device attributes, and is the terminal whose answers the relay cuts.

// Starts tmux in kitty with a pane that runs `before`, nib (its standard error to the folder's
// file "stderr", its status to "status") and `after`, shell lines; waits until nib shows the file
// ("ab" unless `content` is given, then `first_row`). `locale` ("NAME=VALUE") goes to tmux and,
// on its command line, to nib: tmux passes a client's environment only partly.
// The case's folder is made here unless the case made it.
void start_in_tmux(NibRun *run, const std::vector<std::string> &relay_options,
                   const std::string &before = "", const std::string &after = "",
                   const std::string &content = "ab\n",
                   const std::string &first_row = gutter_row(1, "ab"),
                   const std::vector<std::string> &locale = {}) {
    if (run->dir.empty())
        run->dir = make_temp_dir();
    std::vector<std::string> program = {"env", "TERM=screen"};
    program.insert(program.end(), locale.begin(), locale.end());
    program.insert(program.end(), {NIB_BINARY, "open", write_file(run->dir, "text", content)});
    std::string line;
    for (const std::string &word : relay_command(*run, relay_options, program))
        line += shell_quoted(word) + " ";
    std::string script = before + "\n" + line + "2>" + shell_quoted(run->dir + "/stderr") +
                         "\necho $? >" + shell_quoted(run->dir + "/status") + "\n" + after;
    RtOptions options;
    options.program = "tmux";
    options.args = {"-S", run->dir + "/tmux", "-f", "/dev/null", "new-session", "sh", "-c", script};
    options.env = locale;
    ASSERT_TRUE(rt_open(&run->session, &world, options))
        << "cannot run tmux in kitty: " << run->session.error;
    ASSERT_NO_FATAL_FAILURE(adopt_relayed_nib(run));
    ASSERT_TRUE(rt_wait_row(&run->session, 0, first_row, &run->screen, 10000))
        << rt_dump(run->screen) << run->session.error;
    ASSERT_TRUE(rt_wait_key_wait(&run->session)) << run->session.error;
}

// Waits until row `row` reads `text`, whatever tmux's status line shows below.
void expect_row(NibRun *run, int row, const std::string &text, const std::string &after) {
    if (testing::Test::HasFailure())
        return;
    EXPECT_TRUE(rt_wait_row(&run->session, row, text, &run->screen))
        << "after " << after << ", wanted row " << row << " to read '" << text << "':\n"
        << rt_dump(run->screen);
}

// Escape, past tmux's own Escape delay, then q: nib ends with status 0, and tmux with it.
void quit_in_tmux(NibRun *run) {
    keys(run, {"Escape"});
    usleep(700 * 1000);
    keys(run, {"q"});
    if (testing::Test::HasFatalFailure())
        return;
    RtProbe probe;
    ASSERT_TRUE(rt_wait_probe(&run->session, &probe, 10000)) << run->session.error;
    EXPECT_EQ(probe.status, "exit 0");
    EXPECT_EQ(read_file(run->dir + "/status"), "0\n") << "nib's status";
}

TEST(KittyTmux, AnswerCutAtItsEscapeIsNoKeys) {
    AnswerCut cut = {1, 300};
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start_in_tmux(&run, cut_options(cut)));
    ASSERT_NO_FATAL_FAILURE(wait_cut_given(&run, cut));
    type(&run, "x");
    expect_row(&run, 0, gutter_row(1, "xab"), cut_name(cut) + ", then x");
    quit_in_tmux(&run);
}

TEST(KittyTmux, PasteWithNoEndEndsAfterSilence) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start_in_tmux(&run, {"--on-usr1", endless_paste}));
    keys(&run, {"i"});
    ASSERT_TRUE(rt_wait_key_wait(&run.session)) << run.session.error;
    ASSERT_EQ(kill(run.relay, SIGUSR1), 0);
    expect_row(&run, 0, gutter_row(1, "pastedab"), "a paste start with no end");
    usleep(past_paste_silence_ms * 1000);
    type(&run, "x");
    expect_row(&run, 0, gutter_row(1, "pastedxab"), "the paste's silence, then x");
    quit_in_tmux(&run);
}

// How often `sequence` occurs in `bytes`.
int count_of(const std::string &bytes, const std::string &sequence) {
    int count = 0;
    for (size_t at = bytes.find(sequence); at != std::string::npos;
         at = bytes.find(sequence, at + 1))
        count++;
    return count;
}

// What nib wrote enters the editor's screen (and saves the title with it, as xterm's switch
// does) as often as it leaves it, and pushes keyboard flags no more often than it pops them.
void expect_enters_as_leaves(const std::string &written) {
    EXPECT_GE(count_of(written, "\x1b[?1049h"), 1) << "the relay logged no switch: " << written;
    EXPECT_EQ(count_of(written, "\x1b[?1049h"), count_of(written, "\x1b[?1049l")) << written;
    EXPECT_EQ(count_of(written, "\x1b[22;0;0t"), count_of(written, "\x1b[23;0;0t")) << written;
    EXPECT_LE(count_of(written, "\x1b[>1u"), count_of(written, "\x1b[<u")) << written;
}

// A stop nib never sees (SIGSTOP), two continues, then a SIGTSTP that cannot stop it (behind
// the relay its process group, in a session of the relay's pty, has no shell to continue it);
// each waited for.
void stops_and_continues(NibRun *run) {
    ASSERT_NO_FATAL_FAILURE(stop_and_continue_twice(run));
    ASSERT_TRUE(rt_signal(&run->session, SIGTSTP)) << run->session.error;
    ASSERT_TRUE(rt_wait_key_wait(&run->session)) << run->session.error;
}

// The stops and continues in xterm behind the relay, under a description that saves the title
// as it enters the editor's screen: keys still work, nib enters as often as it leaves, and
// after q the normal screen is back.
TEST(XtermRelay, ContinuesWithoutAStopOfItsOwnLeaveTheTerminalAsFound) {
    NibRun run;
    run.dir = make_temp_dir();
    ASSERT_NO_FATAL_FAILURE(
        start_relayed(&run, RtTerminal::xterm, {"--log", run.dir + "/written"}));
    ASSERT_TRUE(rt_wait_key_wait(&run.session)) << run.session.error;
    ASSERT_NO_FATAL_FAILURE(stops_and_continues(&run));
    keys(&run, {"i", "x"});
    expect_rows(&run, {gutter_row(1, "xab")}, "the continues, a SIGTSTP, then i x");
    RtProbe probe;
    ASSERT_NO_FATAL_FAILURE(quit_and_probe(&run, &probe));
    EXPECT_EQ(probe.mode_1049, 2) << probe.answers;
    expect_enters_as_leaves(read_file(run.dir + "/written"));
}

// The stops and continues in tmux: keys still work, nib enters as often as it leaves, and
// after q tmux shows the pane's own screen as it was.
TEST(KittyTmux, ContinuesWithoutAStopOfItsOwnLeaveTheTerminalAsFound) {
    NibRun run;
    run.dir = make_temp_dir();
    ASSERT_NO_FATAL_FAILURE(start_in_tmux(&run, {"--log", run.dir + "/written"}, "echo before nib",
                                          "echo after nib; read line"));
    ASSERT_NO_FATAL_FAILURE(stops_and_continues(&run));
    keys(&run, {"i", "x"});
    expect_row(&run, 0, gutter_row(1, "xab"), "the continues, a SIGTSTP, then i x");
    keys(&run, {"Escape"});
    usleep(700 * 1000);
    keys(&run, {"q"});
    expect_row(&run, 0, "before nib", "q");
    expect_row(&run, 1, "after nib", "q");
    expect_enters_as_leaves(read_file(run.dir + "/written"));
    keys(&run, {"Return"}); // the pane's shell ends, and tmux with it
    RtProbe probe;
    ASSERT_TRUE(rt_wait_probe(&run.session, &probe, 10000)) << run.session.error;
    EXPECT_EQ(read_file(run.dir + "/status"), "0\n") << "nib's status";
    EXPECT_EQ(probe.keyboard_flags, 0) << probe.answers;
    EXPECT_EQ(probe.alt_keyboard_flags, 0) << probe.answers;
}

// The French, Japanese and emoji text through tmux under a UTF-8 locale reads as it does in
// kitty itself: a glyph on its first bytes' cells, a filler on each other byte's, wide glyphs
// whole when a byte typed before them moves them.
TEST(KittyTmux, Utf8TextReadsAsText) {
    std::vector<std::string> rows = {gutter_row(1, "café. crè.me"),
                                     gutter_row(2, "日.本.語.の.テ.キ.ス.ト."),
                                     gutter_row(3, "smile 😀.. ok")};
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start_in_tmux(
        &run, {}, "", "", "café crème\n日本語のテキスト\nsmile 😀 ok\n", rows[0], utf8_locale));
    for (int i = 0; i < 3; i++)
        expect_row(&run, i, rows[i], "opening");
    const std::vector<std::string> typed = {"xcafé. crè.me", "y日.本.語.の.テ.キ.ス.ト.",
                                            "zsmile 😀.. ok"};
    keys(&run, {"i"});
    for (int i = 0; i < 3; i++) {
        if (i > 0)
            keys(&run, {"Down", "Home"});
        type(&run, typed[i].substr(0, 1));
        rows[i] = gutter_row(i + 1, typed[i]);
        for (int j = 0; j < 3; j++)
            expect_row(&run, j, rows[j],
                       "typing " + typed[i].substr(0, 1) + " before line " + std::to_string(i + 1));
    }
    quit_in_tmux(&run);
}

// Another program in the pane asks tmux for its version while nib is in insert mode; tmux's
// answer, a DCS string (ESC P > | tmux 3.3a ESC \), comes to nib as keys and does nothing.
TEST(KittyTmux, DcsAnswerOfAnotherProgramDoesNothing) {
    NibRun run;
    run.dir = make_temp_dir();
    ASSERT_NO_FATAL_FAILURE(start_in_tmux(&run, {}, late_question(run, "\\033[>q")));
    keys(&run, {"i"});
    ASSERT_TRUE(rt_wait_key_wait(&run.session)) << run.session.error;
    ASSERT_NO_FATAL_FAILURE(ask_late(&run, "\x1bP>|tmux"));
    type(&run, "x");
    expect_row(&run, 0, gutter_row(1, "xab"),
               "tmux's version string as keys in insert mode, then x");
    quit_in_tmux(&run);
}

} // namespace

namespace {

// The width check in terminals that only run the probe to its end: foot and tmux over the
// characters kitty and xterm are checked on; VTE, slower to answer (about 20 s for those),
// over the samples of each class (glyph_width_samples.h).
class BatchTerminal : public testing::TestWithParam<RtBatchTerminal> {};

// Copies the program at `path` into `dir`, runnable by anyone; its copy's path, or "" (with
// *error) where it cannot.
std::string copy_program(const std::string &path, const std::string &dir, std::string *error) {
    std::string copy = dir + "/" + std::filesystem::path(path).filename().string();
    std::error_code copy_error;
    std::filesystem::copy_file(path, copy, copy_error);
    if (copy_error) {
        *error = "cannot copy " + path + ": " + copy_error.message();
        return "";
    }
    chmod(copy.c_str(), 0755);
    return copy;
}

// A folder for a batch terminal's run: foot runs as nobody when the test runs as root, so what
// it runs runs from a folder anyone may read and write, wherever the build tree is.
std::string batch_dir() {
    std::string dir = make_temp_dir();
    chmod(dir.c_str(), 0777);
    return dir;
}

TEST_P(BatchTerminal, GlyphWidthsAgreeWithWcwidth) {
    bool samples = GetParam() == RtBatchTerminal::vte;
    std::string dir = batch_dir(), error;
    std::string program = copy_program(NIB_GLYPH_WIDTH_PROBE, dir, &error);
    if (program.empty()) {
        remove_temp_dir(dir);
        FAIL() << error;
    }
    std::vector<std::string> argv = {program, dir + "/widths"};
    if (samples)
        argv.push_back("--samples");
    bool ended = rt_run_to_end(&world, GetParam(), argv, utf8_locale, &error);
    if (ended)
        expect_widths_agree(dir + "/widths", samples ? std::size(width_samples) : 40000);
    remove_temp_dir(dir);
    ASSERT_TRUE(ended) << error;
}

// What the relay's --cursor-reports file says: the terminal's cursor (from 0; -1 where it gave
// no answer), the terminal's size and the keys, each at its offset in what nib wrote.
struct RelayEvent {
    enum Kind { cursor, size, key } kind;
    long long offset;
    int row, col; // the cursor's, or the size's rows and columns
};

std::vector<RelayEvent> relay_events(const std::string &path) {
    std::vector<RelayEvent> events;
    std::stringstream lines(read_file(path));
    std::string line;
    while (std::getline(lines, line)) {
        RelayEvent e{RelayEvent::key, -1, -1, -1};
        if (sscanf(line.c_str(), "cursor %lld %d %d", &e.offset, &e.row, &e.col) >= 1) {
            e.kind = RelayEvent::cursor;
            e.row = e.row > 0 ? e.row - 1 : -1;
            e.col = e.col > 0 ? e.col - 1 : -1;
        } else if (sscanf(line.c_str(), "size %lld %d %d", &e.offset, &e.row, &e.col) == 3) {
            e.kind = RelayEvent::size;
        } else {
            sscanf(line.c_str(), "key %lld", &e.offset);
        }
        events.push_back(e);
    }
    // The relay writes each answer as it comes, after the keys sent meanwhile.
    std::stable_sort(events.begin(), events.end(),
                     [](const RelayEvent &a, const RelayEvent &b) { return a.offset < b.offset; });
    return events;
}

// One run's replay: where libvterm's cursor and the terminal's differed, the terminal's
// reports at each row that came after a run of text holding glyphs of more than one byte
// (where a glyph of another width would have moved the cursor), and the rows before each key.
struct Replay {
    int reports = 0;
    int unanswered = 0;
    std::string mismatches; // offset, libvterm's cursor, the terminal's; one a line
    std::vector<int> after_glyph;
    std::vector<std::vector<std::string>> screens_before_keys;
};

// Feeds what nib wrote (`written`) to libvterm up to each event: resizes it at a size, compares
// its cursor with the terminal's at a cursor report, keeps its rows at a key.
Replay replay(const std::string &written, const std::vector<RelayEvent> &events) {
    Replay r;
    PtySession s;
    size_t fed = 0;
    size_t asked = 0; // where the report before asked
    for (const RelayEvent &e : events) {
        if (s.vt == nullptr && e.kind != RelayEvent::size)
            break; // no size first: nothing to replay on
        size_t to = std::min(static_cast<size_t>(std::max(e.offset, 0LL)), written.size());
        if (s.vt != nullptr && to > fed) {
            pty_take_output(&s, written.substr(fed, to - fed));
            fed = to;
        }
        if (e.kind == RelayEvent::size && s.vt == nullptr)
            pty_start_emulator(&s, e.row, e.col);
        else if (e.kind == RelayEvent::size)
            pty_resize(&s, e.row, e.col);
        else if (e.kind == RelayEvent::key)
            r.screens_before_keys.push_back(pty_rows(&s));
        if (e.kind != RelayEvent::cursor)
            continue;
        r.reports++;
        if (e.row < 0) {
            r.unanswered++;
            continue;
        }
        PtyPos emulated = pty_cursor(&s);
        if (emulated != PtyPos{e.row, e.col})
            r.mismatches += "at " + std::to_string(e.offset) + ": libvterm (" +
                            std::to_string(emulated.row) + ", " + std::to_string(emulated.col) +
                            "), the terminal (" + std::to_string(e.row) + ", " +
                            std::to_string(e.col) + ")\n";
        // The relay asks after each run of text, so what came since the report before is
        // that run and the control sequences before it.
        bool glyph = false;
        for (size_t at = asked; at < to; at++)
            glyph = glyph || static_cast<unsigned char>(written[at]) >= 0x80;
        asked = to;
        if (glyph && static_cast<size_t>(e.row) >= r.after_glyph.size())
            r.after_glyph.resize(static_cast<size_t>(e.row) + 1);
        if (glyph)
            r.after_glyph[static_cast<size_t>(e.row)]++;
    }
    pty_end(&s);
    return r;
}

// Whether `screen` shows `rows` on its first rows and nothing below.
bool shows_rows(const std::vector<std::string> &screen, const std::vector<std::string> &rows) {
    for (size_t i = 0; i < std::max(screen.size(), rows.size()); i++)
        if ((i < screen.size() ? screen[i] : "") != (i < rows.size() ? rows[i] : ""))
            return false;
    return true;
}

// The rows as text, one line a row, up to the last that is not blank, for failure messages.
std::string rows_text(const std::vector<std::string> &rows) {
    size_t end = rows.size();
    while (end > 0 && rows[end - 1].empty())
        end--;
    std::string text;
    for (size_t i = 0; i < end; i++)
        text += "|" + rows[i] + "\n";
    return text;
}

// The French, Japanese and emoji text in a terminal that no key events reach, each byte's cell
// where the layout puts it by the terminal's own cursor: nib runs behind the relay, which types
// a byte before each line and quits, and asks the terminal where its cursor stands after each
// run of text nib writes. What nib wrote, replayed through libvterm, has its cursor where the
// terminal reported it at every question (a glyph the terminal drew wider or narrower would
// move it), and shows the rows the layout says before each key.
TEST_P(BatchTerminal, Utf8RowsStandWhereTheTerminalsCursorSays) {
    std::string term = GetParam() == RtBatchTerminal::foot
                           ? "foot"
                           : (GetParam() == RtBatchTerminal::vte ? "xterm-256color" : "screen");
    std::string down = pty_key_bytes("down", term), home = pty_key_bytes("home", term);
    ASSERT_FALSE(down.empty() || home.empty()) << "no cursor keys in " << term << "'s description";
    const std::string cafe = gutter_row(1, "café. crè.me"),
                      japanese = gutter_row(2, "日.本.語.の.テ.キ.ス.ト."),
                      smile = gutter_row(3, "smile 😀.. ok"),
                      x_cafe = gutter_row(1, "xcafé. crè.me"),
                      y_japanese = gutter_row(2, "y日.本.語.の.テ.キ.ス.ト."),
                      z_smile = gutter_row(3, "zsmile 😀.. ok");
    // Each step's keys, and the rows once nib has dealt with them.
    struct Step {
        std::vector<std::string> keys;
        std::vector<std::string> rows;
    };
    const std::vector<Step> steps = {{{}, {cafe, japanese, smile}},
                                     {{"i", "x"}, {x_cafe, japanese, smile}},
                                     {{down, home, "y"}, {x_cafe, y_japanese, smile}},
                                     {{down, home, "z"}, {x_cafe, y_japanese, z_smile}},
                                     {{"\x1b", "q"}, {}}};

    std::string dir = batch_dir(), error;
    std::string nib = copy_program(NIB_BINARY, dir, &error);
    std::string relay = nib.empty() ? "" : copy_program(NIB_REAL_TERMINAL_RELAY, dir, &error);
    if (relay.empty()) {
        remove_temp_dir(dir);
        FAIL() << error;
    }
    std::string text = write_file(dir, "text", "café crème\n日本語のテキスト\nsmile 😀 ok\n");
    chmod(text.c_str(), 0644);
    std::vector<std::string> argv = {relay, "--log", dir + "/written", "--cursor-reports",
                                     dir + "/reports"};
    std::vector<std::string> key_bytes;
    std::vector<const std::vector<std::string> *> before_key; // the rows wanted before each key
    for (size_t i = 1; i < steps.size(); i++)
        for (const std::string &key : steps[i].keys) {
            argv.insert(argv.end(), {"--key", key});
            key_bytes.push_back(key);
            before_key.push_back(&steps[i - 1].rows);
        }
    argv.insert(argv.end(), {"--", nib, "open", text});
    bool ended = rt_run_to_end(&world, GetParam(), argv, utf8_locale, &error, 60000);
    Replay r;
    if (ended)
        r = replay(read_file(dir + "/written"), relay_events(dir + "/reports"));
    remove_temp_dir(dir);
    ASSERT_TRUE(ended) << error;

    EXPECT_EQ(r.mismatches, "") << "where the terminal's cursor stood apart from libvterm's";
    EXPECT_EQ(r.unanswered, 0) << "questions the terminal did not answer, of " << r.reports;
    // A question after the glyphs of each line of the first screen, at least.
    const std::vector<int> least = {1, 1, 1};
    for (size_t row = 0; row < least.size(); row++)
        EXPECT_GE(row < r.after_glyph.size() ? r.after_glyph[row] : 0, least[row])
            << "reports after a glyph on row " << row;
    ASSERT_EQ(r.screens_before_keys.size(), before_key.size()) << "keys the relay sent";
    for (size_t i = 0; i < before_key.size(); i++)
        if (!shows_rows(r.screens_before_keys[i], *before_key[i])) {
            ADD_FAILURE() << "before key " << i << " (" << escaped_bytes(key_bytes[i])
                          << "), wanted:\n"
                          << rows_text(*before_key[i]) << "shown:\n"
                          << rows_text(r.screens_before_keys[i]);
            break;
        }
}

// The relay's questions about the cursor, through the terminal: one after each run of text,
// before the control that ends it or where the program falls quiet; none between text and a
// repeat of it (CSI n b, which VTE and tmux forget at any control sequence), nor inside a UTF-8
// character that comes in two writes; and the answer to the program's own question goes to
// the program, the relay's to its report only.
TEST_P(BatchTerminal, RelayAsksForTheCursorAfterEachRunOfText) {
    std::string dir = batch_dir(), error;
    std::string relay = copy_program(NIB_REAL_TERMINAL_RELAY, dir, &error);
    if (relay.empty()) {
        remove_temp_dir(dir);
        FAIL() << error;
    }
    // Offsets: ab at 7, the repeat at 9, c at 13, the move at 14, 日本 at 20, CR at 26, the
    // program's question at 27, y at 31, 日 at 32 in two writes, x at 35.
    std::string script =
        "stty raw -echo; printf '\\033[H\\033[2Jab\\033[2bc\\033[1;1H日本\\r\\033[6n'; "
        "dd bs=64 count=1 of=" +
        dir +
        "/answer 2>/dev/null; printf 'y\\346\\227'; sleep 0.3; "
        "printf '\\245x'; sleep 0.3";
    std::vector<std::string> argv = {relay, "--cursor-reports", dir + "/reports", "--", "sh", "-c",
                                     script};
    bool ended = rt_run_to_end(&world, GetParam(), argv, utf8_locale, &error);
    std::string reports = read_file(dir + "/reports"), answer = read_file(dir + "/answer");
    remove_temp_dir(dir);
    ASSERT_TRUE(ended) << error;
    std::string asked;
    std::stringstream lines(reports);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("cursor ", 0) == 0)
            asked += line + "\n";
    EXPECT_EQ(asked, "cursor 14 1 6\ncursor 26 1 5\ncursor 36 1 5\n") << reports;
    EXPECT_EQ(answer, "\x1b[1;1R") << "what the program's own question got";
}

std::string batch_param_name(const testing::TestParamInfo<RtBatchTerminal> &info) {
    return info.param == RtBatchTerminal::foot
               ? "foot"
               : (info.param == RtBatchTerminal::vte ? "vte" : "tmux");
}

INSTANTIATE_TEST_SUITE_P(Foot, BatchTerminal, testing::Values(RtBatchTerminal::foot),
                         batch_param_name);
INSTANTIATE_TEST_SUITE_P(Vte, BatchTerminal, testing::Values(RtBatchTerminal::vte),
                         batch_param_name);
INSTANTIATE_TEST_SUITE_P(Tmux, BatchTerminal, testing::Values(RtBatchTerminal::tmux),
                         batch_param_name);

} // namespace
