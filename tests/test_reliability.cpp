// End-to-end robustness: signals from outside, files that must stay untouched, hostile files
// and hostile terminals. Every case runs the real binary in a pseudo-terminal and reads what
// it drew through libvterm; none looks inside the editor.
// SPDX-License-Identifier: MIT
#include "pty_harness.h"
#include "reliability_support.h"
#include "terminal.h"
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#ifndef NIB_BINARY
#error "NIB_BINARY and NIB_JOB_SHELL come from the build"
#endif

namespace {

using ::PrintTo; // the case tables' names, found through their namespace

// Reading a file of several megabytes, or two gigabytes of an endless one, takes a while in
// the sanitizer and memory-checker builds: a deadline only keeps a hang from stalling the run.
constexpr int long_deadline_ms = 120000;

// ---- Signals from outside ----

struct SignalCase {
    const char *name;
    int signal_number;
    bool insert_mode;
    bool fault = false;    // one a fault raises: the sanitizers keep it
    bool internal = false; // valgrind keeps it for itself
};

class FatalSignal : public TempDir, public testing::WithParamInterface<SignalCase> {};

TEST_P(FatalSignal, RestoresTheTerminalAndEndsByTheSignal) {
    const SignalCase &c = GetParam();
#ifdef NIB_SANITIZER_HANDLES_FAULTS
    if (c.fault)
        GTEST_SKIP() << "the sanitizer reports this signal itself";
#endif
    if (c.internal && pty_wrapped())
        GTEST_SKIP() << "the wrapper keeps this signal for itself";
    PtyOptions options = open_options(write_file(dir, "file.txt", "hello\nworld\n"));
    options.cwd = dir; // a core file lands here
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    if (c.insert_mode)
        pty_send_keys(&session, {"i", "x"});
    std::string first = c.insert_mode ? gutter_row(1, "xhello") : gutter_row(1, "hello");
    ASSERT_TRUE(wait_for_screen(&session, {first, gutter_row(2, "world")},
                                cursor_at(0, c.insert_mode ? 1 : 0)))
        << pty_dump(&session);
    expect_terminal_taken(&session);
    // Once the terminal's answers are taken and nib waits for keys: valgrind handles a fault's
    // signal sent from outside only while the program waits in a system call.
    ASSERT_TRUE(pty_wait_blocked(&session));

    size_t mark = session.raw.size();
    pty_signal(&session, c.signal_number);
    // Under a wrapper (valgrind) a core-dumping signal first writes the wrapper's own core file,
    // which takes seconds on a busy machine.
    PtyExit e = pty_wait_exit(&session, pty_wrapped() ? 30000 : 5000);
    ASSERT_TRUE(e.exited) << "still running after the signal";
    EXPECT_EQ(e.signal, c.signal_number) << "status " << e.status;
    expect_terminal_back(&session, mark);
}

// Every signal whose default action ends the process and that a program can catch, but
// SIGPIPE and SIGXFSZ, which nib ignores. Those a fault raises are sent from outside here.
const SignalCase fatal_signals[] = {
    {"term_normal", SIGTERM, false},
    {"term_insert", SIGTERM, true},
    {"int_normal", SIGINT, false},
    {"int_insert", SIGINT, true},
    {"hup_normal", SIGHUP, false},
    {"hup_insert", SIGHUP, true},
    {"quit_normal", SIGQUIT, false},
    {"quit_insert", SIGQUIT, true},
    {"usr1", SIGUSR1, true},
    {"usr2", SIGUSR2, false},
    {"alrm", SIGALRM, false},
    {"vtalrm", SIGVTALRM, false},
    {"prof", SIGPROF, false},
    {"xcpu", SIGXCPU, false},
    {"poll", SIGPOLL, false},
    {"sys", SIGSYS, false},
    {"trap", SIGTRAP, false},
    {"pwr", SIGPWR, false},
    {"stkflt", SIGSTKFLT, false, false, true},
    {"rtmin", SIGRTMIN, false},
    {"rtmin_plus_1", SIGRTMIN + 1, false},
    {"rtmax", SIGRTMAX, false, false, true},
    {"segv", SIGSEGV, true, true},
    {"bus", SIGBUS, false, true},
    {"fpe", SIGFPE, false, true},
    {"ill", SIGILL, false, true},
    {"abrt", SIGABRT, true, true},
};

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, testing::ValuesIn(fatal_signals), case_name);

class IgnoredSignal : public TempDir, public testing::WithParamInterface<int> {};

// A write to a pipe nobody reads, or past the largest file allowed, fails and is dropped: the
// signals that would come of it are ignored, and the editor goes on.
TEST_P(IgnoredSignal, LeavesTheEditorRunning) {
    ASSERT_TRUE(pty_start(&session, open_options(write_file(dir, "f", "hello\n")))) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_signal(&session, GetParam());
    pty_send_keys(&session, {"i", "x"});
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "xhello")}, cursor_at(0, 1)))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignal, testing::Values(SIGPIPE, SIGXFSZ),
                         [](const auto &info) {
                             return std::string(info.param == SIGPIPE ? "pipe" : "xfsz");
                         });

// The terminal window closing: the kernel hangs the terminal up, and the editor must end by
// that signal rather than go on reading a terminal that is gone.
TEST_F(TempDir, HangUpEndsTheEditor) {
    ASSERT_TRUE(pty_start(&session, open_options(write_file(dir, "f", "hello\n")))) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_keys(&session, {"i", "x"});
    pty_close_input(&session);
    PtyExit e = pty_wait_exit(&session);
    ASSERT_TRUE(e.exited) << "still running after the hang-up";
    EXPECT_EQ(e.signal, SIGHUP) << "status " << e.status;
}

// Under a job-control shell, as a user runs it: a stop from outside gives the terminal back
// for the time of the stop, and continuing takes it again and repaints the buffer.
TEST_F(TempDir, StopFromOutsideRestoresTerminalAndContinueRedraws) {
    PtyOptions options = open_options(write_file(dir, "file.txt", "hello\nworld\n"));
    options.program = NIB_JOB_SHELL;
    options.args.insert(options.args.begin(), NIB_BINARY);
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    std::vector<std::string> shown = {gutter_row(1, "hello"), gutter_row(2, "world")};
    ASSERT_TRUE(wait_for_screen(&session, shown, cursor_at(0, 0))) << pty_dump(&session);
    pid_t editor = tcgetpgrp(session.master);
    ASSERT_GT(editor, 0);
    ASSERT_NE(editor, session.pid) << "the editor is not in a process group of its own";

    // Twice: the stop handler must be in place again after the first continue.
    for (int cycle = 1; cycle <= 2; cycle++) {
        SCOPED_TRACE("stop " + std::to_string(cycle));
        size_t mark = session.raw.size();
        kill(-editor, SIGTSTP);
        ASSERT_TRUE(pty_wait_until(
            &session, [&](const PtySession *) { return process_state(editor) == 'T'; }))
            << "not stopped, state " << process_state(editor);
        pty_wait_quiet(&session);
        expect_terminal_back(&session, mark);

        size_t continued = session.raw.size();
        kill(-editor, SIGCONT);
        EXPECT_TRUE(wait_for_screen(&session, shown, cursor_at(0, 0))) << pty_dump(&session);
        expect_terminal_taken(&session);
        // The editor's own screen and the keypad's transmit mode again, not just a repaint.
        std::string since = session.raw.substr(continued);
        for (const char *name : {"smcup", "smkx"})
            EXPECT_NE(since.find(pty_capability(name)), std::string::npos)
                << name << " not sent after the continue";
    }
    pty_send_keys(&session, {"i", "x"});
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "xhello"), gutter_row(2, "world")},
                                cursor_at(0, 1)))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

// In raw mode the keys that would signal or stop the flow are ordinary: ignored in normal
// mode, inserted as their byte in insert mode, shown as a reverse-video caret letter.
struct ControlKeyCase {
    const char *name;
    const char *key;
    char letter;
};

class ControlKey : public TempDir, public testing::WithParamInterface<ControlKeyCase> {};

TEST_P(ControlKey, IsAnOrdinaryKey) {
    const ControlKeyCase &c = GetParam();
    ASSERT_TRUE(pty_start(&session, open_options(write_file(dir, "f", "hello\n")))) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_keys(&session, {c.key});
    EXPECT_TRUE(wait_for_screen(&session, {gutter_row(1, "hello")}, cursor_at(0, 0)))
        << pty_dump(&session);
    pty_send_keys(&session, {"i", c.key});
    EXPECT_TRUE(wait_for_screen(&session, {line_start(1) + c.letter + "hello"}, cursor_at(0, 1)))
        << pty_dump(&session);
    EXPECT_EQ(pty_row_reverse(&session, 0), reverse_row("r"));
    EXPECT_NE(process_state(session.pid), 'T');
    expect_clean_quit(&session);
}

const ControlKeyCase control_keys[] = {
    {"suspend", "^Z", 'Z'},   {"interrupt", "^C", 'C'},  {"quit", "^\\", '\\'},
    {"stop_flow", "^S", 'S'}, {"start_flow", "^Q", 'Q'},
};

INSTANTIATE_TEST_SUITE_P(Signals, ControlKey, testing::ValuesIn(control_keys), case_name);

// ---- Files are never written ----

struct FileState {
    bool exists;
    std::string bytes;
    struct stat st;
};

FileState file_state(const std::string &path) {
    FileState state{};
    state.exists = stat(path.c_str(), &state.st) == 0;
    if (state.exists)
        state.bytes = read_file(path);
    return state;
}

std::vector<std::string> dir_entries(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every editing key there is, in both modes, on real lines and on the virtual one.
const std::vector<std::string> heavy_editing = {
    "x",         "dc",   "i",     "a",     "b",  "enter", "tab",       "^D",      "dc", "dc",
    "backspace", "down", "down",  "end",   "y",  "npage", "z",         "kpenter", "w",  "ppage",
    "home",      "dc",   "right", "left",  "up", "f1",    "backspace", "^?",      "^H", "q",
    "escape",    "x",    "i",     "npage", "n",  "e",     "w",         "escape",
};

TEST_F(TempDir, HeavyEditingLeavesTheFileUntouched) {
    std::string path = write_file(dir, "file.txt", "one\ntwo\n\nthree\r\nfour");
    // An old time stamp, so that a write within the same second would still show.
    timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    FileState before = file_state(path);
    std::vector<std::string> entries = dir_entries(dir);

    ASSERT_TRUE(pty_start(&session, open_options(path))) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_keys(&session, heavy_editing);
    ASSERT_NE(pty_row(&session, 0), gutter_row(1, "one")) << "the keys edited nothing";
    ASSERT_NE(session.err.find("buffer full"), std::string::npos) << "no line was added";
    expect_clean_quit(&session);

    FileState after = file_state(path);
    ASSERT_TRUE(after.exists);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.st.st_size, before.st.st_size);
    EXPECT_EQ(after.st.st_ino, before.st.st_ino);
    EXPECT_EQ(after.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
    EXPECT_EQ(after.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
    EXPECT_EQ(after.st.st_ctim.tv_sec, before.st.st_ctim.tv_sec);
    EXPECT_EQ(after.st.st_ctim.tv_nsec, before.st.st_ctim.tv_nsec);
    EXPECT_EQ(dir_entries(dir), entries) << "files appeared or vanished";
}

class MissingPath : public TempDir, public testing::WithParamInterface<const char *> {};

TEST_P(MissingPath, CreatesNothing) {
    std::string path = dir + "/" + GetParam();
    ASSERT_TRUE(pty_start(&session, open_options(path))) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    pty_send_keys(&session, heavy_editing);
    expect_clean_quit(&session);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(dir_entries(dir).empty()) << dir_entries(dir)[0];
}

INSTANTIATE_TEST_SUITE_P(FilesUntouched, MissingPath,
                         testing::Values("missing.txt", "no/such/dir/missing.txt"),
                         [](const auto &info) {
                             return std::string(info.index == 0 ? "InTheFolder"
                                                                : "UnderFoldersThatDoNotExist");
                         });

// ---- Files that are refused ----

// A process that writes into a FIFO for as long as anyone reads it.
pid_t start_endless_writer(const std::string &fifo) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_IGN);
        int fd = open(fifo.c_str(), O_WRONLY);
        static char chunk[65536];
        memset(chunk, 'x', sizeof chunk);
        for (size_t i = 99; i < sizeof chunk; i += 100)
            chunk[i] = '\n';
        while (fd >= 0 && write(fd, chunk, sizeof chunk) > 0) {
        }
        _exit(0);
    }
    return pid;
}

struct RefusedCase {
    const char *name;
    // Makes the path in the case's directory; may start a helper process.
    std::function<std::string(const std::string &dir, pid_t *helper)> make;
    const char *reason;
};

class RefusedFile : public TempDir, public testing::WithParamInterface<RefusedCase> {
  protected:
    void TearDown() override {
        if (helper > 0) {
            kill(helper, SIGKILL);
            waitpid(helper, nullptr, 0);
        }
        if (!scratch.empty())
            std::filesystem::remove_all(scratch);
        TempDir::TearDown();
    }
    pid_t helper = -1;
    std::string scratch; // the unprivileged run's folder, when there is one
};

TEST_P(RefusedFile, EndsWithAMessageAndNeverTakesTheTerminal) {
    const RefusedCase &c = GetParam();
    std::string path = c.make(dir, &helper);
    PtyOptions options = open_options(path);
    // Root reads the file whatever its permissions: as root, the case runs as another user.
    if (std::string(c.name) == "permission_denied") {
        std::vector<std::string> copies;
        std::string why = pty_unprivileged(&options, {path}, &copies, &scratch);
        if (!why.empty())
            GTEST_SKIP() << why;
        path = copies[0];
    }
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    PtyExit e = pty_wait_exit(&session, long_deadline_ms);
    ASSERT_TRUE(e.exited) << "still reading after " << long_deadline_ms << " ms";
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(session.err, "starting editor openiing file " + path + "\nnib: cannot open " + path +
                               ": " + c.reason + "\n");
    EXPECT_EQ(session.raw, "") << "the terminal was written to";
    termios after;
    ASSERT_TRUE(pty_termios(&session, &after));
    EXPECT_TRUE(pty_termios_equal(after, session.termios_before));
}

const RefusedCase refused_files[] = {
    {"directory",
     [](const std::string &dir, pid_t *) {
         std::filesystem::create_directory(dir + "/sub");
         return dir + "/sub";
     },
     "Is a directory"},
    {"endless_device", [](const std::string &, pid_t *) { return std::string("/dev/zero"); },
     "File too large"},
    {"endless_fifo",
     [](const std::string &dir, pid_t *helper) {
         std::string fifo = dir + "/fifo";
         mkfifo(fifo.c_str(), 0600);
         *helper = start_endless_writer(fifo);
         return fifo;
     },
     "File too large"},
    {"read_fails", [](const std::string &, pid_t *) { return std::string("/proc/self/mem"); },
     "Input/output error"},
    {"permission_denied",
     [](const std::string &dir, pid_t *) {
         std::string path = write_file(dir, "secret.txt", "secret\n");
         chmod(path.c_str(), 0);
         return path;
     },
     "Permission denied"},
};

INSTANTIATE_TEST_SUITE_P(BadFiles, RefusedFile, testing::ValuesIn(refused_files), case_name);

// ---- Files that are shown ----

// The layout worked out here, apart from the editor: the gutter as wide as the line count
// needs (at least 4 digits and a space), then one cell per byte, non-printable bytes as a
// reverse-video caret letter or '?'.
struct Expected {
    std::vector<std::string> rows;
    std::vector<std::string> reverse;
    PtyPos cursor;
};

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = std::min(text.find('\n', start), text.size());
        if (stop > start)
            lines.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return lines;
}

void trim(std::string *text) {
    text->erase(text->find_last_not_of(' ') + 1);
}

Expected expected_view(const std::vector<std::string> &lines, int top, int left, int rows, int cols,
                       PtyPos cursor) {
    if (top < 0 || left < 0)
        return Expected{{"(no such view)"}, {}, cursor};
    int gutter = layout_gutter(lines.size());
    Expected e{{}, {}, cursor};
    for (int r = 0; r < rows && top + r < static_cast<int>(lines.size()); r++) {
        const std::string &line = lines[static_cast<size_t>(top + r)];
        std::string text, marks;
        for (size_t c = static_cast<size_t>(left);
             c < line.size() && c < size_t(left + cols - gutter); c++) {
            unsigned char byte = static_cast<unsigned char>(line[c]);
            bool shown = byte >= 32 && byte <= 126;
            text += shown       ? static_cast<char>(byte)
                    : byte < 32 ? static_cast<char>('@' + byte)
                                : '?';
            marks += shown ? ' ' : 'r';
        }
        std::string row =
            gutter_row(top + r + 1, text, lines.size()).substr(0, static_cast<size_t>(cols));
        trim(&row);
        marks = std::string(static_cast<size_t>(gutter), ' ') + marks;
        trim(&marks);
        e.rows.push_back(row);
        e.reverse.push_back(marks);
    }
    return e;
}

bool screen_shows(const PtySession *s, const Expected &e) {
    for (int row = 0; row < s->rows; row++) {
        size_t r = static_cast<size_t>(row);
        if (pty_row(s, row) != (r < e.rows.size() ? e.rows[r] : "") ||
            pty_row_reverse(s, row) != (r < e.reverse.size() ? e.reverse[r] : ""))
            return false;
    }
    return pty_cursor(s) == e.cursor;
}

// No byte of a file reaches the terminal raw: besides printable ASCII, the output holds only
// the control bytes the terminal library itself moves and draws with.
void expect_output_clean(const PtySession *s) {
    const std::string allowed = "\x1b\r\n\b\t";
    for (size_t i = 0; i < s->raw.size(); i++) {
        unsigned char byte = static_cast<unsigned char>(s->raw[i]);
        bool fine = (byte >= 32 && byte < 127) ||
                    allowed.find(static_cast<char>(byte)) != std::string::npos;
        ASSERT_TRUE(fine) << "byte " << int(byte) << " at " << i << " of the output";
    }
    // Sequences the terminal library never sends: titles and other strings, reset, queries;
    // nib's own questions to the terminal go once, at start.
    std::string output = s->raw;
    const std::string questions = "\x1b[?2004$p\x1b[?u\x1b[c";
    size_t asked = output.find(questions);
    if (asked != std::string::npos)
        output.erase(asked, questions.size());
    for (const char *sequence : {"\x1b]", "\x1bP",
                                 "\x1b"
                                 "c",
                                 "\x1b[6n", "\x1b[c", "\x1b[?u", "\x1b[?2004$p"})
        EXPECT_EQ(output.find(sequence), std::string::npos) << "sent " << sequence + 1;
    EXPECT_EQ(s->title_changes, 0) << "title set to " << s->title;
    for (int row = 0; row < s->rows; row++)
        for (int col = 0; col < s->cols; col++) {
            VTermScreenCell cell;
            vterm_screen_get_cell(s->screen, VTermPos{row, col}, &cell);
            ASSERT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg))
                << "coloured cell at " << row << "," << col;
            ASSERT_FALSE(cell.attrs.bold || cell.attrs.underline || cell.attrs.blink)
                << "attribute at " << row << "," << col;
        }
}

struct Step {
    std::vector<std::string> keys;
    std::string typed_at_first_line_end; // what the keys add to the end of line 1
    // Where the view and the cursor must be afterwards.
    int top, left;
    PtyPos cursor;
};

struct ShownCase {
    const char *name;
    std::function<std::string()> content;
    std::vector<Step> steps;
};

class ShownFile : public TempDir, public testing::WithParamInterface<ShownCase> {};

TEST_P(ShownFile, EveryByteIsOneHarmlessCell) {
    const ShownCase &c = GetParam();
    std::string content = c.content();
    std::vector<std::string> lines = lines_of(content);
    ASSERT_TRUE(pty_start(&session, open_options(write_file(dir, "file", content)))) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session, long_deadline_ms)) << pty_dump(&session);
    Expected loaded = expected_view(lines, 0, 0, 24, 80, cursor_at(0, 0, lines.size()));
    EXPECT_TRUE(pty_wait_until(&session, [&](const PtySession *s) {
        return screen_shows(s, loaded);
    })) << pty_dump(&session);
    expect_output_clean(&session);
    for (const Step &step : c.steps) {
        pty_send_keys(&session, step.keys);
        lines[0] += step.typed_at_first_line_end;
        Expected e = expected_view(lines, step.top, step.left, 24, 80, step.cursor);
        EXPECT_TRUE(pty_wait_until(&session, [&](const PtySession *s) {
            return screen_shows(s, e);
        })) << pty_dump(&session);
    }
    expect_clean_quit(&session);
}

std::string random_bytes() {
    // Every byte value but the newline, shuffled, in lines that fit the window, then more.
    std::mt19937 random(20261222);
    std::string bytes;
    for (int b = 0; b < 256; b++)
        if (b != '\n')
            bytes += static_cast<char>(b);
    std::shuffle(bytes.begin(), bytes.end(), random);
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 64)
        text += bytes.substr(i, 64) + "\n";
    for (int n = 0; n < 8; n++) {
        int length = std::uniform_int_distribution<int>(1, 75)(random);
        for (int i = 0; i < length; i++) {
            char byte = static_cast<char>(random() % 256);
            text += byte == '\n' ? 'n' : byte;
        }
        text += '\n';
    }
    return text;
}

std::string escape_sequences() {
    return "title \x1b]2;nib-title\x07 set\n"
           "icon \x1b]1;nib-icon\x1b\\ set\n"
           "clear \x1b[2J\x1b[H gone\n"
           "colour \x1b[31;42m red \x1b[1;4;5m bold\n"
           "reset \x1b"
           "c done\n"
           "scroll \x1b[5S\x1b[3J up\n"
           "cursor \x1b[10;10H moved\n"
           "screen \x1b[?1049l back\n"
           "query \x1b[6n\x1b[c asked\n"
           "high \x9b"
           "31m \xc2\x9b"
           "32m eight-bit\n";
}

std::string one_long_line() {
    std::string text(50 * 1000 * 1000, 'a');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

std::string many_short_lines() {
    std::string text;
    text.reserve(13 * 1000 * 1000);
    for (int n = 1; n <= 1000000; n++)
        text += "line " + std::to_string(n) + "\n";
    return text;
}

const int long_line_end = 50 * 1000 * 1000;
// At the end of the long line the cursor stands on the middle column of an 80-column window.
const int middle_column = text_columns(80) / 2;

const ShownCase shown_files[] = {
    {"empty", [] { return std::string(); }, {}},
    {"only_newlines", [] { return std::string(100, '\n'); }, {}},
    {"random_bytes", random_bytes, {{{"i", "down", "end"}, "", 0, 0, cursor_at(1, 64)}}},
    {"escape_sequences", escape_sequences, {}},
    {"one_50mb_line",
     one_long_line,
     {{{"i", "end"}, "", 0, long_line_end - middle_column, cursor_at(0, middle_column)},
      {{"Z"}, "Z", 0, long_line_end - middle_column, cursor_at(0, middle_column + 1)},
      {{"home"}, "", 0, 0, cursor_at(0, 0)}}},
    {"million_short_lines",
     many_short_lines,
     {{{"i", "npage", "npage", "npage"}, "", 49, 0, cursor_at(23, 0, 1000000)},
      {{"ppage"}, "", 48, 0, cursor_at(0, 0, 1000000)}}},
};

INSTANTIATE_TEST_SUITE_P(BadFiles, ShownFile, testing::ValuesIn(shown_files), case_name);

// ---- Hostile terminals ----

struct Size {
    int rows, cols;
};

struct TinyCase {
    const char *name;
    Size start;
    std::vector<Size> sizes; // resized to each in turn; the last one is 24x80
    bool insert_mode;
    // The first text column at full size: a window without text columns puts it at the
    // cursor's, and a wider window keeps it.
    int left = 0;
};

class TinyWindow : public TempDir, public testing::WithParamInterface<TinyCase> {};

TEST_P(TinyWindow, NothingBreaksAndTheBufferComesBackWhole) {
    const TinyCase &c = GetParam();
    std::vector<std::string> lines = {"alpha", "beta", "gamma"};
    std::string path = write_file(dir, "f", "alpha\nbeta\ngamma\n");
    ASSERT_TRUE(pty_start(&session, open_options(path, c.start.rows, c.start.cols))) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    if (c.insert_mode)
        pty_send_keys(&session, {"i", "down", "right", "right"});
    for (const Size &size : c.sizes) {
        pty_resize(&session, size.rows, size.cols);
        pty_wait_quiet(&session);
        // A step there and back at every size: the cursor is still where it was.
        if (c.insert_mode)
            pty_send_keys(&session, {"right", "left"});
        ASSERT_FALSE(session.exited) << "ended at " << size.rows << "x" << size.cols;
    }
    // Back at full size the whole buffer fits: it is shown from its first line.
    PtyPos cursor = c.insert_mode ? PtyPos{1, 2} : PtyPos{0, 0};
    Expected whole =
        expected_view(lines, 0, c.left, 24, 80, cursor_at(cursor.row, cursor.col - c.left));
    EXPECT_TRUE(pty_wait_until(&session, [&](const PtySession *s) {
        return screen_shows(s, whole);
    })) << pty_dump(&session);
    // Editing still lands where the cursor is.
    pty_send_keys(&session, c.insert_mode ? std::vector<std::string>{"Z"}
                                          : std::vector<std::string>{"i", "Z"});
    lines[static_cast<size_t>(cursor.row)].insert(static_cast<size_t>(cursor.col), "Z");
    Expected edited =
        expected_view(lines, 0, c.left, 24, 80, cursor_at(cursor.row, cursor.col - c.left + 1));
    EXPECT_TRUE(pty_wait_until(&session, [&](const PtySession *s) {
        return screen_shows(s, edited);
    })) << pty_dump(&session);
    expect_clean_quit(&session);
}

const std::vector<Size> tiny_sizes = {{1, 1}, {2, 10}, {5, 3}, {3, 4}, {1, 80}, {24, 1}, {24, 80}};

const TinyCase tiny_windows[] = {
    {"resized_normal", {24, 80}, tiny_sizes, false},
    {"resized_insert", {24, 80}, tiny_sizes, true, 2},
    {"start_1x1_normal", {1, 1}, {{24, 80}}, false},
    {"start_1x1_insert", {1, 1}, {{24, 80}}, true, 2},
    {"start_2x10_insert", {2, 10}, {{24, 80}}, true},
    {"start_5x3_insert", {5, 3}, {{24, 80}}, true, 2},
    {"start_narrower_than_gutter",
     {3, layout_gutter(3) - 1},
     {{3, layout_gutter(3)}, {3, layout_gutter(3) + 1}, {24, 80}},
     true,
     2},
};

INSTANTIATE_TEST_SUITE_P(BadTerminals, TinyWindow, testing::ValuesIn(tiny_windows), case_name);

// Runs refused before the terminal is taken: a terminal type the library cannot drive, no
// standard input at all, or standard output that is no terminal. Each ends at once with the
// start message, a newline, one line of error and status 1, the terminal untouched.
struct RefusedStartCase {
    const char *name;
    std::vector<std::string> env;
    std::string terminfo; // a description compiled into the case's own terminal database
    bool stdin_closed;
    std::string shell; // run through /bin/sh -c with $0 the binary and $1 the file
    std::string message;
};

class RefusedStart : public TempDir, public testing::WithParamInterface<RefusedStartCase> {};

TEST_P(RefusedStart, ClearMessageFailureStatusTerminalUntouched) {
    const RefusedStartCase &c = GetParam();
    if (c.stdin_closed && pty_wrapped())
        GTEST_SKIP() << "the wrapper opens standard input for itself";
    std::string path = write_file(dir, "file.txt", "hello\n");
    PtyOptions options = open_options(path);
    options.env = c.env;
    options.stdin_closed = c.stdin_closed;
    if (!c.terminfo.empty()) {
        std::string source = write_file(dir, "terminfo.src", c.terminfo);
        std::string command = "tic -x -o '" + dir + "/terminfo' '" + source + "'";
        ASSERT_EQ(system(command.c_str()), 0) << command;
        options.env.push_back("TERMINFO=" + dir + "/terminfo");
    }
    if (!c.shell.empty()) {
        options.program = "/bin/sh";
        options.args = {"-c", c.shell, NIB_BINARY, path};
    }
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    PtyExit e = pty_wait_exit(&session);
    ASSERT_TRUE(e.exited) << "did not end";
    EXPECT_EQ(e.signal, 0) << "ended by a signal";
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(session.err, "starting editor openiing file " + path + "\n" + c.message);
    EXPECT_EQ(session.raw, "") << "the terminal was written to";
    termios after;
    ASSERT_TRUE(pty_termios(&session, &after));
    EXPECT_TRUE(pty_termios_equal(after, session.termios_before));
}

const RefusedStartCase refused_starts[] = {
    {"term_unset", {"TERM"}, "", false, "", "nib: cannot use terminal '': TERM is not set\n"},
    {"term_empty", {"TERM="}, "", false, "", "nib: cannot use terminal '': TERM is empty\n"},
    {"term_unknown",
     {"TERM=nib-no-such-terminal"},
     "",
     false,
     "",
     "nib: cannot use terminal 'nib-no-such-terminal': no description of it here (install "
     "its terminfo, or try TERM=xterm-256color)\n"},
    {"term_dumb",
     {"TERM=dumb"},
     "",
     false,
     "",
     "nib: cannot use terminal 'dumb': it cannot move the cursor\n"},
    {"term_without_cursor_addressing",
     {"TERM=nib-no-cup"},
     "nib-no-cup|clears but cannot address the cursor,\n\tclear=\\E[H\\E[2J, cr=\\r, cud1=\\n,\n",
     false,
     "",
     "nib: cannot use terminal 'nib-no-cup': it cannot move the cursor\n"},
    {"term_without_clear",
     {"TERM=nib-no-clear"},
     "nib-no-clear|addresses the cursor but cannot clear,\n\tcup=\\E[%i%p1%d;%p2%dH, cr=\\r,\n",
     false,
     "",
     "nib: cannot use terminal 'nib-no-clear': it cannot clear the screen\n"},
    {"term_hard_copy",
     {"TERM=nib-printer"},
     "nib-printer|a printing terminal,\n\thc, cr=\\r, cup=\\E[%i%p1%d;%p2%dH, clear=\\E[2J,\n",
     false,
     "",
     "nib: cannot use terminal 'nib-printer': it is a hard-copy terminal\n"},
    {"stdin_closed", {}, "", true, "", "nib: standard input is closed\n"},
    {"stdout_not_a_terminal",
     {},
     "",
     false,
     "exec \"$0\" open \"$1\" >/dev/null",
     "nib: standard output is not a terminal\n"},
};

INSTANTIATE_TEST_SUITE_P(BadTerminals, RefusedStart, testing::ValuesIn(refused_starts), case_name);

} // namespace
