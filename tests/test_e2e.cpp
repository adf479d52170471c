// End-to-end cases of the editor's foundations: the command line, loading and drawing a file,
// the modes, and how the program leaves. The real binary runs in a pseudo-terminal.
// SPDX-License-Identifier: MIT
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the real editor under a pseudo-terminal and judges it from outside: by the screen it draws,
// its standard error, how it ends and the terminal settings it leaves. The sessions written out
// here wait until the editor is ready before they send a key, signal it or take its input away.
// Runs that must end by themselves go through run_to_exit, which waits for the end and gathers the
// traces in a ShortRun. Settings are compared with those saved in the session as termios_before,
// and are read before pty_end gives the session up.
const std::string start_message = "starting editor openiing file ";

// A run of the program that ends on its own: the exit, standard error, and what it drew.
struct ShortRun {
    PtyExit exit;
    std::string err;
    std::string raw;
    std::vector<std::string> rows;
    // True only when the settings could be read and equal those from before the start; a failed
    // read counts as not kept.
    bool termios_kept;
};

ShortRun run_to_exit(const PtyOptions &options) {
    PtySession s;
    ShortRun run{};
    // A failed start has no report of its own: the zeroed record leaves termios_kept false, which
    // both callers check, and `err` carries what the session noted.
    if (!pty_start(&s, options)) {
        run.err = s.err;
        return run;
    }
    // The wait comes before the copies below, so they are taken when the program can write nothing
    // more.
    run.exit = pty_wait_exit(&s);
    run.err = s.err;
    run.raw = s.raw;
    run.rows = pty_rows(&s);
    termios after;
    run.termios_kept = pty_termios(&s, &after) && pty_termios_equal(after, s.termios_before);
    pty_end(&s);
    return run;
}

} // namespace

TEST(Start, NoArgumentsShowsAnEmptyBufferAndQuitRestoresTheTerminal) {
    PtySession s;
    ASSERT_TRUE(pty_start(&s, PtyOptions{}));
    ASSERT_TRUE(pty_wait_ready(&s)) << pty_dump(&s);
    expect_screen(&s, {}, cursor_at(0, 0));
    termios during;
    ASSERT_TRUE(pty_termios(&s, &during));
    // Gives the comparison after the exit its meaning: an editor that never touched the settings
    // would pass that one too.
    EXPECT_FALSE(pty_termios_equal(during, s.termios_before)) << "the editor runs in raw mode";
    pty_send_keys(&s, {"q"});
    PtyExit e = pty_wait_exit(&s);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 0);
    // The start message belongs to a run that was given a path; without arguments standard error
    // stays empty.
    EXPECT_EQ(s.err, "");
    termios after;
    ASSERT_TRUE(pty_termios(&s, &after));
    EXPECT_TRUE(pty_termios_equal(after, s.termios_before));
    pty_end(&s);
}

// The fixture only carries the parameter. GoogleTest names its cases Cases/Display/OneLine and so
// on, which keeps them apart from the plain TEST(Display, ...) further down.
class Display : public testing::TestWithParam<ScreenCase> {};

TEST_P(Display, ShowsTheBuffer) {
    run_screen_case(GetParam());
}

// A control byte shows as the character 64 above it, so 0 gives @, 3 gives C and 9 gives I; bytes
// from 127 up give ?, one cell per byte, two for a two-byte UTF-8 character. `reverse` marks such
// cells with r. The content with a zero byte needs its length, 6, or the string would end at that
// byte. In the last two cases "OD" follows Escape: normally Escape has already left insert mode
// and x is ignored, but with ESCDELAY=3000 the three bytes join into a left arrow, insert mode
// stays and x goes in.
const ScreenCase display_cases[] = {
    {.name = "OneLine",
     .content = "hello\n",
     .rows = {gutter_row(1, "hello")},
     .cursor = cursor_at(0, 0)},
    {.name = "BlankLinesDropped",
     .content = "a\n\n\nb\n",
     .rows = {gutter_row(1, "a"), gutter_row(2, "b")},
     .cursor = cursor_at(0, 0)},
    {.name = "LastLineWithoutNewline",
     .content = "one\ntwo",
     .rows = {gutter_row(1, "one"), gutter_row(2, "two")},
     .cursor = cursor_at(0, 0)},
    {.name = "EmptyFile", .content = "", .rows = {}, .cursor = cursor_at(0, 0)},
    {.name = "OnlyBlankLines", .content = "\n\n\n", .rows = {}, .cursor = cursor_at(0, 0)},
    {.name = "SingleDigitGutter",
     .content = numbered_lines(7, "l"),
     .rows = {gutter_row(1, "l1"), gutter_row(2, "l2"), gutter_row(3, "l3"), gutter_row(4, "l4"),
              gutter_row(5, "l5"), gutter_row(6, "l6"), gutter_row(7, "l7")},
     .cursor = cursor_at(0, 0)},
    {.name = "CarriageReturnStaysOnItsLine",
     .content = "a\r\nb\r\n",
     .rows = {gutter_row(1, "aM"), gutter_row(2, "bM")},
     .cursor = cursor_at(0, 0),
     .reverse = {reverse_row(" r"), reverse_row(" r")}},
    {.name = "ZeroByteKeepsTheRestOfTheLine",
     .content = std::string("a\0b\nc\n", 6),
     .rows = {gutter_row(1, "a@b"), gutter_row(2, "c")},
     .cursor = cursor_at(0, 0),
     .reverse = {reverse_row(" r"), ""}},
    {.name = "ControlTabDeleteAndHighBytesOneReverseCellEach",
     .content = "\x01\t\x1f\x7f\x80\xff\xc3\xa9 z\n",
     .rows = {gutter_row(1, "AI_????? z")},
     .cursor = cursor_at(0, 0),
     .reverse = {reverse_row("rrrrrrrr")}},
    {.name = "TallFileShowsTheRowsThatFit",
     .content = numbered_lines(25, "line "),
     .rows = {gutter_row(1, "line 1"), gutter_row(2, "line 2"), gutter_row(3, "line 3"),
              gutter_row(4, "line 4"), gutter_row(5, "line 5"), gutter_row(6, "line 6"),
              gutter_row(7, "line 7"), gutter_row(8, "line 8"), gutter_row(9, "line 9"),
              gutter_row(10, "line 10")},
     .cursor = cursor_at(0, 0)},
    {.name = "WideLineCutAtTheWindowEdge",
     .content = alphabet_line(60) + "\nshort\n",
     .rows = {line_start(1) + alphabet_line(text_columns(30)), gutter_row(2, "short")},
     .cursor = cursor_at(0, 0),
     .window_cols = 30},
    // Every cell of the window written, the bottom-right one included, without scrolling.
    {.name = "FullWindowDownToTheLastCell",
     .content = numbered_lines(8, alphabet_line(30)),
     .rows = {line_start(1) + alphabet_line(text_columns(20)),
              line_start(2) + alphabet_line(text_columns(20)),
              line_start(3) + alphabet_line(text_columns(20)),
              line_start(4) + alphabet_line(text_columns(20)),
              line_start(5) + alphabet_line(text_columns(20))},
     .cursor = cursor_at(0, 0),
     .window_rows = 5,
     .window_cols = 20},
    {.name = "QInInsertModeIsInserted",
     .content = "ab\n",
     .keys = {"i", "q"},
     .rows = {gutter_row(1, "qab")},
     .cursor = cursor_at(0, 1)},
    {.name = "CtrlCInInsertModeIsTheByte3",
     .content = "ab\n",
     .keys = {"i", "^C"},
     .rows = {gutter_row(1, "Cab")},
     .cursor = cursor_at(0, 1),
     .reverse = {reverse_row("r")}},
    {.name = "CtrlCInNormalModeIsIgnored",
     .content = "ab\n",
     .keys = {"^C", "i", "x"},
     .rows = {gutter_row(1, "xab")},
     .cursor = cursor_at(0, 1)},
    {.name = "NormalModeIgnoresText",
     .content = "ab\n",
     .keys = {"x", "a", "escape", "i", "y"},
     .rows = {gutter_row(1, "yab")},
     .cursor = cursor_at(0, 1)},
    // "O" "D" after Escape would make the left-arrow sequence if Escape were still pending.
    {.name = "EscapeTakesEffectBeforeTheNextKey",
     .content = "ab\n",
     .keys = {"i", "escape", "OD", "x"},
     .rows = {gutter_row(1, "ab")},
     .cursor = cursor_at(0, 0)},
    {.name = "EscapeDelayOfTheUserWins",
     .content = "ab\n",
     .keys = {"i", "escape", "OD", "x"},
     .rows = {gutter_row(1, "xab")},
     .cursor = cursor_at(0, 1),
     .env = {"ESCDELAY=3000"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Display, testing::ValuesIn(display_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Start, MissingFileGivesAnEmptyBufferAndCreatesNothing) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/absent.txt";
    PtyOptions options;
    options.args = {"open", path};
    PtySession s;
    ASSERT_TRUE(pty_start(&s, options));
    ASSERT_TRUE(pty_wait_ready(&s)) << pty_dump(&s) << s.err;
    expect_screen(&s, {}, cursor_at(0, 0));
    expect_clean_quit(&s);
    // A missing file is no error: the message ends with the path, and no complaint or newline
    // follows.
    EXPECT_EQ(s.err, start_message + path);
    EXPECT_FALSE(std::filesystem::exists(path));
    pty_end(&s);
    remove_temp_dir(dir);
}

TEST(Start, EmptyPathGivesAnEmptyBufferAndOpensNothing) {
    std::string dir = make_temp_dir();
    PtyOptions options;
    options.args = {"open", ""};
    // The run starts inside the empty directory, so a file created under a relative name would be
    // found by the is_empty check.
    options.cwd = dir;
    PtySession s;
    ASSERT_TRUE(pty_start(&s, options));
    ASSERT_TRUE(pty_wait_ready(&s)) << pty_dump(&s) << s.err;
    expect_screen(&s, {}, cursor_at(0, 0));
    // An edit before quitting makes the check cover a changed buffer that has no file to go to.
    pty_send_keys(&s, {"i", "x"});
    EXPECT_TRUE(wait_for_screen(&s, {gutter_row(1, "x")}, cursor_at(0, 1))) << pty_dump(&s);
    expect_clean_quit(&s);
    EXPECT_EQ(s.err, start_message + "buffer full\nsize: 0\nok!");
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    pty_end(&s);
    remove_temp_dir(dir);
}

TEST(Start, LeavingAtOnceLeavesTheFileUntouched) {
    std::string dir = make_temp_dir();
    // Loading drops the blank line, as the display cases show, so a buffer written back would not
    // give this text again.
    std::string path = write_file(dir, "keep.txt", "one\n\ntwo");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    PtyOptions options;
    options.args = {"open", path};
    PtySession s;
    ASSERT_TRUE(pty_start(&s, options));
    ASSERT_TRUE(pty_wait_ready(&s));
    pty_send_keys(&s, {"q"});
    EXPECT_EQ(pty_wait_exit(&s).status, 0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(read_file(path), "one\n\ntwo");
    // The modification time, down to the nanosecond, also catches a rewrite with the very same
    // bytes.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    pty_end(&s);
    remove_temp_dir(dir);
}

// A path that exists but cannot be read ends the run before the terminal is taken.
struct OpenError {
    // Names the test and also chooses its setup: "Directory" opens the directory itself, any other
    // name a file without permissions.
    const char *name;
    // The system's own text for the error, which the editor's report must end with.
    const char *reason;
};

// GoogleTest finds this overload by the argument's type; without it a failure would show the
// struct as raw bytes.
void PrintTo(const OpenError &e, std::ostream *os) {
    *os << e.name;
}

class OpenErrors : public testing::TestWithParam<OpenError> {};

TEST_P(OpenErrors, ReportAndExitWithoutTakingTheTerminal) {
    bool directory = std::string(GetParam().name) == "Directory";
    std::string dir = make_temp_dir();
    std::string path;
    if (directory) {
        path = dir;
    } else {
        path = write_file(dir, "locked.txt", "secret\n");
        chmod(path.c_str(), 0);
    }
    PtyOptions options;
    options.args = {"open", path};
    // Root reads any file: as root, the case runs as another user, on a copy.
    std::string scratch;
    // A directory cannot be read as a file even by root, so that case needs no other user.
    if (!directory) {
        std::vector<std::string> copies;
        std::string why = pty_unprivileged(&options, {path}, &copies, &scratch);
        if (!why.empty()) {
            // GTEST_SKIP returns from the test, so the directory has to be removed first.
            remove_temp_dir(dir);
            GTEST_SKIP() << why;
        }
        // The expected message below is built from `path`, which must therefore name the copy the
        // editor is told to open.
        path = copies[0];
    }
    ShortRun run = run_to_exit(options);
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 1);
    // The start message has no newline of its own, so the report begins with one to stand on a
    // separate line.
    EXPECT_EQ(run.err, start_message + path + "\nnib: cannot open " + path + ": " +
                           GetParam().reason + "\n");
    EXPECT_EQ(run.raw, "") << "nothing may be drawn";
    EXPECT_TRUE(run.termios_kept);
    remove_temp_dir(dir);
    remove_temp_dir(scratch);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenErrors,
                         testing::Values(OpenError{"Directory", "Is a directory"},
                                         OpenError{"Unreadable", "Permission denied"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Escape sequences in a file are shown as cells and never reach the terminal.
TEST(Display, EscapeSequencesInTheFileHaveNoEffect) {
    const std::string title = "\x1b]2;pwned\x07";
    const std::string reverse_screen = "\x1b[?5h";
    const std::string colour = "\x1b[31m";
    const std::string clear = "\x1b[2J";
    std::string dir = make_temp_dir();
    std::string path =
        write_file(dir, "escapes.txt", title + reverse_screen + "\n" + colour + "red" + clear);
    PtyOptions options;
    options.args = {"open", path};
    options.cols = 30;
    PtySession s;
    ASSERT_TRUE(pty_start(&s, options));
    ASSERT_TRUE(pty_wait_ready(&s));
    // Escape is 27 and shows as [ (91), the bell is 7 and shows as G (71). Each "\x1b[" therefore
    // reads as "[[", and only the first of the pair is in reverse video, which the two checks
    // below tell apart.
    expect_screen(&s, {gutter_row(1, "[]2;pwnedG[[?5h"), gutter_row(2, "[[31mred[[2J")},
                  cursor_at(0, 0));
    EXPECT_EQ(pty_row_reverse(&s, 0), reverse_row("r        rr"));
    EXPECT_EQ(pty_row_reverse(&s, 1), reverse_row("r       r"));
    EXPECT_EQ(s.title_changes, 0) << s.title;
    // `clear` is not searched for, since the library may send the same bytes when it clears the
    // screen for its own drawing. The bare tail of the title is added to catch text that got
    // through without its Escape.
    for (const std::string &sequence : {title, reverse_screen, colour, std::string("pwned\x07")})
        EXPECT_EQ(s.raw.find(sequence), std::string::npos) << "raw output holds the file's bytes";
    expect_clean_quit(&s);
    pty_end(&s);
    remove_temp_dir(dir);
}

// When keys can no longer be read, the editor gives the terminal back and says so.
TEST(Input, GoneInputEndsTheRunWithStatus1) {
    PtyOptions options;
    // With a separate input the test can take the keyboard away while the terminal stays open, so
    // its settings can still be read afterwards.
    options.separate_input = true;
    PtySession s;
    ASSERT_TRUE(pty_start(&s, options));
    ASSERT_TRUE(pty_wait_ready(&s));
    pty_close_input(&s);
    PtyExit e = pty_wait_exit(&s);
    EXPECT_TRUE(e.exited);
    // Status 1 sets this ending apart from a quit with q, which gives 0.
    EXPECT_EQ(e.status, 1);
    // The keys came from a terminal: not the message of a pipe or a file that ended.
    EXPECT_EQ(s.err, "nib: the keyboard can no longer be read; leaving the editor\n");
    termios after;
    ASSERT_TRUE(pty_termios(&s, &after));
    EXPECT_TRUE(pty_termios_equal(after, s.termios_before));
    pty_end(&s);
}

// The refusal has to come before the terminal is taken: nothing is drawn and the settings stay as
// they were.
TEST(Input, ClosedInputIsRefused) {
    if (pty_wrapped())
        GTEST_SKIP() << "the wrapper opens standard input for itself";
    PtyOptions options;
    options.stdin_closed = true;
    ShortRun run = run_to_exit(options);
    EXPECT_EQ(run.exit.status, 1);
    EXPECT_EQ(run.err, "nib: standard input is closed\n");
    EXPECT_EQ(run.raw, "");
    EXPECT_TRUE(run.termios_kept);
}

// A termination signal from outside still gives the terminal back before the program ends.
TEST(Signals, TerminationRestoresTheTerminal) {
    PtySession s;
    ASSERT_TRUE(pty_start(&s, PtyOptions{}));
    ASSERT_TRUE(pty_wait_ready(&s));
    pty_send_keys(&s, {"i", "x"});
    // Seeing the typed x proves that the editor is at work in insert mode when the signal arrives,
    // not still starting.
    ASSERT_TRUE(wait_for_screen(&s, {gutter_row(1, "x")}, cursor_at(0, 1))) << pty_dump(&s);
    pty_signal(&s, SIGTERM);
    PtyExit e = pty_wait_exit(&s);
    EXPECT_TRUE(e.exited);
    // The program must still be seen to die of SIGTERM, not to exit with a status of its own.
    // `exited` is true here as well, so it says only that the program has ended.
    EXPECT_EQ(e.signal, SIGTERM);
    termios after;
    ASSERT_TRUE(pty_termios(&s, &after));
    EXPECT_TRUE(pty_termios_equal(after, s.termios_before));
    size_t off = s.raw.rfind(pty_key_bytes("keypad_off"));
    // The last switch-off must come after the last switch-on. If keypad_on was never sent, rfind
    // gives npos, the largest value, and the check fails instead of passing on an empty output.
    EXPECT_TRUE(off != std::string::npos && off > s.raw.rfind(pty_key_bytes("keypad_on")))
        << "keypad transmit mode left on";
    pty_end(&s);
}
