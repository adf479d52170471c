// End-to-end robustness of the terminal's upkeep: stops and continues from outside, a window
// resized meanwhile, storms of signals, keys from a pipe or a file, names that would drive the
// terminal, a standard error nobody reads, stale sizes in the environment and terminal types
// that name their keys differently.
// SPDX-License-Identifier: MIT
#include "pty_harness.h"
#include "reliability_support.h"
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef NIB_BINARY
#error "NIB_BINARY and NIB_JOB_SHELL come from the build"
#endif

namespace {

using ::PrintTo;

const std::string start_message = "starting editor openiing file ";
// Keys from a pipe or a file that ends: what happened, and how to view a file instead.
const std::string input_ended =
    "nib: standard input has ended (nib reads keys from it; to view a file: nib open FILE)\n";

// Writes to the terminal from outside the editor, as another program sharing it would.
void scribble_on_terminal(PtySession *s, const std::string &bytes) {
    int fd = open(ptsname(s->master), O_WRONLY | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

bool wait_stopped(PtySession *s, pid_t pid) {
    return pty_wait_until(s, [&](const PtySession *) { return process_state(pid) == 'T'; });
}

// ---- Stops and continues ----

// SIGSTOP cannot be caught: only the continue handler knows the screen may have been written
// over meanwhile, and the editor must then paint all of it again.
TEST_F(TempDir, StopFromOutsideBySigstopRepaintsAfterContinue) {
    PtyOptions options = open_options(write_file(dir, "f", numbered_lines(100, "line ")));
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    // The cursor on the view's first row, further down than a window's height: a continue
    // without a resize must leave the view where it was.
    pty_send_keys(&session, {"i", "npage", "npage", "npage", "ppage"});
    std::vector<std::string> shown = pty_rows(&session);
    PtyPos cursor = pty_cursor(&session);
    ASSERT_EQ(cursor.row, 0) << pty_dump(&session);
    ASSERT_NE(shown[0], gutter_row(1, "line 1")) << pty_dump(&session);
    pty_signal(&session, SIGSTOP);
    ASSERT_TRUE(wait_stopped(&session, session.pid));
    scribble_on_terminal(&session, "\x1b[H\x1b[2Jwritten over");
    ASSERT_TRUE(pty_wait_until(&session, [](const PtySession *s) {
        return pty_row(s, 0) == "written over";
    })) << pty_dump(&session);

    pty_signal(&session, SIGCONT);
    EXPECT_TRUE(wait_for_screen(&session, shown, cursor)) << pty_dump(&session);
    expect_clean_quit(&session);
}

// As under an interactive shell: while the editor is stopped the shell holds the terminal, so
// a resize then signals the shell only. After `fg` the editor must lay out for the new size.
TEST_F(TempDir, StopFromOutsideResizedWhileStoppedLaysOutAfterContinue) {
    PtyOptions options = open_options(write_file(dir, "f", numbered_lines(40, "line ")));
    options.program = NIB_JOB_SHELL;
    options.args.insert(options.args.begin(), {"--interactive", NIB_BINARY});
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    ASSERT_TRUE(wait_for_screen(&session, numbered_rows(1, 24, "line "), cursor_at(0, 0)))
        << pty_dump(&session);
    pid_t editor = tcgetpgrp(session.master);
    ASSERT_NE(editor, session.pid) << "the editor is not in a process group of its own";

    kill(-editor, SIGTSTP);
    ASSERT_TRUE(wait_stopped(&session, editor));
    ASSERT_TRUE(pty_wait_until(&session, [&](const PtySession *s) {
        return tcgetpgrp(s->master) == session.pid;
    })) << "the shell did not take the terminal back";
    pty_resize(&session, 10, 40);
    pty_wait_quiet(&session);
    ASSERT_EQ(process_state(editor), 'T');

    kill(session.pid, SIGUSR1); // fg
    EXPECT_TRUE(wait_for_screen(&session, numbered_rows(1, 10, "line "), cursor_at(0, 0)))
        << pty_dump(&session);
    pty_send_keys(&session, {"i", "npage"});
    EXPECT_TRUE(wait_for_screen(&session, numbered_rows(2, 10, "line "), cursor_at(9, 0)))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

// However many signals cut the wait for a key short, the editor goes on.
TEST_F(TempDir, ContinueStormNeverEndsTheEditor) {
    ASSERT_TRUE(pty_start(&session, open_options(write_file(dir, "f", "hello\n")))) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    for (int n = 0; n < 1100; n++) {
        size_t before = session.raw.size();
        pty_signal(&session, SIGCONT);
        // Each continue repaints; the next signal follows once the repaint is done, so that
        // none is merged with the one before.
        bool repainted = pty_wait_until(&session, [&](const PtySession *s) {
            return s->raw.size() > before || process_state(s->pid) == 'Z';
        });
        ASSERT_NE(process_state(session.pid), 'Z') << "ended after " << n + 1 << " continues";
        ASSERT_TRUE(repainted) << "no repaint after continue " << n + 1;
        pty_wait_quiet(&session, 10);
    }
    pty_wait_quiet(&session);
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "hello")}, cursor_at(0, 0)))
        << pty_dump(&session);
    expect_clean_quit(&session);
    EXPECT_EQ(session.err.find("nib:"), std::string::npos) << session.err;
}

// ---- Keys from a pipe or a file ----

struct InputCase {
    const char *name;
    std::string keys;
    std::string source; // "file", "pipe", "slow_pipe" (the keys after a pause), or a path
    int status;
    std::string trace;    // standard error after the start message
    bool no_file = false; // plain `nib`, with no start message
};

class KeysFromInput : public TempDir, public testing::WithParamInterface<InputCase> {};

TEST_P(KeysFromInput, DriveTheEditorUntilQuitOrTheirEnd) {
    const InputCase &c = GetParam();
    // An empty file: the first byte typed makes a line, and the trace tells it was read.
    std::string path = write_file(dir, "f", "");
    PtyOptions options = open_options(path);
    if (c.no_file)
        options.args = {};
    std::string keys = write_file(dir, "keys", c.keys);
    if (c.source == "file") {
        options.stdin_path = keys;
    } else if (c.source == "pipe" || c.source == "slow_pipe") {
        options.program = "/bin/sh";
        std::string feed = c.source == "pipe" ? "cat \"$2\"" : "sleep 0.3; cat \"$2\"";
        options.args = {"-c", "(" + feed + ") | exec \"$0\" open \"$1\"", NIB_BINARY, path, keys};
    } else {
        options.stdin_path = c.source;
    }
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    PtyExit e = pty_wait_exit(&session);
    ASSERT_TRUE(e.exited) << "still running at the end of its input\n" << pty_dump(&session);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(session.err, (c.no_file ? "" : start_message + path) + c.trace);
    size_t taken = session.raw.find(pty_capability("smcup"));
    ASSERT_NE(taken, std::string::npos) << "the terminal was never taken";
    EXPECT_NE(session.raw.find(pty_capability("rmcup"), taken), std::string::npos)
        << "the normal screen not back";
    termios after;
    ASSERT_TRUE(pty_termios(&session, &after));
    EXPECT_TRUE(pty_termios_equal(after, session.termios_before));
    EXPECT_EQ(read_file(path), "");
}

const std::string one_line_made = "buffer full\nsize: 0\nok!";

const InputCase input_cases[] = {
    {"file_then_quit", "iabc\x1bq", "file", 0, one_line_made},
    {"pipe_then_quit", "iabc\x1bq", "pipe", 0, one_line_made},
    {"slow_pipe_then_quit", "iabc\x1bq", "slow_pipe", 0, one_line_made},
    {"file_ends", "iabc", "file", 1, one_line_made + "\n" + input_ended},
    {"pipe_ends", "iabc", "pipe", 1, one_line_made + "\n" + input_ended},
    {"empty_pipe", "", "pipe", 1, "\n" + input_ended},
    {"dev_null", "", "/dev/null", 1, "\n" + input_ended},
    // The end of input inside a bracketed paste is the end of input all the same.
    {"pipe_ends_inside_a_paste", "i\x1b[200~abc", "pipe", 1, one_line_made + "\n" + input_ended},
    // Escape, P and a control byte are keys, no runaway string: only the screen's own
    // terminal sends strings, and the keys behind them still land.
    {"pipe_string_head_and_enter", "\x1bP\riab\x1bq", "pipe", 0, one_line_made},
    {"file_string_head_and_enter", "\x1b]\riab\x1bq", "file", 0, one_line_made},
    // The trace has no newline of its own either: the error still stands on a line of its own.
    {"no_file_ends", "iabc", "file", 1, one_line_made + "\n" + input_ended, true},
};

INSTANTIATE_TEST_SUITE_P(Input, KeysFromInput, testing::ValuesIn(input_cases), case_name);

// ---- Names that would drive the terminal ----

// A name with every kind of control byte: a title, a clear, DEL, tab, carriage return, newline,
// and a letter beyond ASCII.
const std::string hostile_name = "\x1b]2;PWNED\x07\x1b[2J\x7f\tx\ry\nz\xc3\xa9";

// The name as a terminal must show it: each control byte, DEL and each byte from 128 up as '?'
// (as the editor shows them, and as ls does in the C locale).
std::string shown(const std::string &name) {
    std::string out = name;
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127)
            c = '?';
    return out;
}

struct NameCase {
    const char *name;
    bool directory;       // the path cannot be opened: the error names it too
    bool stderr_on_pty;   // otherwise a pipe, which gets the bytes as they are
    std::string terminal; // TERM, when not the default
};

class HostileName : public TempDir, public testing::WithParamInterface<NameCase> {};

TEST_P(HostileName, ReachesTheTerminalOnlyAsQuestionMarks) {
    const NameCase &c = GetParam();
    std::string path = dir + "/" + hostile_name;
    if (c.directory)
        std::filesystem::create_directory(path);
    else
        write_file(dir, hostile_name, "hello\n");
    PtyOptions options = open_options(path);
    options.cols = 160; // each message on one row
    options.stderr_on_pty = c.stderr_on_pty;
    if (!c.terminal.empty())
        options.env = {"TERM=" + c.terminal};
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    bool runs = !c.directory && c.terminal.empty();
    if (runs) {
        ASSERT_TRUE(pty_wait_ready(&session));
        expect_clean_quit(&session);
    }
    PtyExit e = pty_wait_exit(&session);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.status, runs ? 0 : 1);

    std::vector<std::string> lines = {start_message + path};
    if (c.directory)
        lines.push_back("nib: cannot open " + path + ": Is a directory");
    if (!c.terminal.empty())
        lines.push_back("nib: cannot use terminal '" + c.terminal +
                        "': no description of it here (install its terminfo, or try "
                        "TERM=xterm-256color)");
    if (!c.stderr_on_pty) {
        std::string err = lines[0];
        for (size_t i = 1; i < lines.size(); i++)
            err += "\n" + lines[i];
        EXPECT_EQ(session.err, err + (lines.size() > 1 ? "\n" : ""));
        return;
    }
    EXPECT_EQ(session.title_changes, 0) << "title set to " << session.title;
    EXPECT_EQ(session.raw.find("\x1b]"), std::string::npos) << "a string sequence was sent";
    EXPECT_EQ(session.raw.find("PWNED\x07"), std::string::npos);
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(pty_row(&session, static_cast<int>(i)), shown(lines[i])) << pty_dump(&session);
}

const NameCase name_cases[] = {
    {"opened_terminal", false, true, ""},
    {"refused_terminal", true, true, ""},
    {"terminal_type_terminal", false, true, hostile_name},
    {"opened_pipe", false, false, ""},
    {"refused_pipe", true, false, ""},
    {"terminal_type_pipe", false, false, hostile_name},
};

INSTANTIATE_TEST_SUITE_P(BadNames, HostileName, testing::ValuesIn(name_cases), case_name);

// The bytes a terminal gets for a name nib cannot open: a space stays a space, a name longer
// than the piece it is written in comes whole, and the bytes of 8-bit controls (0x80 to 0x9F,
// which a terminal in 8-bit mode obeys) arrive only as '?'.
struct ShownNameCase {
    const char *name;
    std::string path; // under the case's directory, made a directory there unless too long
    const char *reason;
};

class ShownName : public TempDir, public testing::WithParamInterface<ShownNameCase> {};

TEST_P(ShownName, ReachesTheTerminalByteForByteOrAsQuestionMarks) {
    const ShownNameCase &c = GetParam();
    std::string path = dir + "/" + c.path;
    if (c.path.size() < 255) {
        ASSERT_TRUE(std::filesystem::create_directory(path));
    }
    PtyOptions options = open_options(path);
    options.stderr_on_pty = true;
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    PtyExit e = pty_wait_exit(&session);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.status, 1);
    std::string expected = start_message + shown(path) + "\r\nnib: cannot open " + shown(path) +
                           ": " + c.reason + "\r\n";
    EXPECT_EQ(session.raw, expected);
}

std::string long_path() {
    std::string path;
    while (path.size() < 5000)
        path += "abcdefghi/";
    return path + "end";
}

const ShownNameCase shown_name_cases[] = {
    {"space", "with a space", "Is a directory"},
    {"eight_bit_controls",
     "\x9b"
     "31m\x9d"
     "0;PWNED\x9c\x80\x9f",
     "Is a directory"},
    {"beyond_ascii", "caf\xc3\xa9 \xa0\xff", "Is a directory"},
    {"five_thousand_bytes", long_path(), "File name too long"},
};

INSTANTIATE_TEST_SUITE_P(BadNames, ShownName, testing::ValuesIn(shown_name_cases), case_name);

// ---- Standard error that nobody reads ----

// The trace of a new line goes to a pipe whose reader has gone: it is lost, and the editor
// goes on as before instead of dying of SIGPIPE with the terminal raw.
TEST_F(TempDir, TraceToAPipeNobodyReadsIsDropped) {
    ASSERT_TRUE(pty_start(&session, open_options(write_file(dir, "f", "")))) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_close_err(&session);
    pty_send_keys(&session, {"i", "x", "down", "y"});
    EXPECT_TRUE(
        wait_for_screen(&session, {gutter_row(1, "x"), gutter_row(2, "y")}, cursor_at(1, 1)))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

// ---- Sizes and key names that differ ----

struct StaleSizeCase {
    const char *name;
    std::vector<std::string> env;
};

class StaleSize : public TempDir, public testing::WithParamInterface<StaleSizeCase> {};

// LINES and COLUMNS left in the environment by a shell must lose to the window's real size.
TEST_P(StaleSize, TheWindowsRealSizeWins) {
    PtyOptions options = open_options(write_file(dir, "f", numbered_lines(40, "line ")));
    options.env = GetParam().env;
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    EXPECT_TRUE(wait_for_screen(&session, numbered_rows(1, 24, "line "), cursor_at(0, 0)))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

const StaleSizeCase stale_sizes[] = {
    {"smaller", {"LINES=10", "COLUMNS=20"}},
    {"larger", {"LINES=60", "COLUMNS=200"}},
    {"lines_only", {"LINES=5"}},
};

INSTANTIATE_TEST_SUITE_P(BadTerminals, StaleSize, testing::ValuesIn(stale_sizes), case_name);

class KeypadEnter : public TempDir, public testing::WithParamInterface<const char *> {};

// The keypad Enter key in transmit mode sends ESC O M on all of these, whether or not their
// description names it: in insert mode it moves right.
TEST_P(KeypadEnter, MovesRightUnderEveryTerminalType) {
    PtyOptions options = open_options(write_file(dir, "f", "hello\n"));
    options.env = {std::string("TERM=") + GetParam()};
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_keys(&session, {"i", "\x1bOM", "Z"});
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "hZello")}, cursor_at(0, 2)))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

INSTANTIATE_TEST_SUITE_P(BadTerminals, KeypadEnter,
                         testing::Values("xterm-256color", "tmux-256color", "screen-256color",
                                         "screen"),
                         [](const auto &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
