// End-to-end cases of nib asking the terminal what it can do, with the harness's scripted
// terminal answering as kitty, xterm or tmux does, not at all, late, in pieces or inside a
// paste: the questions' place in the output, the answers never text nor keys, the keyboard
// protocol pushed and popped on every way out and pushed no more than popped across stops and
// continues, pastes marked on every terminal and the paste mode left as reported, the modes
// off in the reverse order they went on, each key one key, answers cut right after their
// Escape and how long a head waits, other programs' control strings as keys, and the way out
// that waits a little for answers still to come.
// SPDX-License-Identifier: MIT
#include "reliability_support.h"
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef NIB_JOB_SHELL
#error "NIB_JOB_SHELL and NIB_BINARY come from the build"
#endif

namespace {

const std::string questions = "\x1b[?2004$p\x1b[?u\x1b[c";
const std::string push = "\x1b[>1u";
const std::string pop = "\x1b[<u";
const std::string paste_on = "\x1b[?2004h";
const std::string paste_off = "\x1b[?2004l";
const std::string xterm_paste_start = "\x1b[200~";
const std::string xterm_paste_end = "\x1b[201~";

// Waits until the screen's rows are `rows`, then blanks, wherever the cursor is.
bool shows(PtySession *s, const std::vector<std::string> &rows, int deadline_ms = 3000) {
    return pty_wait_until(
        s,
        [&](const PtySession *t) {
            for (int row = 0; row < t->rows; row++)
                if (pty_row(t, row) != (row < static_cast<int>(rows.size()) ? rows[row] : ""))
                    return false;
            return true;
        },
        deadline_ms);
}

// The keyboard protocol's flags on the alternate screen (the editor's) and the main one, as the
// scripted kitty holds them.
unsigned flags_on(const PtySession *s, int screen) {
    const std::vector<unsigned> &stack = s->keyboard_flags[screen];
    return stack.empty() ? 0 : stack.back();
}

class Answers : public testing::Test {
  public:
    std::string dir = make_temp_dir();
    PtySession session;
    ~Answers() override {
        pty_end(&session);
        remove_temp_dir(dir);
    }
    // nib open on `content` under the scripted terminal named, until it shows `first_row` and
    // the output is quiet (the smkx pty_wait_ready waits for is xterm's).
    void start(const std::string &content, PtyAnswers answers, PtyOptions options = {},
               const std::string &first_row = gutter_row(1, "hello")) {
        options.args = {"open", write_file(dir, "file.txt", content)};
        options.answers = answers;
        ASSERT_TRUE(pty_start(&session, options)) << session.err;
        ASSERT_TRUE(pty_wait_until(&session, [&](const PtySession *t) {
            return pty_row(t, 0) == first_row;
        })) << pty_dump(&session);
        pty_wait_quiet(&session);
    }
    // nib open on "hello" under a job-control shell and the scripted kitty, until it has
    // pushed the keyboard protocol; *editor gets its process group.
    void start_under_job_shell(pid_t *editor) {
        PtyOptions options;
        options.program = NIB_JOB_SHELL;
        options.args = {NIB_BINARY, "open", write_file(dir, "file.txt", "hello\n")};
        options.answers = PtyAnswers::kitty;
        ASSERT_TRUE(pty_start(&session, options)) << session.err;
        ASSERT_TRUE(pty_wait_until(&session, [](const PtySession *t) {
            return flags_on(t, 1) == 1;
        })) << "the protocol was not pushed";
        *editor = tcgetpgrp(session.master);
        ASSERT_GT(*editor, 0);
        ASSERT_NE(*editor, session.pid);
    }
};

// Asked once, after the switch to the editor's screen and before the first paint's clear,
// which wipes whatever a terminal shows of a question it does not know: no switch of screens
// and no text comes between the questions and that clear.
TEST_F(Answers, AskedOnceBetweenTheScreenSwitchAndTheFirstClear) {
    ASSERT_NO_FATAL_FAILURE(start("hello\n", PtyAnswers::kitty));
    ASSERT_TRUE(wait_for_screen(&session, {gutter_row(1, "hello")}, cursor_at(0, 0)))
        << pty_dump(&session);
    const std::string &raw = session.raw;
    size_t asked = raw.find(questions);
    ASSERT_NE(asked, std::string::npos) << "no questions in the output";
    size_t screen = raw.rfind(pty_capability("smcup"), asked);
    size_t clear = raw.find(pty_capability("clear"), asked);
    ASSERT_NE(screen, std::string::npos);
    ASSERT_NE(clear, std::string::npos);
    EXPECT_EQ(raw.find(pty_capability("rmcup"), screen), raw.find(pty_capability("rmcup"), clear));
    EXPECT_EQ(raw.find("hello", screen), raw.find("hello", clear));
    EXPECT_EQ(raw.find(questions, asked + 1), std::string::npos) << "asked twice";
    EXPECT_EQ(pty_questions_seen(&session), 3);
    expect_clean_quit(&session);
}

} // namespace

namespace {

// How the answers reach nib: at start, before it reads a key; after typing has begun (in
// insert mode, where an answer cut into pieces would show as text); inside a paste.
enum class Arrival { at_start, late, in_paste };

struct AnswerCase {
    const char *name;
    PtyAnswers answers;
    const char *term;
    bool split; // each answer in two writes, 100 ms apart
    Arrival arrival;
    bool protocol;      // nib pushes the keyboard protocol
    bool pastes_marked; // nib turns xterm's bracketed paste on
};

class AnswersAsTheyCome : public Answers, public testing::WithParamInterface<AnswerCase> {};

// The answers are never text nor keys, however they come; nib turns on what they report, a
// paste of Escape and q is then text, and everything it turned on is off after q.
TEST_P(AnswersAsTheyCome, AreNeverTextAndTurnOnWhatTheyReport) {
    const AnswerCase &c = GetParam();
    PtyOptions options;
    options.env = {std::string("TERM=") + c.term};
    options.answers_split = c.split;
    options.answers_held = c.arrival != Arrival::at_start;
    ASSERT_NO_FATAL_FAILURE(start("hello\n", c.answers, options));
    PtySession *s = &session;
    ASSERT_TRUE(pty_wait_until(s, [](const PtySession *t) { return t->questions_seen == 3; }))
        << pty_questions_seen(s) << " questions seen";
    if (c.arrival == Arrival::at_start) {
        ASSERT_TRUE(pty_wait_until(s, [](const PtySession *t) { return t->due_writes.empty(); }));
        pty_wait_quiet(s, 200);
        pty_send_keys(s, {"i", "a", "b"});
    } else {
        pty_send_keys(s, {"i", "a", "b"});
        ASSERT_TRUE(shows(s, {gutter_row(1, "abhello")})) << pty_dump(s);
        if (c.arrival == Arrival::late)
            pty_release_answers(s);
        else
            pty_release_answers_in_paste(s, "xy");
        ASSERT_TRUE(pty_wait_until(s, [](const PtySession *t) { return t->due_writes.empty(); }));
        pty_wait_quiet(s, 200);
    }
    std::string typed = c.arrival == Arrival::in_paste ? "abxy" : "ab";
    pty_send_keys(s, {"c"});
    ASSERT_TRUE(shows(s, {line_start(1) + typed + "chello"})) << "the answers showed\n"
                                                              << pty_dump(s);
    EXPECT_EQ(flags_on(s, 1), c.protocol ? 1u : 0u) << "keyboard protocol";
    EXPECT_EQ(s->paste_mode_on, c.pastes_marked) << "bracketed paste";
    if (c.pastes_marked) {
        // the answers have all come: what looks like one inside a paste is text (from a
        // terminal that never answers, answers are still expected, and taken out of a paste)
        bool answered = c.answers != PtyAnswers::none;
        std::string like_an_answer = answered ? "\x1b[?1u" : "";
        pty_send_bytes(s, xterm_paste_start + "\x1bq" + like_an_answer + xterm_paste_end);
        EXPECT_TRUE(shows(s, {line_start(1) + typed + "c[q" + (answered ? "[[?1u" : "") + "hello"}))
            << "the paste\n"
            << pty_dump(s);
    }
    pty_send_bytes(s, c.protocol ? pty_kitty_key_bytes("escape") : "\x1b");
    pty_wait_quiet(s, 150);
    pty_send_key(s, "q");
    PtyExit e = pty_wait_exit(s);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(flags_on(s, 0), 0u);
    EXPECT_EQ(flags_on(s, 1), 0u) << "the keyboard protocol left on the editor's screen";
    EXPECT_FALSE(s->paste_mode_on) << "bracketed paste left on";
}

const AnswerCase answer_cases[] = {
    {"Kitty", PtyAnswers::kitty, "xterm-kitty", false, Arrival::at_start, true, true},
    {"Xterm", PtyAnswers::xterm, "xterm-color", false, Arrival::at_start, false, true},
    // no report of the paste mode: xterm's switch goes on all the same
    {"DeviceAttributesOnly", PtyAnswers::attributes_only, "xterm-color", false, Arrival::at_start,
     false, true},
    {"NoAnswers", PtyAnswers::none, "xterm-color", false, Arrival::at_start, false, true},
    // tmux under its default TERM, whose description has no paste marks
    {"Tmux", PtyAnswers::attributes_only, "screen", false, Arrival::at_start, false, true},
    {"KittyLate", PtyAnswers::kitty, "xterm-kitty", false, Arrival::late, true, true},
    {"XtermLateInPieces", PtyAnswers::xterm, "xterm-color", true, Arrival::late, false, true},
    {"KittyLateInPieces", PtyAnswers::kitty, "xterm-kitty", true, Arrival::late, true, true},
    // the description's markers are in use: the paste is read as one, the answers taken out
    {"KittyInAPaste", PtyAnswers::kitty, "xterm-256color", false, Arrival::in_paste, true, true},
};

INSTANTIATE_TEST_SUITE_P(Terminals, AnswersAsTheyCome, testing::ValuesIn(answer_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// A step of one session: bytes sent as they are (in one write), then the screen's rows.
struct ByteStep {
    const char *what;
    std::string bytes;
    std::vector<std::string> rows;
};

std::string kitty(const std::vector<std::string> &names) {
    std::string bytes;
    for (const std::string &name : names)
        bytes += pty_kitty_key_bytes(name);
    return bytes;
}

void walk(PtySession *s, const std::vector<ByteStep> &steps) {
    for (const ByteStep &step : steps) {
        pty_send_bytes(s, step.bytes);
        ASSERT_TRUE(shows(s, step.rows))
            << "after " << step.what << " (" << escaped_bytes(step.bytes) << ")\n"
            << pty_dump(s);
    }
}

// Under kitty's keyboard protocol each key kitty sends is the key the legacy encoding gives
// the same key, or a key with no row; the bytes of each step go in one write.
TEST_F(Answers, KeysUnderTheKeyboardProtocol) {
    ASSERT_NO_FATAL_FAILURE(start("hello\nworld\n", PtyAnswers::kitty));
    ASSERT_TRUE(pty_wait_until(&session, [](const PtySession *t) { return flags_on(t, 1) == 1; }))
        << "the protocol was not pushed";
    const std::vector<ByteStep> steps = {
        {"i, Ctrl letters, Ctrl+space, Ctrl with Caps Lock and Num Lock",
         "i" + kitty({"ctrl+a", "ctrl+space", "ctrl+capslock+b", "ctrl+numlock+c"}),
         {gutter_row(1, "A@BChello"), gutter_row(2, "world")}},
        {"Ctrl+1, Alt, Super, Hyper and Meta chords, F13, a modified arrow: nothing",
         kitty({"ctrl+1",
                "ctrl+.",
                "alt+q",
                "alt+i",
                "super+x",
                "hyper+x",
                "meta+x",
                "shift+up",
                "ctrl+left",
                "f5",
                "ic",
                "meta+enter",
                "ctrl+meta+a",
                "meta+backspace",
                "super+enter",
                "ctrl+super+a",
                "super+backspace",
                "hyper+enter",
                "ctrl+hyper+a",
                "hyper+backspace"}) +
             "\x1b[57376u",
         {gutter_row(1, "A@BChello"), gutter_row(2, "world")}},
        {"Ctrl+m and Ctrl+j are Enter, Tab and Backspace their bytes",
         kitty({"ctrl+m", "ctrl+j", "tab", "x", "backspace"}),
         {gutter_row(1, "A@BCJJIhello"), gutter_row(2, "world")}},
        {"keypad Enter steps right, keypad digits and operators are text",
         kitty({"kpenter", "kp5", "kpadd", "kpequal"}),
         {gutter_row(1, "A@BCJJIh5+=ello"), gutter_row(2, "world")}},
        {"arrows, keypad arrows, Delete, Home",
         kitty({"down", "kpleft", "dc", "home"}) + "<",
         {gutter_row(1, "A@BCJJIh5+=ello"), gutter_row(2, "<worl")}},
        {"Up and End",
         kitty({"up", "end"}) + ">",
         {gutter_row(1, "A@BCJJIh5+=ello>"), gutter_row(2, "<worl")}},
        {"Ctrl+End and Ctrl+Home",
         kitty({"ctrl+end"}) + "1" + kitty({"ctrl+home"}) + "2",
         {gutter_row(1, "2A@BCJJIh5+=ello>"), gutter_row(2, "<worl1")}},
        {"Ctrl+[ is Escape; Alt+q in normal mode does nothing",
         kitty({"ctrl+[", "alt+q"}) + "i3",
         {gutter_row(1, "23A@BCJJIh5+=ello>"), gutter_row(2, "<worl1")}},
        {"Escape, then O and A in the same write: Escape and two keys",
         kitty({"escape"}) + "OAi4",
         {gutter_row(1, "234A@BCJJIh5+=ello>"), gutter_row(2, "<worl1")}},
    };
    walk(&session, steps);
    // A lone Escape byte is still Escape, after the Escape delay.
    pty_send_keys(&session, {"escape", "i", "5"});
    EXPECT_TRUE(shows(&session, {gutter_row(1, "2345A@BCJJIh5+=ello>"), gutter_row(2, "<worl1")}))
        << pty_dump(&session);
    EXPECT_EQ(pty_row_reverse(&session, 0), reverse_row("    rrrrrrr")) << pty_dump(&session);
    const std::vector<ByteStep> more = {
        {"End and Home in their CSI n ~ forms (4 and 1, 8 and 7)",
         "\x1b[4~e\x1b[1~h\x1b[8~E\x1b[7~H",
         {gutter_row(1, "Hh2345A@BCJJIh5+=ello>eE"), gutter_row(2, "<worl1")}},
        {"Ctrl+Shift+b, Ctrl+@ and Enter are their bytes",
         kitty({"ctrl+shift+b", "ctrl+@", "enter"}),
         {gutter_row(1, "HB@Jh2345A@BCJJIh5+=ello>eE"), gutter_row(2, "<worl1")}},
        {"Page Down, then Page Up",
         kitty({"npage"}) + "P" + kitty({"ppage"}) + "Q",
         {gutter_row(1, "HQB@Jh2345A@BCJJIh5+=ello>eE"), gutter_row(2, "<worl1"),
          gutter_row(3, "P")}},
    };
    walk(&session, more);
    pty_send_bytes(&session, kitty({"escape"}) + "q");
    EXPECT_EQ(pty_wait_exit(&session).status, 0);
}

// Without the protocol (libvterm answers neither question that turns it on) a complete control
// sequence that the description does not bind is one key that does nothing, in either mode;
// Escape and a plain byte are still Escape and the byte.
TEST_F(Answers, UnboundSequencesAreOneKeyWithoutTheProtocol) {
    ASSERT_NO_FATAL_FAILURE(start("hello\n", PtyAnswers::emulator));
    const std::vector<ByteStep> steps = {
        {"in normal mode: ESC [ 2 q, a focus report, an unknown SS3, then i a",
         "\x1b[2q\x1b[I\x1bOzia",
         {gutter_row(1, "ahello")}},
        {"in insert mode: ESC [ 2 5 ~, an SGR mouse report, Ctrl+Alt+Shift+Up, a focus report",
         "\x1b[25~\x1b[<0;10;5M\x1b[1;8A\x1b[O\x1b[?2004;2$yb",
         {gutter_row(1, "abhello")}},
    };
    walk(&session, steps);
    pty_send_bytes(&session, "c\x1bq"); // c, Escape, then q, which quits
    PtyExit e = pty_wait_exit(&session);
    EXPECT_EQ(e.status, 0) << pty_dump(&session);
}

// Other programs' strings (DCS, OSC, APC) that come as keys do nothing in insert mode, short,
// long or holding control bytes; inside a paste they are text; and Alt+Shift+p, ESC P alone,
// is still Escape and P.
TEST_F(Answers, ControlStringsAsKeysDoNothing) {
    ASSERT_NO_FATAL_FAILURE(start("hello\n", PtyAnswers::emulator));
    const std::string st = "\x1b\\";
    const std::vector<ByteStep> steps = {
        {"i, kitty's version left by another program, a",
         "i\x1bP>|kitty(0.26.5)" + st + "a",
         {gutter_row(1, "ahello")}},
        {"an OSC ended by BEL, an APC, a DCS of 300 bytes, one holding a line feed, b",
         "\x1b]0;title\x07\x1b_Gi=1;OK" + st + "\x1bP" + std::string(300, 'q') + st + "\x1bP1\n2" +
             st + "b",
         {gutter_row(1, "abhello")}},
        {"a DCS inside a paste",
         pty_bracketed("\x1bP1$r" + st),
         {gutter_row(1, "ab[P1$r[\\hello")}},
    };
    walk(&session, steps);
    pty_send_bytes(&session, "\x1bP");
    pty_wait_quiet(&session, 150);
    pty_send_bytes(&session, "ic");
    EXPECT_TRUE(shows(&session, {gutter_row(1, "ab[P1$r[\\chello")})) << pty_dump(&session);
    expect_clean_quit(&session);
}

// A runaway string (too long to hold, or holding a control byte) with no end is skipped until
// a pause past the Escape delay: the keys typed after the pause are keys again.
TEST_F(Answers, TimedRunawayStringEndsAtAPause) {
    ASSERT_NO_FATAL_FAILURE(start("hello\n", PtyAnswers::emulator));
    pty_send_keys(&session, {"i"});
    const std::string runaways[] = {"\x1bP" + std::string(200, 'q'), "\x1b]0;a\nb", "\x1b[?1;2\n"};
    std::string typed;
    for (const std::string &runaway : runaways) {
        ASSERT_TRUE(pty_wait_blocked(&session));
        pty_send_bytes(&session, runaway);
        pty_wait_quiet(&session, 200);
        pty_send_bytes(&session, "x");
        typed += "x";
        ASSERT_TRUE(shows(&session, {line_start(1) + typed + "hello"})) << pty_dump(&session);
    }
    expect_clean_quit(&session);
}

// A sequence still incomplete when the Escape delay runs out is read as before: Escape, then
// its bytes as keys (here [ and 1 in normal mode, which do nothing); so i then c insert c.
TEST_F(Answers, TimedIncompleteSequenceAfterTheDelayIsEscapeThenBytes) {
    ASSERT_NO_FATAL_FAILURE(start("hello\n", PtyAnswers::emulator));
    pty_send_keys(&session, {"i", "a"});
    ASSERT_TRUE(shows(&session, {gutter_row(1, "ahello")}));
    ASSERT_TRUE(pty_wait_blocked(&session));
    pty_send_bytes(&session, "\x1b[1");
    // the delay is 25 ms: nib waits with no deadline again well within the 3 s
    pty_wait_quiet(&session, 100);
    ASSERT_TRUE(pty_wait_blocked(&session));
    pty_send_bytes(&session, "ic");
    EXPECT_TRUE(shows(&session, {gutter_row(1, "achello")})) << pty_dump(&session);
    expect_clean_quit(&session);
}

// Each key's wait starts afresh: after a lone Escape whose wait ran out, Up sent as Escape
// and, 5 ms later, O and A is still Up (X lands a row up), not Escape and two letters.
TEST_F(Answers, TimedEscapeThatRanOutLeavesTheNextKeysWaitWhole) {
    ASSERT_NO_FATAL_FAILURE(start("ab\ncd\n", PtyAnswers::emulator, {}, gutter_row(1, "ab")));
    pty_send_keys(&session, {"i", "down", "escape"});
    ASSERT_TRUE(pty_wait_blocked(&session));
    pty_send_bytes(&session, "i");
    ASSERT_TRUE(pty_wait_blocked(&session));
    pty_send_bytes(&session, "\x1b");
    usleep(5000);
    pty_send_bytes(&session, "OA");
    pty_send_bytes(&session, "X");
    EXPECT_TRUE(shows(&session, {gutter_row(1, "Xab"), gutter_row(2, "cd")})) << pty_dump(&session);
    expect_clean_quit(&session);
}

// Answers stop being awaited at the device attributes, or a second after the questions when
// none has come: from then on a lone Escape waits the Escape delay only, and nib is back in
// its wait for a key with no deadline well before an answer's wait of a second would end.
TEST_F(Answers, TimedLoneEscapeOnceNoAnswerIsAwaitedWaitsTheDelayOnly) {
    for (PtyAnswers answers : {PtyAnswers::attributes_only, PtyAnswers::none}) {
        SCOPED_TRACE(answers == PtyAnswers::none ? "no answers" : "the device attributes");
        PtySession s;
        PtyOptions options;
        options.args = {"open", write_file(dir, "file.txt", "hello\n")};
        options.answers = answers;
        ASSERT_TRUE(pty_start(&s, options)) << s.err;
        ASSERT_TRUE(pty_wait_until(&s, [](const PtySession *t) { return t->questions_seen == 3; }));
        long long asked = pty_now_ms();
        ASSERT_TRUE(shows(&s, {gutter_row(1, "hello")})) << pty_dump(&s);
        pty_send_bytes(&s, "ia");
        ASSERT_TRUE(shows(&s, {gutter_row(1, "ahello")})) << pty_dump(&s);
        if (answers == PtyAnswers::none)
            pty_wait_quiet(&s, static_cast<int>(std::max(0LL, 1300 - (pty_now_ms() - asked))));
        ASSERT_TRUE(pty_wait_blocked(&s));
        pty_send_bytes(&s, "\x1b");
        pty_wait_quiet(&s, 300);
        EXPECT_TRUE(pty_in_key_wait(&s)) << "Escape waits as an answer may";
        pty_send_bytes(&s, "q");
        EXPECT_EQ(pty_wait_exit(&s).status, 0) << pty_dump(&s);
        pty_end(&s);
    }
}

// Under the protocol Escape is acted on at once: with an Escape delay of 3 s, nib is back in
// its wait for a key with no deadline long before the delay would run out.
TEST_F(Answers, TimedEscapeUnderTheProtocolWaitsForNothing) {
    PtyOptions options;
    options.env = {"ESCDELAY=3000"};
    ASSERT_NO_FATAL_FAILURE(start("hello\n", PtyAnswers::kitty, options));
    ASSERT_TRUE(pty_wait_until(&session, [](const PtySession *t) { return flags_on(t, 1) == 1; }));
    pty_send_bytes(&session, "ia");
    ASSERT_TRUE(shows(&session, {gutter_row(1, "ahello")}));
    ASSERT_TRUE(pty_wait_blocked(&session));
    pty_send_bytes(&session, kitty({"escape"}));
    // a tenth of the delay later: taken, and waiting for the next key with no deadline
    pty_wait_quiet(&session, 300);
    EXPECT_TRUE(pty_in_key_wait(&session)) << "Escape waits for the delay";
    pty_send_bytes(&session, "q");
    EXPECT_EQ(pty_wait_exit(&session).status, 0) << "Escape was not taken";
}

} // namespace

namespace {

// Ctrl+Home and Ctrl+End in insert mode, from the description's kHOM5 and kEND5, or as xterm
// sends them where the description lacks them (screen's); nothing in normal mode.
class CtrlHomeAndEnd : public Answers, public testing::WithParamInterface<const char *> {};

TEST_P(CtrlHomeAndEnd, GoToTheBufferEndsInInsertModeOnly) {
    PtyOptions options;
    options.env = {std::string("TERM=") + GetParam()};
    ASSERT_NO_FATAL_FAILURE(
        start("ab\ncd\nef\n", PtyAnswers::emulator, options, gutter_row(1, "ab")));
    const std::string home = "\x1b[1;5H";
    const std::string end = "\x1b[1;5F";
    const std::vector<ByteStep> steps = {
        {"i Ctrl+End x",
         "i" + end + "x",
         {gutter_row(1, "ab"), gutter_row(2, "cd"), gutter_row(3, "efx")}},
        {"Ctrl+Home y",
         home + "y",
         {gutter_row(1, "yab"), gutter_row(2, "cd"), gutter_row(3, "efx")}},
    };
    walk(&session, steps);
    pty_send_keys(&session, {"escape"});
    pty_send_bytes(&session, end + "iz");
    EXPECT_TRUE(shows(&session, {gutter_row(1, "yzab"), gutter_row(2, "cd"), gutter_row(3, "efx")}))
        << pty_dump(&session);
    expect_clean_quit(&session);
}

// The terminal library numbers the extra keys a description names (kitty's Alt+Begin and the
// like) from just past its own codes: none of them may be taken for a code of nib's own (a paste
// marker, Ctrl+Home, Ctrl+End). Each here is a key with no row, so x lands where the cursor was.
TEST_F(Answers, KeysTheDescriptionAddsAreNoneOfNibsOwn) {
    PtyOptions options;
    options.env = {"TERM=xterm-kitty"};
    ASSERT_NO_FATAL_FAILURE(start("ab\ncd\n", PtyAnswers::emulator, options, gutter_row(1, "ab")));
    std::string keys = "i" + pty_key_bytes("down") + pty_key_bytes("right");
    for (char modifiers = '3'; modifiers <= '7'; modifiers++) // its kBEG3 to kBEG7
        keys += std::string("\x1b[1;") + modifiers + "E";
    const std::vector<ByteStep> steps = {{"Down, Right, then Alt/Shift/Ctrl+Begin",
                                          keys + "x",
                                          {gutter_row(1, "ab"), gutter_row(2, "cxd")}}};
    walk(&session, steps);
    expect_clean_quit(&session);
}

INSTANTIATE_TEST_SUITE_P(Terminals, CtrlHomeAndEnd,
                         testing::Values("xterm-256color", "screen", "xterm-kitty"),
                         [](const auto &info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

// The pid of the program `parent` runs (its only child); -1 while there is none.
pid_t child_of(pid_t parent) {
    std::string path =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    FILE *file = fopen(path.c_str(), "r");
    int child = -1;
    if (file != nullptr) {
        if (fscanf(file, "%d", &child) != 1)
            child = -1;
        fclose(file);
    }
    return child;
}

// True while `pid` waits in poll with a deadline (the way out's wait for answers).
bool in_timed_poll(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    FILE *file = fopen(path.c_str(), "r");
    long call = -1;
    unsigned long args[3] = {0, 0, 0};
    int fields = 0;
    if (file != nullptr) {
        fields = fscanf(file, "%ld %lx %lx %lx", &call, &args[0], &args[1], &args[2]);
        fclose(file);
    }
#ifdef SYS_poll
    if (fields == 4 && call == SYS_poll)
        return static_cast<int>(args[2]) != -1;
#endif
    return fields == 4 && call == SYS_ppoll && args[2] != 0;
}

// Answers that come just after q are read and dropped on the way out: none reaches the shell
// that runs after nib (which shows what it reads, in hexadecimal, on standard error).
TEST_F(Answers, TimedLateAnswersOnTheWayOutNeverReachTheShell) {
    if (pty_wrapped())
        GTEST_SKIP() << "the shell and its tools would run under the wrapper";
    PtyOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", std::string(NIB_BINARY) + " open " +
                              write_file(dir, "file.txt", "hello\n") +
                              "; stty raw -echo min 0 time 5; head -c 64 | od -An -tx1 >&2"};
    options.answers = PtyAnswers::kitty;
    options.answers_held = true;
    PtySession *s = &session;
    ASSERT_TRUE(pty_start(s, options)) << s->err;
    ASSERT_TRUE(pty_wait_until(s, [](const PtySession *t) {
        return pty_row(t, 0) == gutter_row(1, "hello");
    })) << pty_dump(s);
    ASSERT_TRUE(pty_wait_until(s, [](const PtySession *t) { return t->questions_seen == 3; }));
    pid_t editor = child_of(s->pid);
    ASSERT_GT(editor, 0);
    ASSERT_TRUE(pty_wait_until(s, [&](const PtySession *) { return pty_waiting_for_key(editor); }));
    pty_send_bytes(s, "q");
    ASSERT_TRUE(pty_wait_until(
        s, [&](const PtySession *) { return in_timed_poll(editor); }, 3000))
        << "nib did not wait for the answers on its way out";
    pty_release_answers(s);
    PtyExit e = pty_wait_exit(s, 5000);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(s->err.find("1b"), std::string::npos) << "the shell read: " << s->err;
}

// A terminal that never answers holds the way out up for a tenth of a second, no longer.
TEST_F(Answers, TimedNoAnswersHoldTheWayOutUpBriefly) {
    ASSERT_NO_FATAL_FAILURE(start("hello\n", PtyAnswers::none));
    ASSERT_TRUE(pty_wait_blocked(&session));
    long long sent = pty_now_ms();
    pty_send_bytes(&session, "q");
    PtyExit e = pty_wait_exit(&session);
    EXPECT_EQ(e.status, 0);
    EXPECT_LT(pty_now_ms() - sent, 1000);
}

// Keys from a file or from another terminal: no questions, and so nothing waited for.
TEST_F(Answers, NoQuestionsWhenTheKeysComeFromElsewhere) {
    for (bool from_file : {true, false}) {
        SCOPED_TRACE(from_file ? "keys from a file" : "keys from another terminal");
        PtyOptions options;
        options.args = {"open", write_file(dir, "file.txt", "hello\n")};
        options.answers = PtyAnswers::kitty;
        if (from_file)
            options.stdin_path = write_file(dir, "keys", "iab\x1b[27uq");
        else
            options.separate_input = true;
        PtySession s;
        ASSERT_TRUE(pty_start(&s, options)) << s.err;
        if (!from_file) {
            ASSERT_TRUE(pty_wait_until(
                &s, [](const PtySession *t) { return pty_row(t, 0) == gutter_row(1, "hello"); }));
            pty_send_keys(&s, {"i", "a", "b", "escape", "q"});
        }
        PtyExit e = pty_wait_exit(&s);
        EXPECT_TRUE(e.exited);
        EXPECT_EQ(pty_questions_seen(&s), 0);
        EXPECT_EQ(s.raw.find("\x1b[?u"), std::string::npos);
        EXPECT_EQ(flags_on(&s, 1), 0u);
        pty_end(&s);
    }
}

} // namespace

namespace {

// The keyboard protocol is popped before the editor's screen is left, on every way out.
struct ProtocolWayOut {
    const char *name;
    void (*leave)(PtySession *s);
    int status;
    int signal;
};

void quit(PtySession *s) {
    pty_send_bytes(s, pty_kitty_key_bytes("escape") + "q");
}

class ProtocolPopped : public Answers, public testing::WithParamInterface<ProtocolWayOut> {};

TEST_P(ProtocolPopped, BeforeTheEditorsScreenIsLeft) {
    const ProtocolWayOut &way = GetParam();
    ASSERT_NO_FATAL_FAILURE(start("hello\n", PtyAnswers::kitty));
    ASSERT_TRUE(pty_wait_until(&session, [](const PtySession *t) { return flags_on(t, 1) == 1; }))
        << "the protocol was not pushed";
    way.leave(&session);
    PtyExit e = pty_wait_exit(&session);
    EXPECT_EQ(e.status, way.status);
    EXPECT_EQ(e.signal, way.signal);
    EXPECT_EQ(flags_on(&session, 1), 0u) << "left on the editor's screen";
    EXPECT_EQ(flags_on(&session, 0), 0u);
    size_t popped = session.raw.rfind(pop);
    ASSERT_NE(popped, std::string::npos);
    EXPECT_LT(popped, session.raw.rfind(pty_capability("rmcup")));
}

const ProtocolWayOut protocol_ways_out[] = {
    {"Quit", quit, 0, 0},
    {"Termination", [](PtySession *s) { pty_signal(s, SIGTERM); }, -1, SIGTERM},
    {"Hangup", [](PtySession *s) { pty_signal(s, SIGHUP); }, -1, SIGHUP},
};

INSTANTIATE_TEST_SUITE_P(Ways, ProtocolPopped, testing::ValuesIn(protocol_ways_out),
                         [](const auto &info) { return std::string(info.param.name); });

// Under a job-control shell: popped for the time of a stop, pushed again after it, popped at
// the end.
TEST_F(Answers, ProtocolPoppedDuringAStopAndPushedAgainAfter) {
    if (pty_wrapped())
        GTEST_SKIP() << "a stop from outside is not run under a wrapper (see scripts/memcheck)";
    PtySession *s = &session;
    pid_t editor = -1;
    ASSERT_NO_FATAL_FAILURE(start_under_job_shell(&editor));
    kill(-editor, SIGTSTP);
    ASSERT_TRUE(pty_wait_until(s, [](const PtySession *t) {
        return !t->alternate_screen && flags_on(t, 1) == 0;
    })) << "the protocol left on during the stop";
    EXPECT_EQ(flags_on(s, 0), 0u);
    pty_wait_quiet(s);
    kill(-editor, SIGCONT);
    ASSERT_TRUE(pty_wait_until(s, [](const PtySession *t) {
        return t->alternate_screen && flags_on(t, 1) == 1;
    })) << "the protocol not pushed again after the stop";
    pty_send_bytes(s, "i" + pty_kitty_key_bytes("alt+q") + "x");
    EXPECT_TRUE(shows(s, {gutter_row(1, "xhello")})) << pty_dump(s);
    quit(s);
    EXPECT_TRUE(pty_wait_until(s, [](const PtySession *t) { return !t->alternate_screen; }));
    EXPECT_TRUE(pty_wait_quiet(s));
    EXPECT_EQ(flags_on(s, 1), 0u);
    EXPECT_EQ(flags_on(s, 0), 0u);
}

// Out of memory in the middle of a paste, under a limit on the address space: popped.
TEST_F(Answers, ProtocolPoppedAfterRunningOutOfMemory) {
    if (const char *why = memory_limit_unusable())
        GTEST_SKIP() << why;
    PtyOptions options =
        under_memory_limit(40 << 20, NIB_BINARY, {"open", write_file(dir, "file.txt", "hello\n")});
    options.answers = PtyAnswers::kitty;
    PtySession *s = &session;
    ASSERT_TRUE(pty_start(s, options)) << s->err;
    ASSERT_TRUE(pty_wait_until(s, [](const PtySession *t) { return flags_on(t, 1) == 1; }))
        << "the protocol was not pushed" << s->err;
    pty_send_bytes(s, "i" + pty_capability("PS"));
    const std::string piece(1 << 20, 'a');
    for (int n = 0; n < 48; n++)
        if (!pty_send_large(s, piece, 2000))
            break; // nib has gone, and the terminal takes no more
    PtyExit e = pty_wait_exit(s, 20000);
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(s->err.find("nib: out of memory"), std::string::npos) << s->err;
    EXPECT_EQ(flags_on(s, 1), 0u);
    EXPECT_EQ(flags_on(s, 0), 0u);
}

// Paste markers from a description that cannot be used (the same at both ends, or an end
// longer than the reader holds): the description's switch is never sent. Keys and screen being
// one terminal, xterm's own switch and markers are used, whether the terminal reports the
// paste mode known (xterm's answers) or not (tmux's).
struct UnusableMarkers {
    const char *name;
    const char *term;
    const char *edit; // sed expression on xterm's entry
    PtyAnswers answers;
};

class UnusablePasteMarkers : public Answers, public testing::WithParamInterface<UnusableMarkers> {};

TEST_P(UnusablePasteMarkers, LeaveTheDescriptionsSwitchUnsent) {
    const UnusableMarkers &c = GetParam();
    // The description's switch is made unlike xterm's, to be told apart in the output.
    std::string command =
        "infocmp -x xterm-256color | sed -e 's/BE=[^,]*,/BE=\\\\E[?2004;7h,/' -e '" +
        std::string(c.edit) + "' -e 's/^xterm-256color|/" + c.term + "|/' > " + dir +
        "/entry && tic -x -o " + dir + "/terminfo " + dir + "/entry";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    PtyOptions options;
    options.env = {std::string("TERM=") + c.term, "TERMINFO=" + dir + "/terminfo"};
    ASSERT_NO_FATAL_FAILURE(start("hello\n", c.answers, options));
    pty_send_keys(&session, {"i"});
    ASSERT_TRUE(pty_wait_until(&session, [](const PtySession *t) { return t->paste_mode_on; }))
        << "xterm's paste mode not turned on";
    pty_send_bytes(&session, xterm_paste_start + "\x1bq" + xterm_paste_end);
    EXPECT_TRUE(shows(&session, {gutter_row(1, "[qhello")})) << pty_dump(&session);
    expect_clean_quit(&session);
    EXPECT_EQ(session.raw.find("\x1b[?2004;7h"), std::string::npos)
        << "the description's switch was sent";
    EXPECT_FALSE(session.paste_mode_on);
}

const UnusableMarkers unusable_markers[] = {
    {"SameAtBothEnds", "xterm-samemarks", "s/PE=[^,]*,/PE=\\\\E[200~,/", PtyAnswers::xterm},
    {"LongEnd", "xterm-longend", "s/PE=[^,]*,/PE=\\\\E[201~0123456789012345678901234567890,/",
     PtyAnswers::xterm},
    {"SameAtBothEndsNoReport", "xterm-samemarks", "s/PE=[^,]*,/PE=\\\\E[200~,/",
     PtyAnswers::attributes_only},
};

INSTANTIATE_TEST_SUITE_P(Descriptions, UnusablePasteMarkers, testing::ValuesIn(unusable_markers),
                         [](const auto &info) { return std::string(info.param.name); });

// A description with usable markers of its own, unlike xterm's: its switch is used, and with
// keys and screen one terminal a paste between either pair of markers is text, each ended by
// its own end marker.
TEST_F(Answers, PastesBetweenTheDescriptionsMarkersOrXtermsAreText) {
    std::string command = "infocmp -x xterm-256color | sed -e 's/BE=[^,]*,/BE=\\\\E[?2004;7h,/' "
                          "-e 's/PS=[^,]*,/PS=\\\\E[300~,/' -e 's/PE=[^,]*,/PE=\\\\E[301~,/' "
                          "-e 's/^xterm-256color|/xterm-othermarks|/' > " +
                          dir + "/entry && tic -x -o " + dir + "/terminfo " + dir + "/entry";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    PtyOptions options;
    options.env = {"TERM=xterm-othermarks", "TERMINFO=" + dir + "/terminfo"};
    ASSERT_NO_FATAL_FAILURE(start("hello\n", PtyAnswers::attributes_only, options));
    pty_send_keys(&session, {"i"});
    pty_send_bytes(&session, "\x1b[300~\x1bq\x1b[301~a" + xterm_paste_start + "\x1bq" +
                                 xterm_paste_end + "b");
    EXPECT_TRUE(shows(&session, {gutter_row(1, "[qa[qbhello")})) << pty_dump(&session);
    expect_clean_quit(&session);
    EXPECT_NE(session.raw.find("\x1b[?2004;7h"), std::string::npos) << "its switch not sent";
    EXPECT_EQ(session.raw.find(paste_on), std::string::npos) << "xterm's switch sent as well";
}

} // namespace

namespace {

// A terminal that had the paste mode on before nib (a shell that turned it on): nib marks
// pastes with xterm's markers and leaves the mode on, as it found it.
TEST_F(Answers, PasteModeFoundOnIsLeftOn) {
    if (pty_wrapped())
        GTEST_SKIP() << "the shell would run under the wrapper";
    PtyOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "printf '\\033[?2004h'; exec " + std::string(NIB_BINARY) + " open " +
                              write_file(dir, "file.txt", "hello\n")};
    options.env = {"TERM=xterm-color"};
    options.answers = PtyAnswers::xterm;
    PtySession *s = &session;
    ASSERT_TRUE(pty_start(s, options)) << s->err;
    ASSERT_TRUE(shows(s, {gutter_row(1, "hello")})) << pty_dump(s);
    ASSERT_TRUE(pty_wait_until(s, [](const PtySession *t) { return t->questions_seen == 3; }));
    ASSERT_TRUE(pty_wait_until(s, [](const PtySession *t) { return t->due_writes.empty(); }));
    pty_wait_quiet(s, 200);
    pty_send_bytes(s, "i" + xterm_paste_start + "\x1bq" + xterm_paste_end);
    EXPECT_TRUE(shows(s, {gutter_row(1, "[qhello")})) << pty_dump(s);
    expect_clean_quit(s);
    EXPECT_TRUE(s->paste_mode_on) << "bracketed paste turned off";
    EXPECT_EQ(s->raw.find(paste_off), std::string::npos);
}

} // namespace

namespace {

size_t count_of(const std::string &raw, const std::string &what) {
    size_t count = 0;
    for (size_t at = raw.find(what); at != std::string::npos; at = raw.find(what, at + 1))
        count++;
    return count;
}

// Signals sent to the editor's process group under a job shell, in order: SIGTSTP, its own
// stop, which it sees and gives the terminal back for; SIGSTOP, which it never sees; SIGCONT.
struct SignalRun {
    const char *name;
    std::vector<int> signals;
};

class TakenBackAfterSignals : public Answers, public testing::WithParamInterface<SignalRun> {};

// Taking the terminal back is safe to repeat: only after a stop of its own, which popped the
// keyboard protocol and left the editor's screen, does nib push and enter again. After any
// other continue its entry is still on kitty's stack and its screen still up: it sends only
// what a continue can have lost (the raw mode, the keypad's mode, the paste mode) and
// repaints. So at the end pushes and pops, enters and leaves, come out even.
TEST_P(TakenBackAfterSignals, PushAsOftenAsTheyPopAndEnterAsOftenAsTheyLeave) {
    if (pty_wrapped())
        GTEST_SKIP() << "a stop from outside is not run under a wrapper (see scripts/memcheck)";
    const SignalRun &run = GetParam();
    PtySession *s = &session;
    pid_t editor = -1;
    ASSERT_NO_FATAL_FAILURE(start_under_job_shell(&editor));
    pty_wait_quiet(s);
    const std::string smcup = pty_capability("smcup");
    const std::string rmcup = pty_capability("rmcup");
    bool own_stop = false;
    for (size_t step = 0; step < run.signals.size(); step++) {
        int signal_number = run.signals[step];
        SCOPED_TRACE("step " + std::to_string(step + 1) + ", " + strsignal(signal_number));
        size_t mark = s->raw.size();
        kill(-editor, signal_number);
        if (signal_number != SIGCONT) {
            ASSERT_TRUE(pty_wait_until(
                s, [&](const PtySession *) { return process_state(editor) == 'T'; }));
            pty_wait_quiet(s);
            own_stop = signal_number == SIGTSTP;
            continue;
        }
        ASSERT_TRUE(pty_wait_until(s, [&](const PtySession *t) {
            return t->raw.find(pty_capability("clear"), mark) != std::string::npos;
        })) << "no repaint after the continue";
        pty_wait_quiet(s);
        std::string sent = s->raw.substr(mark);
        EXPECT_EQ(count_of(sent, push), own_stop ? 1u : 0u) << "pushes";
        EXPECT_EQ(count_of(sent, smcup), own_stop ? 1u : 0u) << "the editor's screen entered";
        EXPECT_NE(sent.find(pty_capability("smkx")), std::string::npos) << "keypad mode";
        EXPECT_NE(sent.find(paste_on), std::string::npos) << "bracketed paste";
        termios now;
        ASSERT_EQ(tcgetattr(s->master, &now), 0);
        EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG), 0u) << "not raw";
        EXPECT_EQ(flags_on(s, 1), 1u) << "the protocol's flags on the editor's screen";
        own_stop = false;
    }
    // The protocol is on: Alt+q does nothing.
    // Appended in steps: g++ 12 at -O3 warns of an overlap in "i" + bytes that cannot be.
    std::string keys = "i";
    keys += pty_kitty_key_bytes("alt+q");
    keys += 'x';
    pty_send_bytes(s, keys);
    EXPECT_TRUE(shows(s, {gutter_row(1, "xhello")})) << pty_dump(s);
    quit(s);
    EXPECT_EQ(pty_wait_exit(s).status, 0);
    EXPECT_EQ(count_of(s->raw, push), count_of(s->raw, pop));
    EXPECT_EQ(count_of(s->raw, smcup), count_of(s->raw, rmcup));
    EXPECT_EQ(flags_on(s, 1), 0u) << "the keyboard protocol left on the editor's screen";
    EXPECT_EQ(flags_on(s, 0), 0u);
}

const SignalRun signal_runs[] = {
    {"TstpCont", {SIGTSTP, SIGCONT}},
    {"StopCont", {SIGSTOP, SIGCONT}},
    {"ContAlone", {SIGCONT}},
    {"ContThreeTimes", {SIGCONT, SIGCONT, SIGCONT}},
    {"StopContTstpCont", {SIGSTOP, SIGCONT, SIGTSTP, SIGCONT}},
};

INSTANTIATE_TEST_SUITE_P(Signals, TakenBackAfterSignals, testing::ValuesIn(signal_runs),
                         [](const auto &info) { return std::string(info.param.name); });

// What the terminal reports of bracketed paste at start (nothing, as tmux; or a mode report's
// value), under a description with its own switch (xterm-256color's BE and BD, the same bytes
// as xterm's) and without (xterm-color): nib asks before it switches the mode on, and at the
// way out leaves it as reported, turned off where it was not reported on.
struct PasteReport {
    const char *name;
    const char *term;
    int report; // -1: none
};

class PasteModeAtTheWayOut : public Answers, public testing::WithParamInterface<PasteReport> {};

TEST_P(PasteModeAtTheWayOut, GoesBackToWhatTheTerminalReported) {
    const PasteReport &c = GetParam();
    bool was_on = c.report == 1 || c.report == 3;
    PtyOptions options;
    options.env = {std::string("TERM=") + c.term};
    options.paste_mode_report = c.report;
    PtyAnswers answers = c.report < 0 ? PtyAnswers::attributes_only : PtyAnswers::xterm;
    ASSERT_NO_FATAL_FAILURE(start("hello\n", answers, options));
    ASSERT_TRUE(
        pty_wait_until(&session, [](const PtySession *t) { return t->questions_seen == 3; }));
    ASSERT_TRUE(
        pty_wait_until(&session, [](const PtySession *t) { return t->due_writes.empty(); }));
    pty_wait_quiet(&session, 200);
    const std::string &raw = session.raw;
    size_t asked = raw.find(questions);
    ASSERT_NE(asked, std::string::npos);
    EXPECT_NE(raw.find(paste_on, asked), std::string::npos) << "bracketed paste not turned on";
    EXPECT_EQ(raw.find(paste_on), raw.find(paste_on, asked)) << "switched on before asking";
    size_t mark = raw.size();
    expect_clean_quit(&session);
    EXPECT_EQ(raw.find(paste_off, mark) != std::string::npos, !was_on) << raw.substr(mark);
    EXPECT_EQ(count_of(raw, paste_off), was_on ? 0u : 1u);
    EXPECT_EQ(session.paste_mode_on, was_on);
}

const PasteReport paste_reports[] = {
    {"DescribedNone", "xterm-256color", -1},
    {"DescribedSet", "xterm-256color", 1},
    {"DescribedReset", "xterm-256color", 2},
    {"DescribedPermanentlySet", "xterm-256color", 3},
    {"DescribedPermanentlyReset", "xterm-256color", 4},
    {"XtermsNone", "xterm-color", -1},
    {"XtermsSet", "xterm-color", 1},
    {"XtermsReset", "xterm-color", 2},
    {"XtermsPermanentlySet", "xterm-color", 3},
    {"XtermsPermanentlyReset", "xterm-color", 4},
};

INSTANTIATE_TEST_SUITE_P(Terminals, PasteModeAtTheWayOut, testing::ValuesIn(paste_reports),
                         [](const auto &info) { return std::string(info.param.name); });

// The modes nib turns on go off in the reverse order they went on, on every way out: under
// kitty, bracketed paste (switched on at start) and the keyboard protocol (pushed once kitty's
// answer came).
struct ModesWayOut {
    const char *name;
    const char *term;
    bool by_signal;
};

class ModesOff : public Answers, public testing::WithParamInterface<ModesWayOut> {};

TEST_P(ModesOff, InTheReverseOrderTheyWentOn) {
    const ModesWayOut &c = GetParam();
    PtyOptions options;
    options.env = {std::string("TERM=") + c.term};
    ASSERT_NO_FATAL_FAILURE(start("hello\n", PtyAnswers::kitty, options));
    ASSERT_TRUE(pty_wait_until(&session, [](const PtySession *t) { return flags_on(t, 1) == 1; }))
        << "the protocol was not pushed";
    const std::string &raw = session.raw;
    size_t paste_at = raw.find(paste_on);
    size_t push_at = raw.find(push);
    ASSERT_NE(paste_at, std::string::npos);
    ASSERT_NE(push_at, std::string::npos);
    size_t mark = raw.size();
    if (c.by_signal)
        pty_signal(&session, SIGTERM);
    else
        quit(&session);
    PtyExit e = pty_wait_exit(&session);
    EXPECT_EQ(e.signal, c.by_signal ? SIGTERM : 0);
    size_t paste_off_at = raw.find(paste_off, mark);
    size_t pop_at = raw.find(pop, mark);
    ASSERT_NE(paste_off_at, std::string::npos);
    ASSERT_NE(pop_at, std::string::npos);
    EXPECT_EQ(paste_at < push_at, pop_at < paste_off_at)
        << "on: " << (paste_at < push_at ? "paste, protocol" : "protocol, paste")
        << "; off: " << (pop_at < paste_off_at ? "protocol, paste" : "paste, protocol");
}

const ModesWayOut modes_ways_out[] = {
    {"XtermsSwitchQuit", "xterm-kitty", false},
    {"XtermsSwitchTerminated", "xterm-kitty", true},
    {"DescribedSwitchQuit", "xterm-256color", false},
};

INSTANTIATE_TEST_SUITE_P(Ways, ModesOff, testing::ValuesIn(modes_ways_out),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// nib started under the scripted terminal named, with i typed just as its answers come, cut
// before each of `cuts` by `gap_ms`; back once they have all come and the output is quiet.
void start_with_cut_answers(Answers *test, PtyAnswers answers, PtyOptions options,
                            const std::vector<size_t> &cuts, int gap_ms) {
    options.answers_cut_at = cuts;
    options.answers_gap_ms = gap_ms;
    options.keys_before_answers = "i";
    ASSERT_NO_FATAL_FAILURE(test->start("hello\n", answers, options));
    ASSERT_TRUE(pty_wait_until(&test->session, [](const PtySession *t) {
        return t->questions_seen == 3 && t->due_writes.empty();
    }));
    pty_wait_quiet(&test->session, 200);
}

// Answers cut after their first byte, two, three, or inside their parameters, by a gap within
// the wait for an answer's bytes, while nib is in insert mode (i typed just as they come):
// none of it is a key, so the mode, the text and what the answers turn on all survive.
struct AnswerCut {
    size_t at;
    int gap_ms;
};

class AnswersCut : public Answers, public testing::WithParamInterface<AnswerCut> {};

TEST_P(AnswersCut, TimedKeepTheModeTheTextAndTheProtocol) {
    const AnswerCut &c = GetParam();
    PtyOptions options;
    options.env = {"TERM=xterm-kitty"}; // no marks of its own: the answer turns them on
    ASSERT_NO_FATAL_FAILURE(
        start_with_cut_answers(this, PtyAnswers::kitty, options, {c.at}, c.gap_ms));
    PtySession *s = &session;
    pty_send_bytes(s, "x");
    EXPECT_TRUE(shows(s, {gutter_row(1, "xhello")})) << pty_dump(s);
    EXPECT_EQ(flags_on(s, 1), 1u) << "keyboard protocol";
    EXPECT_TRUE(s->paste_mode_on) << "bracketed paste";
    quit(s);
    EXPECT_EQ(pty_wait_exit(s).status, 0);
}

std::vector<AnswerCut> answer_cuts() {
    std::vector<AnswerCut> cuts;
    for (size_t at : {1, 2, 3, 5})
        for (int gap_ms : {10, 40, 300, 900})
            cuts.push_back({at, gap_ms});
    return cuts;
}

INSTANTIATE_TEST_SUITE_P(Pieces, AnswersCut, testing::ValuesIn(answer_cuts()),
                         [](const auto &info) {
                             return "After" + std::to_string(info.param.at) + "Gap" +
                                    std::to_string(info.param.gap_ms);
                         });

} // namespace

namespace {

// How long an answer's head waits: a second for each of its bytes, three for all of them. The
// device attributes (tmux's, ESC [ ? 1 ; 2 c) cut as each case says, i typed just before them:
// an answer taken leaves nib in insert mode; one given up is Escape and keys, which leave it.
struct AnswerWait {
    const char *name;
    std::vector<size_t> cuts;
    int gap_ms;
    bool taken;
};

class AnswerHeadWait : public Answers, public testing::WithParamInterface<AnswerWait> {};

TEST_P(AnswerHeadWait, TimedIsASecondForEachByteAndThreeForAll) {
    const AnswerWait &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        start_with_cut_answers(this, PtyAnswers::attributes_only, {}, c.cuts, c.gap_ms));
    PtySession *s = &session;
    pty_send_bytes(s, "ix");
    EXPECT_TRUE(shows(s, {c.taken ? gutter_row(1, "ixhello") : gutter_row(1, "xhello")}))
        << pty_dump(s);
    pty_send_keys(s, {"escape", "q"});
    EXPECT_EQ(pty_wait_exit(s).status, 0);
}

const AnswerWait answer_waits[] = {
    {"TwoGapsWithinASecond", {1, 2}, 900, true},
    {"OneGapPastASecond", {3}, 1100, false},
    {"FourGapsWithinASecondPastThreeInAll", {1, 2, 3, 4}, 900, false},
};

INSTANTIATE_TEST_SUITE_P(Gaps, AnswerHeadWait, testing::ValuesIn(answer_waits),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
