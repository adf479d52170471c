// End-to-end robustness of the terminal's upkeep against a hostile world: windows too large
// for the terminal library, a terminal that stops reading or is made non-blocking mid-frame,
// signals at awkward moments (during the take, the exit, the Escape delay, a blocked write),
// signals found ignored, a stop that does not stop, a stop with the terminal's modes changed
// meanwhile, keys from another terminal, a terminal hung up under a live pipe of keys, and
// limits on files and descriptors.
// SPDX-License-Identifier: MIT
#include "pty_harness.h"
#include "read_until.h"
#include "reliability_support.h"
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#ifndef NIB_BINARY
#error "NIB_BINARY and NIB_JOB_SHELL come from the build"
#endif

namespace {

using ::PrintTo;

const std::string start_message = "starting editor openiing file ";

void sleep_ms(int ms) {
    usleep(static_cast<useconds_t>(ms) * 1000);
}

// Waits for `predicate` without reading the child's output, so that a terminal that does not
// read stays full; false on the deadline.
bool wait_unread(const std::function<bool()> &predicate, int deadline_ms) {
    long long deadline = pty_now_ms() + deadline_ms;
    while (!predicate()) {
        if (pty_now_ms() > deadline)
            return false;
        sleep_ms(2);
    }
    return true;
}

std::string proc_file(pid_t pid, const std::string &name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The processor time the process has used so far, in clock ticks (user and system).
long cpu_ticks(pid_t pid) {
    std::string stat = proc_file(pid, "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After the name: state, then fields 4 to 13, then utime and stime.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size() && fields.size() < 13) {
        size_t end = stat.find(' ', at);
        fields.push_back(stat.substr(at, end - at));
        at = end == std::string::npos ? stat.size() : end + 1;
    }
    return fields.size() == 13 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

// The only child of `pid` (a shell's command), or -1.
pid_t child_of(pid_t pid) {
    std::string children = proc_file(pid, "task/" + std::to_string(pid) + "/children");
    return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

// The file status flags of descriptor `fd` of process `pid`, as /proc shows them; -1 if unseen.
int file_flags(pid_t pid, int fd) {
    std::string info = proc_file(pid, "fdinfo/" + std::to_string(fd));
    size_t at = info.find("flags:");
    return at == std::string::npos ? -1
                                   : static_cast<int>(std::stol(info.substr(at + 6), nullptr, 8));
}

// The settings a new pseudo-terminal starts with: what a terminal nobody changed looks like.
termios fresh_terminal_settings() {
    int master = -1, slave = -1;
    termios settings{};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &settings);
        close(master);
        close(slave);
    }
    return settings;
}

bool raw_mode(int fd) {
    termios now;
    return tcgetattr(fd, &now) == 0 && (now.c_lflag & (ECHO | ICANON | ISIG)) == 0;
}

// The leak checker of a sanitizer build, which runs at the exit, left out: it needs file
// descriptors of its own, and a storm of signals at the exit keeps it from ever finishing.
void no_leak_check(PtyOptions *options) {
    const char *sanitizer = getenv("ASAN_OPTIONS");
    options->env.push_back(std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
                           ":detect_leaks=0");
}

// Timed cases, and those that read what the child is blocked in from /proc: the memory checker
// runs neither (scripts/memcheck leaves out every test named Timed).
class Timed : public TempDir {
  protected:
    void SetUp() override {
        if (pty_wrapped())
            GTEST_SKIP() << "timed: not run under a wrapper";
        TempDir::SetUp();
    }
};

// How many times the process has gone to sleep waiting for something.
long sleeps(pid_t pid) {
    std::string status = proc_file(pid, "status");
    size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 24));
}

// Sends "npage" each time the editor waits for a key, without reading its output, until it no
// longer comes back to the wait after drawing: its output has filled the terminal. True once
// it is so.
bool fill_the_terminal(PtySession *s) {
    for (int n = 0; n < 2000; n++) {
        long before = sleeps(s->pid);
        pty_send_key(s, "npage");
        if (!wait_unread([&] { return sleeps(s->pid) > before && pty_in_key_wait(s); }, 1000))
            return true;
    }
    return false;
}

// ---- Windows larger than the terminal library holds ----

struct HugeCase {
    const char *name;
    unsigned short rows, cols;
};

class HugeWindow : public TempDir, public testing::WithParamInterface<HugeCase> {};

// The terminal library keeps sizes in 16-bit fields: a window of 32768 rows or columns is
// shown as 32767, and the editor goes on.
TEST_P(HugeWindow, KeepsTheEditorRunning) {
    const HugeCase &c = GetParam();
    ASSERT_TRUE(pty_start(&session, open_options(write_file(dir, "f", "alpha\nbeta\n"))))
        << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_keys(&session, {"i", "down", "right"});
    // Only the kernel's size: the emulator stays at 24 x 80 and clips what is drawn beyond it.
    winsize size{};
    size.ws_row = c.rows;
    size.ws_col = c.cols;
    size_t mark = session.raw.size();
    ASSERT_EQ(ioctl(session.master, TIOCSWINSZ, &size), 0);
    // Repainted at that size (slowly under a memory checker), then quiet.
    EXPECT_TRUE(pty_wait_until(
        &session, [&](const PtySession *s) { return s->raw.size() > mark; }, 60000));
    pty_wait_quiet(&session, 300, 60000);
    ASSERT_NE(process_state(session.pid), 'Z') << "ended at " << c.rows << " x " << c.cols;

    pty_resize(&session, 24, 80);
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "alpha"), gutter_row(2, "beta")},
                                cursor_at(1, 1), 20000))
        << pty_dump(&session);
    pty_send_keys(&session, {"Z"});
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "alpha"), gutter_row(2, "bZeta")},
                                cursor_at(1, 2), 20000))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

const HugeCase huge_windows[] = {
    {"rows_32768", 32768, 80},
    {"cols_32768", 24, 32768},
};

INSTANTIATE_TEST_SUITE_P(BadTerminals, HugeWindow, testing::ValuesIn(huge_windows), case_name);

// ---- A terminal that stops reading ----

std::string long_lines(int count) {
    std::string text;
    for (int n = 1; n <= count; n++)
        text += "line " + std::to_string(n) + " " + alphabet_line(180) + "\n";
    return text;
}

class TimedStalledTerminal : public Timed, public testing::WithParamInterface<bool> {};

// Standard output left non-blocking by a parent: when the terminal stops reading, the editor
// waits for it without using the processor. An ending signal then waits up to a second for
// the terminal to take the sequences that leave the editor's screen: once it reads again they
// all come; if it never does, the editor still ends by the signal, its settings back.
TEST_P(TimedStalledTerminal, CostsNoTimeAndAnEndingSignalStillEndsTheEditor) {
    bool reads_again = GetParam();
    PtyOptions options = open_options(write_file(dir, "f", long_lines(3000)), 30, 100);
    options.output_nonblocking = true;
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_keys(&session, {"i"});
    ASSERT_TRUE(pty_wait_blocked(&session));
    ASSERT_TRUE(fill_the_terminal(&session)) << "the output never filled the terminal";

    long before = cpu_ticks(session.pid);
    sleep_ms(1000);
    long used = cpu_ticks(session.pid) - before;
    ASSERT_GE(before, 0);
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "ticks of processor time in a second's wait";

    size_t mark = session.raw.size();
    pty_signal(&session, SIGTERM);
    if (reads_again)
        sleep_ms(300); // well within the second the editor waits for the terminal
    else
        EXPECT_TRUE(wait_unread([&] { return process_state(session.pid) == 'Z'; }, 5000))
            << "still waiting for a terminal that does not read";
    PtyExit e = pty_wait_exit(&session);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.signal, SIGTERM) << "status " << e.status;
    termios after;
    ASSERT_TRUE(pty_termios(&session, &after));
    EXPECT_TRUE(pty_termios_equal(after, session.termios_before)) << "terminal settings differ";
    if (!reads_again)
        return;
    expect_terminal_back(&session, mark);
    std::string tail = session.raw.substr(mark);
    EXPECT_NE(tail.find(pty_capability("rmkx")), std::string::npos) << "keypad mode left on";
    EXPECT_NE(tail.find(pty_capability("BD")), std::string::npos) << "bracketed paste left on";
}

INSTANTIATE_TEST_SUITE_P(BadTerminals, TimedStalledTerminal, testing::Bool(), [](const auto &info) {
    return std::string(info.param ? "reads_again" : "never_reads_again");
});

// A descriptor of process `pid` for the same open file as its descriptor `fd`, as a process
// that shares the terminal's file with it holds one; -1 when the system does not give it.
int shared_file(pid_t pid, int fd) {
    int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0)
        return -1;
    int shared = static_cast<int>(syscall(SYS_pidfd_getfd, process, fd, 0));
    close(process);
    return shared;
}

// Another process that shares the terminal's file sets it non-blocking while the terminal
// does not read, and a frame larger than the terminal holds goes out only in part. Once the
// terminal reads again, the screen is painted whole at once, not only at the next key.
TEST_F(Timed, FrameCutShortIsPaintedWholeOnceTheTerminalTakesBytesAgain) {
    std::string text;
    for (int n = 1; n <= 1000; n++)
        text += "line " + std::to_string(n) + " " + alphabet_line(600) + "\n";
    ASSERT_TRUE(pty_start(&session, open_options(write_file(dir, "f", text), 200, 500)))
        << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_keys(&session, {"i"});
    ASSERT_TRUE(pty_wait_blocked(&session));
    int shared = shared_file(session.pid, STDOUT_FILENO);
    if (shared < 0)
        GTEST_SKIP() << "the terminal's file cannot be shared: " << strerror(errno);
    ASSERT_EQ(fcntl(shared, F_SETFL, fcntl(shared, F_GETFL) | O_NONBLOCK), 0);
    size_t mark = session.raw.size();
    long before = sleeps(session.pid);
    // Ctrl+End: every row changes, far more bytes than the terminal holds, so that the frame
    // is cut, and its repaint (a clear, then every row) shows that it was.
    pty_send_bytes(&session, "\x1b[1;5F");
    // Back to the key wait, or blocked writing once more (the terminal is full).
    bool back = wait_unread(
        [&] {
            return sleeps(session.pid) > before &&
                   (pty_in_key_wait(&session) || pty_current_syscall(&session) == SYS_write);
        },
        5000);

    close(shared);
    ASSERT_TRUE(back) << "neither back to the key wait nor waiting for the terminal";
    ASSERT_TRUE(pty_wait_until(&session, [&](const PtySession *s) {
        return s->raw.find(pty_capability("clear"), mark) != std::string::npos;
    })) << "not painted again once the terminal read";
    pty_wait_quiet(&session, 300, 20000);
    std::vector<std::string> shown = pty_rows(&session);
    pty_send_key(&session, "f5"); // no row: the screen as it should be
    pty_wait_quiet(&session, 300, 20000);
    EXPECT_TRUE(shown == pty_rows(&session)) << pty_dump(&session);
    expect_clean_quit(&session);
}

struct WayOutCase {
    const char *name;
    std::function<void(PtySession *, pid_t editor)> leave;
    int status; // the editor's, as its shell reports it
};

class NonBlockingFlag : public TempDir, public testing::WithParamInterface<WayOutCase> {};

// The terminal's file is shared with the shell: the editor makes it blocking for its run and
// leaves it as it found it, whichever way it leaves.
TEST_P(NonBlockingFlag, IsClearedForTheRunAndBackAfter) {
    const WayOutCase &c = GetParam();
    std::string path = write_file(dir, "f", "hello\n");
    PtyOptions options = open_options(path);
    options.output_nonblocking = true;
    options.program = "/bin/sh";
    options.args = {"-c",
                    "\"$0\" open \"$1\"; echo \"status $?\" >&2; grep '^flags' "
                    "/proc/self/fdinfo/0 >&2",
                    NIB_BINARY, path};
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pid_t editor = child_of(session.pid);
    ASSERT_GT(editor, 0);
    int during = file_flags(editor, STDOUT_FILENO);
    ASSERT_GE(during, 0);
    EXPECT_EQ(during & O_NONBLOCK, 0) << "the terminal stays non-blocking while the editor runs";

    c.leave(&session, editor);
    PtyExit e = pty_wait_exit(&session);
    ASSERT_TRUE(e.exited);
    size_t at = session.err.find("status ");
    ASSERT_NE(at, std::string::npos) << session.err;
    EXPECT_EQ(std::stoi(session.err.substr(at + 7)), c.status) << session.err;
    at = session.err.find("flags:");
    ASSERT_NE(at, std::string::npos) << session.err;
    int after = static_cast<int>(std::stol(session.err.substr(at + 6), nullptr, 8));
    EXPECT_NE(after & O_NONBLOCK, 0) << "the terminal's file is not as the editor found it";
}

const WayOutCase non_blocking_ways[] = {
    {"quit", [](PtySession *s, pid_t) { pty_send_keys(s, {"q"}); }, 0},
    {"terminated", [](PtySession *, pid_t editor) { kill(editor, SIGTERM); }, 128 + SIGTERM},
};

INSTANTIATE_TEST_SUITE_P(BadTerminals, NonBlockingFlag, testing::ValuesIn(non_blocking_ways),
                         case_name);

// ---- Signals at awkward moments ----

// The new-line trace blocks on a full pipe while resize signals come: none of its bytes is
// lost.
TEST_F(Timed, TraceBlockedOnAFullPipeLosesNothingToResizeSignals) {
    const int count = 20000;
    std::string path = write_file(dir, "f", numbered_lines(count, "l"));
    ASSERT_TRUE(pty_start(&session, open_options(path))) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    // To the empty place below the last line, in insert mode.
    std::vector<std::string> keys = {"i"};
    keys.insert(keys.end(), count / 20, "npage");
    pty_send_keys(&session, keys);
    ASSERT_TRUE(pty_wait_blocked(&session));
    ASSERT_EQ(pty_row(&session, pty_cursor(&session).row - 1), gutter_row(count, "l20000", count))
        << pty_dump(&session);

    size_t mark = session.err.size();
    pty_send_bytes(&session, "x");
    // The trace is more than a pipe holds: the editor blocks writing it, as nobody reads.
    ASSERT_TRUE(wait_unread([&] { return pty_current_syscall(&session) == SYS_write; }, 5000));
    for (int n = 0; n < 40; n++) {
        pty_signal(&session, SIGWINCH);
        sleep_ms(5);
    }
    std::string expected = "buffer full\n";
    for (int n = 1; n <= count; n++)
        expected += "size: " + std::to_string(1 + std::to_string(n).size()) + "\n";
    expected += "size: 0\nok!";
    EXPECT_TRUE(pty_wait_until(
        &session, [&](const PtySession *s) { return s->err.size() >= mark + expected.size(); }))
        << "the trace has " << session.err.size() - mark << " of " << expected.size() << " bytes";
    EXPECT_TRUE(session.err.compare(mark, std::string::npos, expected) == 0) << "the trace differs";
    expect_clean_quit(&session);
}

// Sends the signal until the process has ended (a zombie, not yet reaped), reading its output
// meanwhile.
void signal_until_ended(PtySession *s, int signal_number) {
    long long deadline = pty_now_ms() + 5000;
    do {
        for (int n = 0; n < 100; n++)
            kill(s->pid, signal_number);
        pty_pump(s, 0);
    } while (process_state(s->pid) != 'Z' && pty_now_ms() < deadline);
}

// Runs `one` on fresh editors opening `path`, `runs` times or until a run fails: for races
// that a single run is likely to miss.
void in_fresh_editors(int runs, const std::string &path,
                      const std::function<void(PtySession *)> &one) {
    PtyOptions options = open_options(path);
    no_leak_check(&options);
    for (int run = 1; run <= runs && !testing::Test::HasFailure(); run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        PtySession s;
        ASSERT_TRUE(pty_start(&s, options)) << s.err;
        one(&s);
        pty_end(&s);
    }
}

// The editor has taken the terminal and waits for a key.
void wait_editing(PtySession *s) {
    // The first paint comes after the terminal's questions: once it is taken in, the answers
    // have gone to the editor while its terminal was raw, and none can come back as an echo
    // after the ending signal has given the terminal back.
    ASSERT_TRUE(pty_wait_first_paint(s));
    ASSERT_TRUE(pty_wait_blocked(s));
}

// Shells and service managers send SIGTERM and SIGCONT together: continues that land while the
// ending signal gives the terminal back must not take it again.
TEST_F(Timed, EndingSignalAmidContinuesGivesTheTerminalBack) {
    in_fresh_editors(200, write_file(dir, "f", "hello\n"), [](PtySession *s) {
        wait_editing(s);
        size_t mark = s->raw.size();
        kill(s->pid, SIGTERM);
        signal_until_ended(s, SIGCONT);
        PtyExit e = pty_wait_exit(s);
        ASSERT_TRUE(e.exited);
        EXPECT_EQ(e.signal, SIGTERM);
        expect_terminal_back(s, mark);
    });
}

class TimedSignalsDuringTheExit : public Timed, public testing::WithParamInterface<int> {};

// Once the terminal is given back at the exit, no stop or continue takes it again.
TEST_P(TimedSignalsDuringTheExit, NeverTakeTheTerminalAgain) {
    int signal_number = GetParam();
    in_fresh_editors(200, write_file(dir, "f", "hello\n"), [&](PtySession *s) {
        wait_editing(s);
        pty_send_key(s, "q");
        signal_until_ended(s, signal_number);
        PtyExit e = pty_wait_exit(s);
        ASSERT_TRUE(e.exited);
        EXPECT_EQ(e.status, 0);
        termios after;
        ASSERT_TRUE(pty_termios(s, &after));
        EXPECT_TRUE(pty_termios_equal(after, s->termios_before)) << "terminal settings differ";
        size_t left = s->raw.rfind(pty_capability("rmcup"));
        ASSERT_NE(left, std::string::npos);
        for (const char *name : {"smcup", "smkx", "BE"})
            EXPECT_EQ(s->raw.find(pty_capability(name), left), std::string::npos)
                << name << " sent after the editor's screen was left";
    });
}

INSTANTIATE_TEST_SUITE_P(Signals, TimedSignalsDuringTheExit, testing::Values(SIGCONT, SIGTSTP),
                         [](const auto &info) {
                             return std::string(info.param == SIGCONT ? "continue" : "stop");
                         });

// True once /proc shows that the process catches `signal_number`.
bool catches(pid_t pid, int signal_number) {
    std::string status = proc_file(pid, "status");
    size_t at = status.find("SigCgt:");
    if (at == std::string::npos)
        return false;
    unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
    return (mask >> (signal_number - 1)) & 1;
}

// An ending signal as soon as the editor catches it, while it is still taking the terminal:
// whatever it had turned on by then is turned off again.
TEST_F(Timed, EndingSignalDuringTheTakeLeavesNothingOn) {
    in_fresh_editors(50, write_file(dir, "f", "hello\n"), [](PtySession *s) {
        // Sent the moment it is caught: looked for without a pause.
        long long deadline = pty_now_ms() + 5000;
        while (!catches(s->pid, SIGTERM) && pty_now_ms() < deadline) {
        }
        kill(s->pid, SIGTERM);
        PtyExit e = pty_wait_exit(s);
        ASSERT_TRUE(e.exited);
        EXPECT_EQ(e.signal, SIGTERM);
        termios after;
        ASSERT_TRUE(pty_termios(s, &after));
        EXPECT_TRUE(pty_termios_equal(after, s->termios_before)) << "terminal settings differ";
        const char *pairs[][2] = {{"smcup", "rmcup"}, {"smkx", "rmkx"}, {"BE", "BD"}};
        for (const auto &pair : pairs) {
            size_t on = s->raw.rfind(pty_capability(pair[0]));
            bool off = on == std::string::npos ||
                       s->raw.find(pty_capability(pair[1]), on) != std::string::npos;
            EXPECT_TRUE(off) << pair[0] << " left on";
        }
    });
}

struct IgnoredCase {
    const char *name;
    const char *command; // "$0" is nib, "$1" the file
};

class SignalsFoundIgnored : public TempDir, public testing::WithParamInterface<IgnoredCase> {};

// Signals ignored by whoever started the editor (nohup, a shell's trap, env) stay ignored: an
// ending signal does not end it, a stop signal does not give the terminal back. The continue
// and the resize are handled even when they were found ignored.
TEST_P(SignalsFoundIgnored, StayIgnoredButContinueAndResizeAreHandled) {
    if (pty_wrapped())
        GTEST_SKIP() << "the shell would run under the wrapper";
    const IgnoredCase &c = GetParam();
    std::string path = write_file(dir, "f", numbered_lines(40, "line "));
    PtyOptions options = open_options(path);
    options.program = "/bin/sh";
    options.args = {"-c", c.command, NIB_BINARY, path};
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    size_t mark = session.raw.size();
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGTSTP}) {
        SCOPED_TRACE(strsignal(signal_number));
        pty_signal(&session, signal_number);
        pty_wait_quiet(&session);
        ASSERT_NE(process_state(session.pid), 'Z') << "ended by an ignored signal";
        expect_terminal_taken(&session);
    }
    EXPECT_EQ(session.raw.find(pty_capability("rmcup"), mark), std::string::npos)
        << "the terminal was given back for an ignored signal";
    pty_send_keys(&session, {"i", "x"});
    std::vector<std::string> rows = numbered_rows(1, 24, "line ");
    rows[0] = gutter_row(1, "xline 1");
    EXPECT_TRUE(wait_for_screen(&session, rows, cursor_at(0, 1))) << pty_dump(&session);
    // Handled whatever was found: a continue repaints, a resize lays the view out again.
    mark = session.raw.size();
    pty_signal(&session, SIGCONT);
    EXPECT_TRUE(pty_wait_until(&session, [&](const PtySession *s) {
        return s->raw.find(pty_capability("clear"), mark) != std::string::npos;
    })) << "no repaint after the continue";
    pty_resize(&session, 10, 40);
    rows.resize(10);
    EXPECT_TRUE(wait_for_screen(&session, rows, cursor_at(0, 1))) << pty_dump(&session);
    expect_clean_quit(&session);
}

const IgnoredCase ignored_cases[] = {
    {"trap", "trap '' HUP INT QUIT TERM USR1 TSTP CONT WINCH; exec \"$0\" open \"$1\""},
    {"env", "exec env --ignore-signal=HUP,INT,QUIT,TERM,USR1,TSTP,CONT,WINCH \"$0\" open \"$1\""},
};

INSTANTIATE_TEST_SUITE_P(Signals, SignalsFoundIgnored, testing::ValuesIn(ignored_cases), case_name);

// ---- Stops and continues ----

struct WakeCase {
    const char *name;
    std::function<void(PtySession *)> signal; // while the editor is blocked drawing
    // What the editor must then do without any key, once the terminal reads again.
    std::function<bool(const PtySession *, size_t mark)> done;
};

class TimedWake : public Timed, public testing::WithParamInterface<WakeCase> {};

// A signal that lands after the editor's last look at its flags, while it draws just before
// it waits for a key: the wait must end at once, not at the next key.
TEST_P(TimedWake, SignalJustBeforeTheKeyWaitIsTakenWithoutAKey) {
    const WakeCase &c = GetParam();
    ASSERT_TRUE(pty_start(&session, open_options(write_file(dir, "f", long_lines(3000)), 30, 100)))
        << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_keys(&session, {"i"});
    ASSERT_TRUE(pty_wait_blocked(&session));
    ASSERT_TRUE(fill_the_terminal(&session)) << "the output never filled the terminal";
    ASSERT_EQ(pty_current_syscall(&session), SYS_write) << "not blocked drawing";
    size_t mark = session.raw.size();
    c.signal(&session);
    sleep_ms(50);
    EXPECT_TRUE(pty_wait_until(&session, [&](const PtySession *s) { return c.done(s, mark); }))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

const WakeCase wakes[] = {
    // Wider: the rows show twice as much of the long lines.
    {"resize", [](PtySession *s) { pty_resize(s, 30, 200); },
     [](const PtySession *s, size_t) { return pty_row(s, 0).size() > 100; }},
    // The keypad's mode sent again (the screen is still the editor's), and painted whole.
    {"continue", [](PtySession *s) { pty_signal(s, SIGCONT); },
     [](const PtySession *s, size_t mark) {
         return s->raw.find(pty_capability("smkx"), mark) != std::string::npos &&
                s->raw.find(pty_capability("clear"), mark) != std::string::npos;
     }},
};

INSTANTIATE_TEST_SUITE_P(Signals, TimedWake, testing::ValuesIn(wakes), case_name);

// Under an interactive shell, the window made shorter while the editor is stopped, with the
// cursor below the new height: after `fg` the cursor's line is in view before any key.
TEST_F(TempDir, StopFromOutsideResizedBelowTheCursorLaysOutBeforeAnyKey) {
    PtyOptions options = open_options(write_file(dir, "f", numbered_lines(40, "line ")));
    options.program = NIB_JOB_SHELL;
    options.args.insert(options.args.begin(), {"--interactive", NIB_BINARY});
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    std::vector<std::string> keys = {"i"};
    keys.insert(keys.end(), 15, "down");
    pty_send_keys(&session, keys);
    ASSERT_TRUE(wait_for_screen(&session, numbered_rows(1, 24, "line "), cursor_at(15, 0)))
        << pty_dump(&session);
    pid_t editor = tcgetpgrp(session.master);
    ASSERT_NE(editor, session.pid);

    kill(-editor, SIGTSTP);
    ASSERT_TRUE(pty_wait_until(&session, [&](const PtySession *) {
        return process_state(editor) == 'T' && tcgetpgrp(session.master) == session.pid;
    }));
    pty_resize(&session, 10, 40);
    pty_wait_quiet(&session);
    kill(session.pid, SIGUSR1); // fg
    EXPECT_TRUE(wait_for_screen(&session, numbered_rows(7, 10, "line "), cursor_at(9, 0)))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

struct SaneCase {
    const char *name;
    bool job_shell; // stopped by SIGTSTP under a job shell, else by SIGSTOP from outside
};

class StopFromOutsideThenSttySane : public TempDir, public testing::WithParamInterface<SaneCase> {};

// While the editor is stopped the user runs `stty sane`; the continue makes the terminal raw
// again, and keys work as they are typed.
TEST_P(StopFromOutsideThenSttySane, ContinueMakesTheTerminalRawAgain) {
    const SaneCase &c = GetParam();
    PtyOptions options = open_options(write_file(dir, "f", "hello\n"));
    if (c.job_shell) {
        options.program = NIB_JOB_SHELL;
        options.args.insert(options.args.begin(), NIB_BINARY);
    }
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    ASSERT_TRUE(wait_for_screen(&session, {gutter_row(1, "hello")}, cursor_at(0, 0)))
        << pty_dump(&session);
    pid_t editor = c.job_shell ? tcgetpgrp(session.master) : session.pid;
    ASSERT_GT(editor, 0);
    kill(c.job_shell ? -editor : editor, c.job_shell ? SIGTSTP : SIGSTOP);
    ASSERT_TRUE(
        pty_wait_until(&session, [&](const PtySession *) { return process_state(editor) == 'T'; }));
    pty_wait_quiet(&session);
    termios sane = session.termios_before;
    ASSERT_EQ(tcsetattr(session.master, TCSANOW, &sane), 0);
    kill(c.job_shell ? -editor : editor, SIGCONT);
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "hello")}, cursor_at(0, 0)))
        << pty_dump(&session);
    EXPECT_TRUE(pty_wait_until(&session, [](const PtySession *s) { return raw_mode(s->master); }))
        << "the terminal is not raw again";
    pty_send_bytes(&session, "iZ");
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "Zhello")}, cursor_at(0, 1)))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

const SaneCase sane_cases[] = {{"tstp_under_a_job_shell", true}, {"sigstop", false}};

INSTANTIATE_TEST_SUITE_P(Signals, StopFromOutsideThenSttySane, testing::ValuesIn(sane_cases),
                         case_name);

// A stop that does not stop: nib is in a session of its own (as setsid starts it, and as the
// harness does), so its process group is orphaned and the kernel drops the SIGTSTP that nib
// raises once it has given the terminal back. It takes the terminal again at once: the
// editor's screen painted whole, the terminal raw, the keys working.
TEST_F(TempDir, StopThatDoesNotStopTakesTheTerminalAgainAtOnce) {
    ASSERT_TRUE(pty_start(&session, open_options(write_file(dir, "f", "hello\n")))) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_keys(&session, {"i"});
    size_t mark = session.raw.size();
    pty_signal(&session, SIGTSTP);
    auto after = [](const PtySession *s, const char *name, size_t from) {
        size_t at = s->raw.find(pty_capability(name), from);
        return at == std::string::npos ? at : at + 1;
    };
    ASSERT_TRUE(pty_wait_until(&session, [&](const PtySession *s) {
        size_t left = after(s, "rmcup", mark);
        size_t entered = left == std::string::npos ? left : after(s, "smcup", left);
        return entered != std::string::npos && after(s, "clear", entered) != std::string::npos;
    })) << "the terminal was not taken again after the stop";
    EXPECT_NE(process_state(session.pid), 'T');
    EXPECT_TRUE(pty_wait_until(&session, [](const PtySession *s) { return raw_mode(s->master); }))
        << "the terminal is not raw again";
    pty_send_bytes(&session, "x");
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "xhello")}, cursor_at(0, 1)))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

// Standard error on a terminal of its own, its line left open by the start message: a signal
// that ends the editor ends that line, so that the shell's prompt there starts on its own.
TEST_F(TempDir, EndingSignalEndsTheOpenLineOfStandardErrorOnAnotherTerminal) {
    if (pty_wrapped())
        GTEST_SKIP() << "the shell would run under the wrapper";
    int err_master = -1, err_slave = -1;
    ASSERT_EQ(openpty(&err_master, &err_slave, nullptr, nullptr, nullptr), 0);
    std::string err_name = ttyname(err_slave);
    std::string path = write_file(dir, "f", "hello\n");
    PtyOptions options = open_options(path);
    options.program = "/bin/sh";
    options.args = {"-c", "exec \"$0\" open \"$1\" 2>\"$2\"", NIB_BINARY, path, err_name};
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    close(err_slave);
    ASSERT_TRUE(pty_wait_ready(&session));
    std::string err;
    read_until(err_master, &err, 5000, [&](const std::string &got) {
        return got.size() >= start_message.size() + path.size();
    });
    pty_signal(&session, SIGTERM);
    PtyExit e = pty_wait_exit(&session);
    EXPECT_EQ(e.signal, SIGTERM);
    read_until(err_master, &err, 1000, [&](const std::string &got) {
        return got.size() > start_message.size() + path.size();
    });
    close(err_master);
    // The terminal's output processing makes the newline a carriage return and a line feed.
    EXPECT_EQ(err, start_message + path + "\r\n");
}

// A continue paints the screen whole once; the keys after it change only what they change.
TEST_F(TempDir, AfterAContinueAKeyWritesOnlyAFewBytes) {
    ASSERT_TRUE(
        pty_start(&session, open_options(write_file(dir, "f", numbered_lines(30, "line ")))))
        << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_keys(&session, {"i"});
    size_t mark = session.raw.size();
    pty_signal(&session, SIGCONT);
    ASSERT_TRUE(pty_wait_until(&session, [&](const PtySession *s) {
        return s->raw.find(pty_capability("clear"), mark) != std::string::npos;
    })) << "no repaint after the continue";
    pty_wait_quiet(&session);
    size_t whole = session.raw.size() - mark;
    for (const char *key : {"x", "y", "z"}) {
        SCOPED_TRACE(key);
        size_t before = session.raw.size();
        pty_send_keys(&session, {key});
        // Under a slow wrapper the frame can come after the quiet wait of the send.
        pty_wait_until(&session, [&](const PtySession *s) { return s->raw.size() > before; });
        pty_wait_quiet(&session);
        size_t written = session.raw.size() - before;
        EXPECT_GT(written, 0u);
        EXPECT_LT(written, 40u) << "a repaint of " << whole << " bytes took " << written;
    }
    std::vector<std::string> rows = numbered_rows(1, 24, "line ");
    rows[0] = gutter_row(1, "xyzline 1");
    EXPECT_TRUE(wait_for_screen(&session, rows, cursor_at(0, 3))) << pty_dump(&session);
    expect_clean_quit(&session);
}

// ---- The Escape delay ----

struct EscapeCase {
    const char *name;
    std::vector<std::string> env;
    int gap_ms;          // between the Escape and the rest of the Right key's sequence
    bool joins;          // one key, Right; otherwise Escape, then O and C of their own
    bool signal = false; // a resize signal halfway through the gap
};

class TimedEscapeDelay : public Timed, public testing::WithParamInterface<EscapeCase> {};

// In insert mode, Escape then "OC" (the description's Right, in keypad-transmit mode): one key
// when the rest comes within the delay; otherwise the Escape leaves insert mode, and "O", "C"
// and the "Z" after them are ignored there.
TEST_P(TimedEscapeDelay, DecidesWhetherTheBytesAreOneKey) {
    const EscapeCase &c = GetParam();
    ASSERT_EQ(pty_key_bytes("right"), "\x1bOC");
    PtyOptions options = open_options(write_file(dir, "f", "hello\n"));
    options.env = c.env;
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_bytes(&session, "i");
    ASSERT_TRUE(pty_wait_blocked(&session));
    pty_send_bytes(&session, "\x1b");
    if (c.signal) {
        sleep_ms(c.gap_ms / 2);
        pty_signal(&session, SIGWINCH);
        sleep_ms(c.gap_ms - c.gap_ms / 2);
    } else {
        sleep_ms(c.gap_ms);
    }
    pty_send_bytes(&session, "OC");
    ASSERT_TRUE(pty_wait_blocked(&session, 15000));
    pty_send_bytes(&session, "Z");
    if (c.joins)
        EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "hZello")}, cursor_at(0, 2)))
            << pty_dump(&session);
    else
        EXPECT_TRUE(pty_wait_blocked(&session) &&
                    wait_for_screen(&session, {gutter_row(1, "hello")}, cursor_at(0, 0)))
            << pty_dump(&session);
    expect_clean_quit(&session);
}

// The delay is 25 ms unless ESCDELAY is a plain decimal number of 0 to 10000 milliseconds.
// Gaps keep three times the margin on the side that must pass.
const EscapeCase escape_cases[] = {
    {"default_joins", {}, 5, true},
    {"default_apart", {}, 100, false},
    {"empty_is_default", {"ESCDELAY="}, 80, false},
    {"letters_are_default", {"ESCDELAY=abc"}, 80, false},
    {"negative_is_default", {"ESCDELAY=-1"}, 80, false},
    {"unit_is_default", {"ESCDELAY=25ms"}, 80, false},
    {"huge_is_default", {"ESCDELAY=99999999999"}, 80, false},
    {"past_the_largest_is_default", {"ESCDELAY=10001"}, 80, false},
    {"hexadecimal_is_default", {"ESCDELAY=0x64"}, 80, false},
    {"zero", {"ESCDELAY=0"}, 5, false},
    {"leading_zero_is_decimal", {"ESCDELAY=0300"}, 80, true},
    {"largest", {"ESCDELAY=10000"}, 300, true},
    // A signal during the delay neither ends the wait nor makes it longer than it was.
    {"signal_during_the_delay", {"ESCDELAY=100"}, 30, true, true},
};

INSTANTIATE_TEST_SUITE_P(Keys, TimedEscapeDelay, testing::ValuesIn(escape_cases), case_name);

// ---- Limits on files and descriptors ----

class FewDescriptors : public TempDir, public testing::WithParamInterface<int> {};

// With only a few descriptors free the editor still starts; without room for its wake-up pipe
// it runs without it.
TEST_P(FewDescriptors, StillStartTheEditor) {
    if (pty_wrapped())
        GTEST_SKIP() << "under a wrapper the limit would be the wrapper's";
    std::string path = write_file(dir, "f", "hello\n");
    PtyOptions options = open_options(path);
    options.program = "/usr/bin/prlimit";
    std::string limit = std::to_string(GetParam());
    options.args = {"--nofile=" + limit + ":" + limit, NIB_BINARY, "open", path};
    no_leak_check(&options); // it opens files of its own at the exit
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session)) << session.err;
    pty_send_keys(&session, {"i", "x"});
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "xhello")}, cursor_at(0, 1)))
        << pty_dump(&session);
    pty_resize(&session, 10, 40);
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "xhello")}, cursor_at(0, 1)))
        << pty_dump(&session);
    expect_clean_quit(&session);
    EXPECT_EQ(session.err, start_message + path);
}

INSTANTIATE_TEST_SUITE_P(BadTerminals, FewDescriptors, testing::Values(4, 5, 6),
                         [](const auto &info) { return "nofile_" + std::to_string(info.param); });

// A limit on the size of the file standard error goes to: the trace past it is dropped, and
// the editor goes on.
TEST_F(TempDir, FileSizeLimitOnTheTraceDropsItAndEditingGoesOn) {
    if (pty_wrapped())
        GTEST_SKIP() << "under a wrapper the limit would be the wrapper's";
    std::string path = write_file(dir, "f", "");
    std::string err_path = dir + "/err";
    PtyOptions options = open_options(path);
    options.program = "/bin/sh";
    options.args = {"-c", "exec /usr/bin/prlimit --fsize=100 \"$0\" open \"$1\" 2>\"$2\"",
                    NIB_BINARY, path, err_path};
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    std::vector<std::string> keys = {"i"}, rows;
    for (int n = 1; n <= 8; n++) {
        keys.insert(keys.end(), {std::string(1, static_cast<char>('a' + n - 1)), "down"});
        rows.push_back(gutter_row(n, std::string(1, static_cast<char>('a' + n - 1))));
    }
    pty_send_keys(&session, keys);
    EXPECT_TRUE(wait_for_screen(&session, rows, cursor_at(8, 0))) << pty_dump(&session);
    expect_clean_quit(&session);
    std::string err = read_file(err_path);
    EXPECT_EQ(err.size(), 100u);
    EXPECT_EQ(err.compare(0, start_message.size(), start_message), 0) << err;
}

// ---- Keys from another terminal ----

struct InputTerminalCase {
    const char *name;
    // Done to the running editor before it leaves; `keys` is the terminal the keys come from.
    std::function<void(PtySession *)> meanwhile;
    std::function<void(PtySession *)> leave;
    int signal;
};

class InputTerminal : public TempDir, public testing::WithParamInterface<InputTerminalCase> {};

// Keys from a terminal other than standard output: it is put in raw mode too, so that keys
// come as they are typed, and it is given back as it was found.
TEST_P(InputTerminal, IsRawWhileTheEditorRunsAndBackAfter) {
    const InputTerminalCase &c = GetParam();
    PtyOptions options = open_options(write_file(dir, "f", "hello\n"));
    options.separate_input = true;
    termios found = fresh_terminal_settings();
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    if (c.meanwhile)
        c.meanwhile(&session);
    EXPECT_TRUE(raw_mode(session.input_master)) << "the keys' terminal is not raw";
    pty_send_bytes(&session, "iabc");
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "abchello")}, cursor_at(0, 3)))
        << pty_dump(&session);
    c.leave(&session);
    PtyExit e = pty_wait_exit(&session);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.signal, c.signal);
    EXPECT_EQ(e.status, c.signal == 0 ? 0 : -1);
    termios after;
    ASSERT_EQ(tcgetattr(session.input_master, &after), 0);
    EXPECT_TRUE(pty_termios_equal(after, found)) << "the keys' terminal is not as it was found";
    ASSERT_TRUE(pty_termios(&session, &after));
    EXPECT_TRUE(pty_termios_equal(after, session.termios_before)) << "the screen's settings";
}

void stop_and_make_sane(PtySession *s) {
    pty_signal(s, SIGSTOP);
    ASSERT_TRUE(
        pty_wait_until(s, [](const PtySession *t) { return process_state(t->pid) == 'T'; }));
    termios sane = fresh_terminal_settings();
    tcsetattr(s->input_master, TCSANOW, &sane);
    pty_signal(s, SIGCONT);
    ASSERT_TRUE(pty_wait_until(s, [](const PtySession *t) { return raw_mode(t->input_master); }))
        << "the keys' terminal is not raw again after the continue";
}

const InputTerminalCase input_terminals[] = {
    {"quit", nullptr,
     [](PtySession *s) {
         pty_send_keys(s, {"escape", "q"});
     },
     0},
    {"terminated", nullptr, [](PtySession *s) { pty_signal(s, SIGTERM); }, SIGTERM},
    {"continued_after_stty_sane", stop_and_make_sane,
     [](PtySession *s) {
         pty_send_keys(s, {"escape", "q"});
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(Input, InputTerminal, testing::ValuesIn(input_terminals), case_name);

// ---- A terminal hung up under a live pipe of keys ----

// The terminal is not the editor's controlling one, so no hang-up signal comes; the keys'
// pipe stays open. The editor must notice that its terminal is gone and leave.
TEST_F(TempDir, HungUpTerminalUnderALivePipeOfKeysEndsTheEditor) {
    std::string path = write_file(dir, "f", "hello\n");
    std::string fifo = dir + "/keys";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int keys = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(keys, 0);
    PtyOptions options = open_options(path);
    options.program = "/bin/sh";
    // In a session of its own, the terminal is not the editor's controlling terminal.
    options.args = {"-c", "trap '' HUP; exec setsid -w \"$0\" open \"$1\" <\"$2\"", NIB_BINARY,
                    path, fifo};
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    ASSERT_EQ(write(keys, "ix", 2), 2);
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "xhello")}, cursor_at(0, 1)))
        << pty_dump(&session);
    pty_close_input(&session);
    PtyExit e = pty_wait_exit(&session);
    close(keys);
    ASSERT_TRUE(e.exited) << "still running with its terminal gone";
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(session.err,
              start_message + path +
                  "\nnib: the terminal can no longer be written; leaving the editor\n");
}

} // namespace
