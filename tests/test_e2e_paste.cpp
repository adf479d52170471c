// End-to-end cases of keys that come faster than the screen: bursts of typed keys, plain
// pastes and bracketed ones, each larger than the terminal's input buffer. What the real
// binary shows afterwards is checked against the same keys handled one at a time by the
// editor's code in this process, on the terminal library's in-memory screen. Then the
// bracketed-paste mode: on while the editor runs, off on every way out, xterm's switch for
// a terminal whose description lacks one, and a paste whose end never comes.
// SPDX-License-Identifier: MIT
#include "buffer_model.h"
#include "keys.h"
#include "render.h"
#include "screen_fixture.h"
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#ifndef NIB_JOB_SHELL
#error "NIB_JOB_SHELL and NIB_BINARY come from the build"
#endif

namespace {

const std::string start_message = "starting editor openiing file ";
const std::string paste_on = "\x1b[?2004h"; // BE and BD of the xterm entries
const std::string paste_off = "\x1b[?2004l";

// The code the terminal library hands the editor for a key of pty_key_bytes' names used here.
int key_code(const std::string &name) {
    const struct {
        const char *name;
        int code;
    } named[] = {
        {"up", KEY_UP},       {"down", KEY_DOWN}, {"left", KEY_LEFT}, {"right", KEY_RIGHT},
        {"home", KEY_HOME},   {"end", KEY_END},   {"dc", KEY_DC},     {"npage", KEY_NPAGE},
        {"ppage", KEY_PPAGE}, {"escape", 27},     {"enter", '\n'},    {"backspace", KEY_BACKSPACE},
    };
    for (const auto &key : named)
        if (name == key.name)
            return key.code;
    std::string bytes = pty_key_bytes(name);
    if (bytes.size() == 1)
        return static_cast<unsigned char>(bytes[0]); // a single byte, "^H" say
    ADD_FAILURE() << "no key code for \"" << name << "\"";
    return 0;
}

// `count` lines of text of `width` bytes, each ended by a carriage return as a terminal sends
// pasted line ends, with every kind of byte a text holds but no key sequence.
std::string pasted_lines(int count, int width) {
    std::string text;
    for (int n = 0; n < count; n++) {
        std::string line = "line " + std::to_string(n) + " \t~";
        while (static_cast<int>(line.size()) < width)
            line += static_cast<char>('a' + line.size() % 26);
        text += line + "\r";
    }
    return text;
}

// Text with what must not act inside a bracketed paste: Escape bytes, cursor keys' sequences,
// the start marker and a broken-off end marker, Delete and Backspace bytes, "i" and "q".
std::string hostile_lines(int count) {
    const std::string parts[] = {"\x1b", "\x1b[A", "\x1bOB", "\x1b[200~",  "\x1b[201x",
                                 "\x7f", "\b",     "iq",     "\x1b\x1b[D", "q\r"};
    std::string text;
    for (int n = 0; n < count; n++)
        text += pasted_lines(1, 40) + parts[n % 10];
    return text;
}

struct PasteCase {
    const char *name;
    std::string content;
    std::vector<std::string> before; // keys before the paste
    // Written at once, as fast as the terminal takes it: for a plain paste keys by name (a
    // string that is no key's name being one key per byte), for a bracketed one text.
    std::vector<std::string> paste;
    bool bracketed;
    std::vector<std::string> after = {"Z"}; // a key that shows the mode afterwards
    bool after_in_same_write = false;       // the keys after come right behind the paste
    int window_rows = 10;
    int window_cols = 40;
    // For a case named for a boundary: the start of a row that the screen after the paste
    // shows only once the boundary is reached.
    std::string reached = "";
};

void PrintTo(const PasteCase &c, std::ostream *os) {
    *os << c.name;
}

// What handling the case's keys one at a time shows: the screen's rows (trailing blanks
// dropped), the cursor and the new-line trace, before and after the keys that follow.
struct Expected {
    std::vector<std::string> rows;
    PtyPos cursor;
    std::vector<std::string> rows_after;
    PtyPos cursor_after;
    std::string trace;
};

void read_screen(std::vector<std::string> *rows, PtyPos *cursor) {
    rows->clear();
    for (int r = 0; r < getmaxy(stdscr); r++) {
        std::string text = screen_row_text(r);
        text.erase(text.find_last_not_of(' ') + 1);
        rows->push_back(text);
    }
    while (!rows->empty() && rows->back().empty())
        rows->pop_back();
    ScreenPlace place = screen_cursor();
    *cursor = PtyPos{place.row, place.col};
}

// Keys by name, or for a string that is no key's name each of its bytes as a key.
void type_keys(Editor *editor, const std::vector<std::string> &keys) {
    for (const std::string &key : keys) {
        if (pty_key_bytes(key) != key) {
            handle_key(editor, key_code(key));
            continue;
        }
        for (char byte : key)
            handle_key(editor, byte == '\r' ? '\n' : static_cast<unsigned char>(byte));
    }
}

std::string key_bytes(const std::vector<std::string> &keys) {
    std::string bytes;
    for (const std::string &key : keys)
        bytes += pty_key_bytes(key);
    return bytes;
}

// One key at a time: the keys before and after through the key table, a plain paste's bytes
// as the keys they are, a bracketed paste's bytes inserted as typing them would (a carriage
// return as byte 10, as Enter gives) in insert mode and ignored in normal mode.
Expected one_at_a_time(const PasteCase &c) {
    Expected e{};
    ScreenFixture screen = open_screen(c.window_rows, c.window_cols);
    FILE *trace = tmpfile();
    if (screen.screen == nullptr || trace == nullptr)
        return e;
    set_trace_stream(trace, false);
    Editor editor = load_editor(c.content);
    type_keys(&editor, c.before);
    if (c.bracketed) {
        for (const std::string &text : c.paste)
            for (char byte : text)
                if (editor.insert_mode) {
                    char typed = byte == '\r' ? '\n' : byte;
                    handle_run(&editor, &typed, 1);
                }
    } else {
        type_keys(&editor, c.paste);
    }
    render(&editor);
    read_screen(&e.rows, &e.cursor);
    type_keys(&editor, c.after);
    render(&editor);
    read_screen(&e.rows_after, &e.cursor_after);
    fflush(trace);
    rewind(trace);
    for (int ch; (ch = fgetc(trace)) != EOF;)
        e.trace += static_cast<char>(ch);
    set_trace_stream(nullptr, false);
    fclose(trace);
    editor_release(&editor);
    close_screen(&screen);
    return e;
}

class Paste : public testing::TestWithParam<PasteCase> {};

TEST_P(Paste, ShowsWhatOneKeyAtATimeShows) {
    const PasteCase &c = GetParam();
    Expected want = one_at_a_time(c);
    ASSERT_FALSE(want.rows.empty()) << "no in-memory screen";
    if (!c.reached.empty()) {
        ASSERT_TRUE(std::any_of(want.rows.begin(), want.rows.end(),
                                [&](const std::string &row) { return row.starts_with(c.reached); }))
            << "the paste does not reach the boundary: no row starts \"" << c.reached << "\"";
    }
    std::string dir = make_temp_dir();
    std::string path = write_file(dir, "file.txt", c.content);
    PtyOptions options;
    options.rows = c.window_rows;
    options.cols = c.window_cols;
    options.args = {"open", path};
    PtySession s;
    ASSERT_TRUE(pty_start(&s, options)) << s.err;
    ASSERT_TRUE(pty_wait_ready(&s));
    pty_send_keys(&s, c.before);
    std::string bytes;
    for (const std::string &text : c.paste)
        bytes += c.bracketed ? pty_bracketed(text) : pty_key_bytes(text);
    if (c.after_in_same_write) {
        bytes += key_bytes(c.after);
        want.rows = want.rows_after;
        want.cursor = want.cursor_after;
    }
    ASSERT_TRUE(pty_send_large(&s, bytes));
    EXPECT_TRUE(wait_for_screen(&s, want.rows, want.cursor, 20000)) << pty_dump(&s);
    expect_screen(&s, want.rows, want.cursor);
    if (!c.after_in_same_write)
        pty_send_keys(&s, c.after);
    EXPECT_TRUE(wait_for_screen(&s, want.rows_after, want.cursor_after)) << pty_dump(&s);
    expect_screen(&s, want.rows_after, want.cursor_after);
    expect_clean_quit(&s); // a "q" inside the paste did not end the run
    EXPECT_EQ(s.err, start_message + path + want.trace);
    pty_end(&s);
    remove_temp_dir(dir);
}

const std::string two_lines = "ab\ncd\n";

std::vector<std::string> repeated(const std::vector<std::string> &once, int times) {
    std::vector<std::string> all;
    for (int i = 0; i < times; i++)
        all.insert(all.end(), once.begin(), once.end());
    return all;
}

// Typing of every kind, over and over: text, the cursor keys, deleting, line ends.
std::vector<std::string> typed_burst(int times) {
    return repeated({"hello", "left", "backspace", "end", "down", "xy", "home", "dc", "enter", "up",
                     "right", "!"},
                    times);
}

// Every paste is larger than the terminal's input buffer of 4 KB. A bracketed paste given as
// several texts is that many pastes back to back.
const PasteCase paste_cases[] = {
    {.name = "PlainPasteAtTheEndOfALine",
     .content = two_lines,
     .before = {"i", "end"},
     .paste = {pasted_lines(100, 60)},
     .bracketed = false},
    {.name = "PlainPasteRunsPastTheLastLine",
     .content = two_lines,
     .before = {"i", "down", "down"},
     .paste = {pasted_lines(100, 60)},
     .bracketed = false},
    {.name = "TypedBurstOfEveryKindOfKey",
     .content = two_lines,
     .before = {"i"},
     .paste = typed_burst(300),
     .bracketed = false},
    {.name = "TypedBurstLeavingAndEnteringInsertMode",
     .content = two_lines,
     .before = {"i"},
     .paste = repeated({"hello", "escape", "x", "i", "left", "ab", "escape", "escape", "i", "up",
                        "end", "enter", "Q", "dc"},
                       300),
     .bracketed = false},
    // Typed on the virtual line below line 9999: line 10000 widens the gutter of every row.
    {.name = "TypedBurstWidensTheGutterAtLine10000",
     .content = numbered_lines(9999, "x"),
     .before =
         [] {
             std::vector<std::string> keys = repeated({"npage"}, 1000);
             keys.insert(keys.begin(), "i");
             return keys;
         }(),
     .paste = {std::string(4100, 'y')},
     .bracketed = false,
     .reached = line_start(10000, 10000)},
    {.name = "PlainPasteInNormalModeIsKeys",
     .content = two_lines,
     .before = {},
     .paste = {"x", "i", pasted_lines(100, 60)},
     .bracketed = false,
     .after = {"escape", "Z"}},
    {.name = "BracketedPasteInsertsEscapesArrowsAndCommands",
     .content = two_lines,
     .before = {"i", "down"},
     .paste = {hostile_lines(200)},
     .bracketed = true},
    {.name = "BracketedPasteRunsPastTheLastLine",
     .content = two_lines,
     .before = {"i", "down", "down"},
     .paste = {hostile_lines(200)},
     .bracketed = true},
    {.name = "BracketedPasteInNormalModeChangesNothing",
     .content = two_lines,
     .before = {},
     .paste = {hostile_lines(200)},
     .bracketed = true},
    {.name = "BracketedPastesBackToBackAndKeysRightBehind",
     .content = two_lines,
     .before = {"i"},
     .paste = {hostile_lines(150), pasted_lines(100, 60), hostile_lines(50)},
     .bracketed = true,
     .after = {"Z", "left", "escape", "x", "i", "Y", "up", "home", "W"},
     .after_in_same_write = true},
    {.name = "BracketedPasteWithMuchTypingRightBehind",
     .content = two_lines,
     .before = {"i"},
     .paste = {pasted_lines(200, 60)},
     .bracketed = true,
     .after = {pasted_lines(50, 60), "left", "Z"},
     .after_in_same_write = true},
    {.name = "BracketedPasteInAWideWindow",
     .content = two_lines,
     .before = {"i"},
     .paste = {pasted_lines(1000, 60)},
     .bracketed = true,
     .after = {"Z", "home"},
     .window_rows = 24,
     .window_cols = 80},
};

INSTANTIATE_TEST_SUITE_P(Cases, Paste, testing::ValuesIn(paste_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The last switch of bracketed paste the terminal got turned it off.
void expect_paste_mode_off(const PtySession *s) {
    size_t on = s->raw.rfind(paste_on);
    size_t off = s->raw.rfind(paste_off);
    ASSERT_NE(on, std::string::npos) << "bracketed paste never turned on";
    EXPECT_TRUE(off != std::string::npos && off > on) << "bracketed paste left on";
}

PtyOptions one_line_file(const std::string &dir) {
    PtyOptions options;
    options.args = {"open", write_file(dir, "file.txt", "hello\n")};
    return options;
}

// A scratch folder and a session, both cleaned up whatever the test's outcome.
class PasteMode : public testing::Test {
  protected:
    void TearDown() override {
        pty_end(&session);
        remove_temp_dir(dir);
    }
    std::string dir = make_temp_dir();
    PtySession session;
};

// A way to leave the editor and how it then ends: an exit status, or a signal.
struct WayOut {
    const char *name;
    bool separate_input;
    void (*leave)(PtySession *s);
    int status;
    int signal;
};

class PasteModeOff : public PasteMode, public testing::WithParamInterface<WayOut> {};

TEST_P(PasteModeOff, AfterLeaving) {
    const WayOut &way = GetParam();
    PtyOptions options = one_line_file(dir);
    options.separate_input = way.separate_input;
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(pty_wait_ready(&session));
    EXPECT_NE(session.raw.find(paste_on), std::string::npos) << "not on while the editor runs";
    way.leave(&session);
    PtyExit e = pty_wait_exit(&session);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, way.status);
    EXPECT_EQ(e.signal, way.signal);
    expect_paste_mode_off(&session);
}

const WayOut ways_out[] = {
    {"Quit", false, [](PtySession *s) { pty_send_key(s, "q"); }, 0, 0},
    {"Termination", false, [](PtySession *s) { pty_signal(s, SIGTERM); }, -1, SIGTERM},
    {"Interrupt", false, [](PtySession *s) { pty_signal(s, SIGINT); }, -1, SIGINT},
    {"InputGone", true, pty_close_input, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Ways, PasteModeOff, testing::ValuesIn(ways_out),
                         [](const auto &info) { return std::string(info.param.name); });

// Under a job-control shell: off for the time of a stop, on again after it, a paste then
// works, and off at the end.
TEST_F(PasteMode, OffDuringAStopAndOnAgainAfter) {
    if (pty_wrapped())
        GTEST_SKIP() << "a stop from outside is not run under a wrapper (see scripts/memcheck)";
    PtyOptions options = one_line_file(dir);
    options.program = NIB_JOB_SHELL;
    options.args.insert(options.args.begin(), NIB_BINARY);
    PtySession &s = session;
    ASSERT_TRUE(pty_start(&s, options)) << s.err;
    ASSERT_TRUE(pty_wait_ready(&s));
    ASSERT_TRUE(wait_for_screen(&s, {gutter_row(1, "hello")}, cursor_at(0, 0))) << pty_dump(&s);
    pid_t editor = tcgetpgrp(s.master);
    ASSERT_GT(editor, 0);
    ASSERT_NE(editor, s.pid);
    kill(-editor, SIGTSTP);
    ASSERT_TRUE(pty_wait_until(&s, [&](const PtySession *t) {
        return t->raw.rfind(paste_off) != std::string::npos &&
               t->raw.rfind(paste_off) > t->raw.rfind(paste_on);
    })) << "bracketed paste left on during the stop";
    pty_wait_quiet(&s);
    size_t mark = s.raw.size();
    kill(-editor, SIGCONT);
    ASSERT_TRUE(pty_wait_until(&s, [&](const PtySession *t) {
        return t->raw.find(paste_on, mark) != std::string::npos;
    })) << "bracketed paste not on again after the stop";
    pty_send_keys(&s, {"i"});
    ASSERT_TRUE(pty_send_large(&s, pty_bracketed("\x1bq")));
    EXPECT_TRUE(wait_for_screen(&s, {gutter_row(1, "[qhello")}, cursor_at(0, 2))) << pty_dump(&s);
    expect_clean_quit(&s);
    expect_paste_mode_off(&s);
}

// Out of memory once the terminal is taken: a file of 8 million short lines loads in 16 MB,
// but its table of lines (128 MB), made after the terminal is taken, does not fit under a
// limit of 90 MB on the address space. The sanitizers and the memory checker need more
// address space than that.
TEST_F(PasteMode, OffAfterRunningOutOfMemory) {
    if (const char *why = memory_limit_unusable())
        GTEST_SKIP() << why;
    std::string lines;
    for (int i = 0; i < 8000000; i++)
        lines += "a\n";
    PtyOptions options =
        under_memory_limit(90 << 20, NIB_BINARY, {"open", write_file(dir, "file.txt", lines)});
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    PtyExit e = pty_wait_exit(&session, 20000);
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(session.err.find("nib: out of memory"), std::string::npos) << session.err;
    expect_paste_mode_off(&session);
}

// A paste cut in two by the window's change of size: the layout follows the new size at once,
// in the middle of the paste, and the rest of the paste goes on where the first part ended.
TEST_F(PasteMode, ResizeInTheMiddleOfAPaste) {
    PtyOptions options;
    options.rows = 10;
    options.cols = 40;
    options.args = {"open", write_file(dir, "file.txt", numbered_lines(30, "l"))};
    PtySession &s = session;
    ASSERT_TRUE(pty_start(&s, options)) << s.err;
    ASSERT_TRUE(pty_wait_ready(&s));
    pty_send_keys(&s, {"i", "down", "down", "down", "down", "down", "down", "down", "down"});
    const std::string paste = pty_bracketed("abc");
    const size_t end_marker = paste.find("abc") + 3;
    pty_send_bytes(&s, paste.substr(0, end_marker));
    std::vector<std::string> rows = numbered_rows(1, 10, "l");
    rows[8] = gutter_row(9, "abcl9");
    ASSERT_TRUE(wait_for_screen(&s, rows, cursor_at(8, 3))) << pty_dump(&s);
    pty_resize(&s, 5, 40);
    rows = numbered_rows(5, 5, "l");
    rows[4] = gutter_row(9, "abcl9");
    EXPECT_TRUE(wait_for_screen(&s, rows, cursor_at(4, 3))) << "inside the paste\n" << pty_dump(&s);
    pty_send_bytes(&s, "de" + paste.substr(end_marker));
    pty_send_keys(&s, {"Z"});
    rows[4] = gutter_row(9, "abcdeZl9");
    EXPECT_TRUE(wait_for_screen(&s, rows, cursor_at(4, 6))) << "after the paste\n" << pty_dump(&s);
    expect_clean_quit(&s);
}

// An end marker with no paste before it does nothing: the mode stays insert.
TEST_F(PasteMode, StrayEndMarkerInInsertModeDoesNothing) {
    PtySession &s = session;
    ASSERT_TRUE(pty_start(&s, one_line_file(dir))) << s.err;
    ASSERT_TRUE(pty_wait_ready(&s));
    pty_send_keys(&s, {"i"});
    const std::string paste = pty_bracketed("");
    pty_send_bytes(&s, paste.substr(paste.size() / 2)); // the end marker alone
    pty_wait_quiet(&s);
    pty_send_keys(&s, {"x"});
    EXPECT_TRUE(wait_for_screen(&s, {gutter_row(1, "xhello")}, cursor_at(0, 1))) << pty_dump(&s);
    expect_clean_quit(&s);
}

// A paste whose end marker never comes ends once no byte has come for 3 s, its text kept: a
// pause of 2 s inside it is still the paste (Escape and q are text); after the silence Escape
// leaves insert mode, a stray end marker in insert mode does nothing, and Escape and q quit.
TEST_F(PasteMode, TimedPasteWithNoEndEndsAfterThreeSilentSeconds) {
    PtySession &s = session;
    ASSERT_TRUE(pty_start(&s, one_line_file(dir))) << s.err;
    ASSERT_TRUE(pty_wait_ready(&s));
    pty_send_keys(&s, {"i"});
    const std::string paste = pty_bracketed("");
    const std::string end = paste.substr(paste.size() / 2);
    pty_send_bytes(&s, paste.substr(0, paste.size() / 2) + "ab");
    ASSERT_TRUE(wait_for_screen(&s, {gutter_row(1, "abhello")}, cursor_at(0, 2))) << pty_dump(&s);
    pty_wait_quiet(&s, 2000);
    pty_send_bytes(&s, "\x1bq");
    ASSERT_TRUE(wait_for_screen(&s, {gutter_row(1, "ab[qhello")}, cursor_at(0, 4))) << pty_dump(&s);
    pty_wait_quiet(&s, 3300);
    pty_send_keys(&s, {"x", "escape", "i"});
    pty_send_bytes(&s, end + "y");
    EXPECT_TRUE(wait_for_screen(&s, {gutter_row(1, "ab[qxyhello")}, cursor_at(0, 6)))
        << pty_dump(&s);
    pty_send_keys(&s, {"escape", "q"});
    EXPECT_EQ(pty_wait_exit(&s).status, 0) << pty_dump(&s);
}

// A terminal description without usable switches of bracketed paste (BE and BD), on a
// terminal that does not report the mode when asked (as tmux): one that lacks them
// altogether, and xterm's made in a scratch folder without BE, or without BD. With keys and
// screen one terminal, xterm's switch goes on after the questions and off at the way out, and
// a paste between xterm's markers is text; with keys from another terminal, there are no
// questions and no switch.
struct NoPasteCase {
    const char *name;
    const char *term;
    const char *removed; // from xterm's entry, or null for the terminal's own
    bool keys_elsewhere;
};

class NoPasteMode : public PasteMode, public testing::WithParamInterface<NoPasteCase> {};

TEST_P(NoPasteMode, GetsXtermsSwitchWhenKeysAndScreenAreOneTerminal) {
    const NoPasteCase &c = GetParam();
    PtyOptions options = one_line_file(dir);
    options.env = {std::string("TERM=") + c.term};
    options.answers = PtyAnswers::attributes_only;
    options.separate_input = c.keys_elsewhere;
    if (c.removed != nullptr) {
        std::string command = "infocmp -x xterm-256color | sed -e 's/\\b" + std::string(c.removed) +
                              "=[^,]*,//' -e 's/^xterm-256color|/" + c.term + "|/' > " + dir +
                              "/entry && tic -x -o " + dir + "/terminfo " + dir + "/entry";
        ASSERT_EQ(system(command.c_str()), 0) << command;
        options.env.push_back("TERMINFO=" + dir + "/terminfo");
    }
    PtySession &s = session;
    ASSERT_TRUE(pty_start(&s, options));
    ASSERT_TRUE(wait_for_screen(&s, {gutter_row(1, "hello")}, cursor_at(0, 0)))
        << pty_dump(&s) << s.err;
    pty_send_keys(&s, {"i", "x"});
    EXPECT_TRUE(wait_for_screen(&s, {gutter_row(1, "xhello")}, cursor_at(0, 1))) << pty_dump(&s);
    if (!c.keys_elsewhere) {
        pty_send_bytes(&s, "\x1b[200~\x1bq\x1b[201~c");
        EXPECT_TRUE(wait_for_screen(&s, {gutter_row(1, "x[qchello")}, cursor_at(0, 4)))
            << pty_dump(&s);
    }
    expect_clean_quit(&s);
    if (c.keys_elsewhere) {
        EXPECT_EQ(s.raw.find(paste_on), std::string::npos) << "bracketed paste was turned on";
        EXPECT_EQ(s.raw.find(paste_off), std::string::npos) << "bracketed paste was turned off";
        return;
    }
    size_t asked = s.raw.find("\x1b[c");
    ASSERT_NE(asked, std::string::npos) << "not asked";
    EXPECT_EQ(s.raw.find(paste_on), s.raw.find(paste_on, asked)) << "switched before asking";
    EXPECT_NE(s.raw.find(paste_on, asked), std::string::npos) << "bracketed paste not turned on";
    EXPECT_NE(s.raw.find(paste_off, s.raw.rfind(paste_on)), std::string::npos)
        << "bracketed paste left on";
}

const NoPasteCase no_paste_cases[] = {
    {"Vt220", "vt220", nullptr, false},
    {"XtermWithoutBE", "xterm-nobe", "BE", false},
    {"XtermWithoutBD", "xterm-nobd", "BD", false},
    {"Vt220KeysElsewhere", "vt220", nullptr, true},
    {"XtermWithoutBEKeysElsewhere", "xterm-nobe", "BE", true},
};

INSTANTIATE_TEST_SUITE_P(Terminals, NoPasteMode, testing::ValuesIn(no_paste_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
