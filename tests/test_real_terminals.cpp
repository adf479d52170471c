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

#include <csignal>
#include <cstdio>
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
    ~NibRun() {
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

// A stop nib never sees (SIGSTOP) and continues that follow no stop of its own: nib's entry
// stays on kitty's stack, so nothing is pushed again, and after q the alternate screen's
// flags are those nib found there; the next full-screen program gets Escape as a plain byte.
TEST(KittyProtocol, ContinuesWithoutAStopOfItsOwnLeaveTheStackAsFound) {
    NibRun run;
    ASSERT_NO_FATAL_FAILURE(start(&run, RtTerminal::kitty, "ab\n", gutter_row(1, "ab")));
    for (int signal_number : {SIGSTOP, SIGCONT, SIGCONT}) {
        ASSERT_TRUE(rt_signal(&run.session, signal_number)) << run.session.error;
        if (signal_number == SIGSTOP)
            ASSERT_TRUE(rt_wait_screen(
                &run.session,
                [&](const RtScreen &) { return process_state(run.session.nib) == 'T'; },
                &run.screen))
                << "not stopped";
        else
            ASSERT_TRUE(rt_wait_key_wait(&run.session)) << run.session.error;
    }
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

// Bracketed paste on before nib (a shell turned it on), under a description with its own
// switch (xterm-256color's): nib asks before it switches, xterm reports the mode set, and
// after q it is still on.
TEST(XtermPaste, ModeFoundOnIsLeftOn) {
    NibRun run;
    run.dir = make_temp_dir();
    RtOptions options;
    options.terminal = RtTerminal::xterm;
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

// The width check in terminals that only run the probe to its end: foot and tmux over the
// characters kitty and xterm are checked on; VTE, slower to answer (about 20 s for those),
// over the samples of each class (glyph_width_samples.h).
class BatchTerminal : public testing::TestWithParam<RtBatchTerminal> {};

TEST_P(BatchTerminal, GlyphWidthsAgreeWithWcwidth) {
    bool samples = GetParam() == RtBatchTerminal::vte;
    std::string dir = make_temp_dir();
    // foot runs as nobody when the test runs as root: the probe runs from a folder anyone may
    // read and write, wherever the build tree is.
    chmod(dir.c_str(), 0777);
    std::string program = dir + "/glyph_width_probe";
    std::error_code copy_error;
    std::filesystem::copy_file(NIB_GLYPH_WIDTH_PROBE, program, copy_error);
    if (copy_error) {
        remove_temp_dir(dir);
        FAIL() << "cannot copy the probe: " << copy_error.message();
    }
    chmod(program.c_str(), 0755);
    std::vector<std::string> argv = {program, dir + "/widths"};
    if (samples)
        argv.push_back("--samples");
    std::string error;
    bool ended = rt_run_to_end(&world, GetParam(), argv, utf8_locale, &error);
    if (ended)
        expect_widths_agree(dir + "/widths", samples ? std::size(width_samples) : 40000);
    remove_temp_dir(dir);
    ASSERT_TRUE(ended) << error;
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
