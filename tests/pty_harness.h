// Drives the real nib binary in a pseudo-terminal and reads what it draws through libvterm, a
// real terminal emulator. Free of any test framework, so that tests and the benchmark driver
// share it; knows nothing of what nib should show.
//
// A run, in short:
//   PtyOptions options;               // window size, arguments, environment, working directory
//   options.args = {"open", path};
//   PtySession s;                     // stays in place: the emulator points back at it
//   pty_start(&s, options);
//   pty_wait_ready(&s, 5000);         // the editor has taken the terminal and gone quiet
//   pty_send_keys(&s, {"i", "x", "left", "escape", "q"});
//   PtyExit e = pty_wait_exit(&s, 5000);
//   pty_end(&s);                      // always: kills a child still running, frees everything
//
// Screen rows come back as UTF-8 strings, one cell per character, blank cells as spaces and
// trailing blanks trimmed. Positions are (row, column), both 0-based. Times are milliseconds;
// every wait has a deadline, so a hung child makes the caller fail instead of hanging.
// NIB_TEST_WRAPPER in the environment, when set, is a command (words split at spaces) that
// the program runs under, e.g. a memory checker.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

struct VTerm;
struct VTermScreen;

// How the terminal answers the questions nib asks (see the scripted terminal, at the end).
enum class PtyAnswers { emulator, kitty, xterm, attributes_only, none };

struct PtyTimedWrite {
    long long due_ms;
    std::string bytes;
};

struct PtyOptions {
    int rows = 24;
    int cols = 80;
    std::vector<std::string> args; // after the program name
    // "NAME=VALUE" sets, a bare "NAME" unsets. Applied after the defaults: TERM=xterm-256color,
    // the locale below, and LINES, COLUMNS and ESCDELAY unset.
    std::vector<std::string> env;
    // LANG's value, with LC_ALL and LC_CTYPE unset, so that no case depends on the machine's
    // locale: "C" for bytes past ASCII as stand-ins, "C.UTF-8" for UTF-8 text as glyphs.
    std::string locale = "C";
    std::string cwd;            // empty: the caller's
    std::string program;        // empty: the nib binary of the build
    bool stderr_on_pty = false; // otherwise standard error goes to PtySession::err
    // Standard input from a second pseudo-terminal that is not the controlling one, so that
    // pty_close_input makes reads fail without a hang-up signal.
    bool separate_input = false;
    std::string stdin_path;    // non-empty: standard input opened from this path instead
    bool stdin_closed = false; // standard input not open at all
    PtyAnswers answers = PtyAnswers::emulator;
    bool answers_held = false;  // answers kept back until pty_release_answers
    bool answers_split = false; // each answer in two writes, 100 ms apart
    // With kitty's or xterm's answers, the value reported for the paste mode (0 to 4, as a
    // mode report has them); -1: its state, set (1) or reset (2).
    int paste_mode_report = -1;
    // Each answer cut before each of these offsets (ascending) that falls inside it, the
    // pieces answers_gap_ms apart.
    std::vector<size_t> answers_cut_at;
    int answers_gap_ms = 100;
    // Typed just as the answers come: written in front of the first of them.
    std::string keys_before_answers;
    // The terminal's file left non-blocking (O_NONBLOCK), as a careless parent may leave it.
    bool output_nonblocking = false;
};

struct PtySession {
    pid_t pid = -1;
    int master = -1;       // the terminal's side: output arrives here, keys go here
    int input_master = -1; // with separate_input: where keys go instead
    int err_fd = -1;       // read end of the standard error pipe
    int rows = 0;
    int cols = 0;
    std::string term = "xterm-256color"; // the child's TERM, whose keys pty_send_key sends
    VTerm *vt = nullptr;
    VTermScreen *screen = nullptr;
    std::string raw;   // every byte the child wrote to the terminal, in order
    std::string err;   // everything it wrote to standard error
    std::string title; // the last window title the child set, if any
    int title_changes = 0;
    termios termios_before{};  // the terminal's settings as the child found them
    bool output_ended = false; // the child's side of the terminal is closed
    bool exited = false;
    int wait_status = 0; // from waitpid, once exited
    long max_rss_kb = 0; // the child's peak resident memory, once exited (wait4)
    long long last_output_ms = 0;
    // The scripted terminal's state.
    PtyAnswers answers = PtyAnswers::emulator;
    bool answers_held = false;
    bool answers_split = false;
    int paste_mode_report = -1;
    std::vector<size_t> answers_cut_at;
    int answers_gap_ms = 100;
    std::string keys_before_answers; // until the first answer is sent
    size_t scripted_up_to = 0;       // the raw output is read for questions up to here
    int questions_seen = 0;
    std::vector<std::string> held_answers;
    std::vector<PtyTimedWrite> due_writes;   // in order
    std::vector<unsigned> keyboard_flags[2]; // the protocol's stacks: main, alternate screen
    bool alternate_screen = false;
    bool paste_mode_on = false;
    // A repeat (CSI n b) being read, for the emulator's mend: the bytes since its Escape (0:
    // none), its count so far, and the column the cursor stood in before it.
    int repeat_bytes = 0;
    int repeat_count = 0;
    int repeat_from_col = 0;
};

struct PtyExit {
    bool exited = false; // false: the deadline passed and the child was killed
    int status = -1;     // exit status when it exited normally, else -1
    int signal = 0;      // the signal that ended it, else 0
};

struct PtyPos {
    int row;
    int col;
    bool operator==(const PtyPos &other) const = default;
};

// Prints as (row, col), as a test framework's failure shows it (GoogleTest finds it by name).
void PrintTo(const PtyPos &pos, std::ostream *os);

// True when NIB_TEST_WRAPPER is set: the program then runs under another (valgrind, say), which
// holds file descriptors and signals of its own.
bool pty_wrapped();

// The path of the program `name` in PATH's folders, as a shell finds it; "" when none has it.
std::string pty_find_program(const std::string &name);

// For a case about permissions, which root would pass by reading every file: when the tests
// run as root (as CI runs them), copies the program (the nib binary of the build when
// options->program is empty) and `files` (their modes kept) into a fresh folder of mode 0755,
// puts the copies in place of those paths among options->args, and makes the run the copy's,
// through setpriv, as the user nobody; under a wrapper (NIB_TEST_WRAPPER), which must write its
// log where root does, as root without the capabilities that read and search any file instead.
// The copies' paths go to *copies (the files themselves when not root), the folder, for the
// caller to remove, to *scratch ("" when not root). Empty when done; otherwise why it cannot
// be done here, and nothing is changed.
std::string pty_unprivileged(PtyOptions *options, const std::vector<std::string> &files,
                             std::vector<std::string> *copies, std::string *scratch);

// The words a run of `program` (the nib binary of the build when empty) with `args` executes:
// NIB_TEST_WRAPPER's words first, when it is set.
std::vector<std::string> pty_command(const std::string &program,
                                     const std::vector<std::string> &args);

// Sets the locale a program started from here on takes: LANG=`locale`, LC_ALL and LC_CTYPE
// unset. For a child between fork and exec (setenv is not async-signal-safe, so only where the
// parent has one thread).
void pty_set_locale(const std::string &locale);

// Milliseconds on a monotonic clock.
long long pty_now_ms();

// True while the process waits for a key with no deadline: blocked in read(2), or in poll(2)
// with no timeout (the Escape delay's wait for the rest of a sequence has one).
bool pty_waiting_for_key(pid_t pid);

// A code point as UTF-8.
std::string pty_utf8(uint32_t c);

// Starts the program. False when it could not be started (err says why). The session must not
// be copied or moved afterwards.
bool pty_start(PtySession *s, const PtyOptions &options);
// An emulator alone, with no program: fed by pty_take_output, with what a program wrote
// elsewhere (a log, replayed), and resized by pty_resize. Its answers are dropped.
void pty_start_emulator(PtySession *s, int rows, int cols);
// Kills the child if it still runs, reaps it, closes everything, frees the emulator.
void pty_end(PtySession *s);

// Reads what is available from the terminal and the error pipe, waiting up to `timeout_ms` for
// the first byte. True when anything arrived.
bool pty_pump(PtySession *s, int timeout_ms);
// Hands the emulator output read from the terminal by the caller (who timed its arrival
// without the emulator's work in between), as if it had been read here.
void pty_take_output(PtySession *s, const std::string &bytes);
// Waits until nothing has arrived for `quiet_ms` (counted from the call at the earliest), or
// until `deadline_ms` passes; false on the deadline.
bool pty_wait_quiet(PtySession *s, int quiet_ms = 100, int deadline_ms = 5000);
// Waits until `predicate(s)` holds, reading output meanwhile; false on the deadline.
bool pty_wait_until(PtySession *s, const std::function<bool(const PtySession *)> &predicate,
                    int deadline_ms = 5000);
// Waits until the raw output holds `bytes` (from the start of the run).
bool pty_wait_output(PtySession *s, const std::string &bytes, int deadline_ms = 5000);
// Waits until the child has switched the keypad to transmit mode (which the editor does once
// it has taken the terminal) and then for the clear of its first paint; false on the deadline.
bool pty_wait_first_paint(PtySession *s, int deadline_ms = 5000);
// Waits for the first paint as pty_wait_first_paint does, and then until the output is quiet.
// Under a wrapper (NIB_TEST_WRAPPER) the deadline is four times as long.
bool pty_wait_ready(PtySession *s, int deadline_ms = 5000);
// Waits for the child to end, reading its output meanwhile; kills it on the deadline (four
// times as long under a wrapper).
PtyExit pty_wait_exit(PtySession *s, int deadline_ms = 5000);

// The bytes the terminal sends for a key, by name: "up", "down", "left", "right", "home",
// "end", "ppage", "npage", "dc", "ic", "backspace", "kpenter", "f1" to "f12", "begin",
// "ctrl-home", "ctrl-end" from the terminfo entry of `term` in keypad-transmit mode; "escape",
// "enter" (carriage return), "tab", "space" as their bytes; "keypad_on" and "keypad_off" give what
// the program sends to switch the keypad's transmit mode; "^X" as control-X; anything else is sent
// as its own bytes. Empty for a name the terminal type does not define.
std::string pty_key_bytes(const std::string &name, const std::string &term = "xterm-256color");
// The names of the keys pty_key_bytes takes from the terminfo entry.
std::vector<std::string> pty_key_names();
// A string capability of the entry of `term` ("smkx", "rmcup"...); empty when it has none.
// Leaves the terminal library's current terminal as it was.
std::string pty_capability(const std::string &name, const std::string &term = "xterm-256color");
void pty_send_bytes(PtySession *s, const std::string &bytes);
// Writes `bytes` as fast as the terminal takes them, as a terminal does with pasted text, and
// reads the output meanwhile, so that a child that draws while it reads never stalls the
// writing. False when the deadline passes first.
bool pty_send_large(PtySession *s, const std::string &bytes, int deadline_ms = 60000);
// `text` between the paste markers of the xterm-256color entry (bracketed paste).
std::string pty_bracketed(const std::string &text);
void pty_send_key(PtySession *s, const std::string &name);
// Sends the keys in as few writes as it can, then waits for quiet. Only a lone Escape can run
// into the key after it, so each Escape is followed by a wait of 150 ms of quiet, well past the
// editor's escape delay (a user's longer ESCDELAY still joins them, as in a real terminal).
void pty_send_keys(PtySession *s, const std::vector<std::string> &names);

// Screen contents as the emulator holds them.
std::string pty_row(const PtySession *s, int row);
std::vector<std::string> pty_rows(const PtySession *s);
// The same row with 'r' for each reverse-video cell and ' ' for the others, trimmed.
std::string pty_row_reverse(const PtySession *s, int row);
PtyPos pty_cursor(const PtySession *s);
// The whole screen as text, one line per row, with the cursor, for failure messages.
std::string pty_dump(const PtySession *s);

// Changes the window size, as a terminal window does: the kernel signals the child.
void pty_resize(PtySession *s, int rows, int cols);
void pty_signal(PtySession *s, int signal_number);
// Closes the side keys go to: with separate_input the child's input fails; otherwise the
// terminal is hung up.
void pty_close_input(PtySession *s);
// Closes the reading end of the standard error pipe: the child's next write to it fails.
void pty_close_err(PtySession *s);
// The terminal's settings now (the terminal must still be open).
bool pty_termios(const PtySession *s, termios *out);
// True when two snapshots agree on every flag, control character and speed.
bool pty_termios_equal(const termios &a, const termios &b);

// The scripted terminal, for what no real terminal can be made to do on demand. With
// PtyOptions::answers other than emulator, the emulator's own answers are dropped, and the
// questions nib asks (CSI ? 2004 $ p, CSI ? u, CSI c) are answered as soon as they are seen in
// the output, as the terminal named answers them:
//   kitty:           CSI ? 2004 ; 2 $ y (1 while the mode is on, or paste_mode_report),
//                    CSI ? flags u (the flags it holds, see below),
//                    CSI ? 62 ; c;
//   xterm:           CSI ? 2004 ; 2 $ y, nothing to CSI ? u,
//                    CSI ? 64 ; 1 ; 2 ; 6 ; 9 ; 15 ; 16 ; 17 ; 18 ; 21 ; 22 ; 28 c;
//   attributes_only: CSI ? 1 ; 2 c only, as tmux does;
//   none:            nothing at all.
// answers_held keeps the answers back until pty_release_answers (after typing has begun, say);
// answers_split writes each answer in two pieces, its first four bytes (ESC [ ? and one more)
// and the rest 100 ms later: past the Escape delay, well within the wait for an answer;
// answers_cut_at and answers_gap_ms cut them where and as long as a test says.
// Under kitty the keyboard protocol's pushes (CSI > flags u) and pops (CSI < n u) in the
// output are kept on one stack per screen, as kitty keeps them.
int pty_questions_seen(const PtySession *s);
// Sends the answers kept back, as they were asked; with `text`, in the middle of a bracketed
// paste of it (its first half, the answers, the rest, each in a write of its own).
void pty_release_answers(PtySession *s);
void pty_release_answers_in_paste(PtySession *s, const std::string &text);
// The keyboard protocol's flags on the screen nib is on now, as the scripted kitty holds them.
unsigned pty_keyboard_flags(const PtySession *s);

// The bytes kitty sends for a key with the keyboard protocol's first flag on. A name is
// modifiers joined by '+' (shift, alt, ctrl, super, hyper, meta, capslock, numlock), then a
// key: a character, "space", "escape", "enter", "tab", "backspace", "up", "down", "left",
// "right", "home", "end", "ic", "dc", "ppage", "npage", "f1" to "f12", or a keypad key "kp0" to
// "kp9", "kpdecimal", "kpdivide", "kpmultiply", "kpsubtract", "kpadd", "kpenter", "kpequal",
// "kpseparator", "kpleft", "kpright", "kpup", "kpdown", "kpppage", "kpnpage", "kphome", "kpend",
// "kpic", "kpdc", "kpbegin". "ctrl+a" is CSI 97 ; 5 u, "escape" CSI 27 u, "enter" a carriage
// return, "A" and "shift+a" the text A. Empty for a name it does not know.
std::string pty_kitty_key_bytes(const std::string &name);

// The system call the child is blocked in (its number, as in <sys/syscall.h>), -1 while it
// runs, -2 when that cannot be read.
long pty_current_syscall(const PtySession *s);
// True while the child is blocked in a wait for a key with no deadline: read(2), or poll(2) or
// ppoll(2) without a timeout.
bool pty_in_key_wait(const PtySession *s);
// Waits until pty_in_key_wait holds, reading the child's output meanwhile; false on the
// deadline. Bytes sent after it are read from that wait, which is what timed cases need.
bool pty_wait_blocked(PtySession *s, int deadline_ms = 5000);
