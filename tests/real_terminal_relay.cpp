// A relay a real-terminal test runs as the terminal's command (or a tmux pane's): it runs the
// command after `--` (nib, as a rule) on a pty of its own and copies bytes both ways, so that
// what the terminal sends can be cut or added to as a slow link or a broken terminal would,
// keys typed where no key events reach the terminal, and the terminal asked where its cursor
// stands after the program's text. Knows nothing of what the program should make of them.
//
//   real_terminal_relay [OPTIONS] -- PROGRAM ARGS...
//     --pid-file PATH    the program's process id, once it runs
//     --log PATH         every byte the program writes, as it writes it
//     --in-log PATH      every byte the program is given, as it is given it
//     --cut N:MS         of the terminal's first bytes (its answers, as a rule) N go on, then
//                        nothing for MS milliseconds, then the rest
//     --before-cut TEXT  sent to the program just before those first bytes (a key pressed
//                        before the answers came)
//     --on-usr1 TEXT     sent to the program when the relay gets SIGUSR1
//     --key TEXT         sent to the program once it waits for a key, has read all it was
//                        given and written nothing for 150 ms, and all it wrote has gone on;
//                        each --key a step of its own, in order
//     --cursor-reports PATH
//                        the terminal asked where its cursor stands (CSI 6 n) after each run
//                        of text the program writes, its answer kept from the program: lines
//                        "cursor OFFSET ROW COL" (OFFSET in what the program wrote, ROW and
//                        COL from 1, "none" where no answer came), "size OFFSET ROWS COLS"
//                        at the start and each change, "key OFFSET" where each --key went
// TEXT is escaped as the probe writes it: \e, \xNN, \\. The pid file holds the program's
// process id, then the relay's, on one line. The program's standard error stays
// the relay's; the inner pty has the terminal's size. The relay ends as the program ends, with
// its status (by the same signal, if a signal ended it).
// SPDX-License-Identifier: MIT
#include "probe_io.h"
#include "pty_harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int wake[2] = {-1, -1};
volatile sig_atomic_t usr1_count = 0;
volatile sig_atomic_t resized = 0;

void on_signal(int number) {
    if (number == SIGUSR1)
        usr1_count = usr1_count + 1;
    if (number == SIGWINCH)
        resized = 1;
    int saved = errno;
    char byte = 0;
    (void)!write(wake[1], &byte, 1);
    errno = saved;
}

long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

std::string unescaped(const char *text) {
    std::string out;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c != '\\' || c[1] == '\0') {
            out += *c;
        } else if (c[1] == 'e') {
            out += '\x1b';
            c++;
        } else if (c[1] == 'x' && c[2] != '\0' && c[3] != '\0') {
            char hex[3] = {c[2], c[3], '\0'};
            out += static_cast<char>(strtol(hex, nullptr, 16));
            c += 3;
        } else {
            out += c[1];
            c++;
        }
    }
    return out;
}

// What goes from the terminal to the program: the cut of its first bytes, then all as it comes.
struct Forward {
    int master = -1;
    FILE *log = nullptr; // of what the program is given
    std::string before_cut;
    long cut_after = -1; // bytes to let through before the pause; -1: no cut
    int pause_ms = 0;
    long long paused_until = -1; // while the pause runs
    bool cut_done = false;
    std::string held; // what came during the pause
};

void log_bytes(FILE *log, const std::string &bytes) {
    if (log == nullptr)
        return;
    fwrite(bytes.data(), 1, bytes.size(), log);
    fflush(log);
}

// Gives the program `bytes`.
void give(const Forward *f, const std::string &bytes) {
    write_all_to(f->master, bytes);
    log_bytes(f->log, bytes);
}

// Passes `bytes` from the terminal on to the program, as the cut says.
void forward(Forward *f, const std::string &bytes) {
    if (f->cut_after < 0 || f->cut_done) {
        give(f, bytes);
        return;
    }
    if (f->paused_until >= 0) {
        f->held += bytes;
        return;
    }
    if (!f->before_cut.empty()) {
        give(f, f->before_cut);
        f->before_cut.clear();
    }
    size_t now = bytes.size() < static_cast<size_t>(f->cut_after)
                     ? bytes.size()
                     : static_cast<size_t>(f->cut_after);
    give(f, bytes.substr(0, now));
    f->cut_after -= static_cast<long>(now);
    if (f->cut_after == 0) {
        f->paused_until = now_ms() + f->pause_ms;
        f->held = bytes.substr(now);
    }
}

// Ends the pause once it is over: what was held goes on.
void end_pause(Forward *f) {
    if (f->paused_until < 0 || now_ms() < f->paused_until)
        return;
    f->paused_until = -1;
    f->cut_done = true;
    give(f, f->held);
    f->held.clear();
}

// What goes from the program to the terminal, with the questions about the cursor put in.
// A question goes after a run of text: before the control byte or control sequence that ends
// it, or where the program falls quiet; never inside a control sequence or a UTF-8 sequence,
// and never between text and a repeat of its last character (CSI n b), which VTE and tmux
// forget at any control sequence. What follows a place a question may go waits in `out`
// until the next byte decides.
struct CursorAsk {
    FILE *report = nullptr; // null: nothing is asked
    long long offset = 0;   // bytes of the program's output so far
    enum class Parse { text, escape, control, string, string_escape } parse = Parse::text;
    std::string sequence;    // the control sequence being read, from its Escape
    int utf8_left = 0;       // continuation bytes still to come
    bool after_text = false; // what came last ends a character of text
    bool may_ask = false;    // a question may go at ask_at, asked at ask_offset
    size_t ask_at = 0;
    long long ask_offset = 0;
    std::string out; // for the terminal, not written yet
    long long last_output_ms = 0;
    // The questions waiting for answers, oldest first: the offset of the relay's, -1 for the
    // program's own (whose answer goes on to it).
    std::deque<long long> asked;
    std::string from_terminal; // the start of what may be an answer, until it is whole
    long long last_input_ms = 0;
};

const char *const cursor_question = "\x1b[6n";

// Puts the question in where it may go.
void ask(CursorAsk *c) {
    c->out.insert(c->ask_at, cursor_question);
    c->asked.push_back(c->ask_offset);
    c->may_ask = false;
    c->after_text = false;
}

// A run of text may end here: a question may go here, unless it is inside a character.
void end_text(CursorAsk *c) {
    if (c->report != nullptr && c->after_text && !c->may_ask) {
        c->may_ask = true;
        c->ask_at = c->out.size();
        c->ask_offset = c->offset;
    }
}

// A control sequence has ended: the question waiting goes before it, unless it repeats the
// text before it.
void end_sequence(CursorAsk *c, bool repeat) {
    c->parse = CursorAsk::Parse::text;
    if (repeat) {
        c->may_ask = false;
        return;
    }
    if (c->may_ask)
        ask(c);
    c->after_text = false;
}

// An Escape starts a control sequence.
void start_sequence(CursorAsk *c) {
    c->parse = CursorAsk::Parse::escape;
    c->sequence.assign(1, '\x1b');
}

// Takes the program's next byte, at c->offset.
void take_output_byte(CursorAsk *c, unsigned char b) {
    using Parse = CursorAsk::Parse;
    bool control = b == 0x1b || b < 0x20 || b == 0x7f;
    if (c->parse == Parse::text && control)
        end_text(c); // the question goes before it
    c->out += static_cast<char>(b);
    if (c->parse == Parse::text) {
        if (control) {
            c->utf8_left = 0;
            if (b == 0x1b)
                start_sequence(c);
            else
                end_sequence(c, false);
            return;
        }
        c->may_ask = false; // the text goes on
        if (b < 0x80) {
            c->utf8_left = 0;
            c->after_text = true;
        } else if (b >= 0xC0) {
            c->utf8_left = b >= 0xF0 ? 3 : (b >= 0xE0 ? 2 : 1);
            c->after_text = false;
        } else if (c->utf8_left > 0 && --c->utf8_left == 0) {
            c->after_text = true;
        }
        return;
    }
    if (b == 0x1b && c->parse != Parse::string) {
        // A new sequence cuts the one being read short.
        end_sequence(c, false);
        start_sequence(c);
        return;
    }
    c->sequence += static_cast<char>(b);
    switch (c->parse) {
    case Parse::escape:
        if (c->sequence.size() == 2 && b == '[')
            c->parse = Parse::control;
        else if (c->sequence.size() == 2 && strchr("]PX^_", b) != nullptr)
            c->parse = Parse::string;
        else if (b >= 0x30 && b <= 0x7e)
            end_sequence(c, false);
        return;
    case Parse::control:
        if (b >= 0x40 && b <= 0x7e) {
            std::string parameters = c->sequence.substr(2, c->sequence.size() - 3);
            bool digits = parameters.find_first_not_of("0123456789") == std::string::npos;
            end_sequence(c, b == 'b' && digits);
            if (b == 'n' && parameters == "6")
                c->asked.push_back(-1); // the program's own question
        }
        return;
    case Parse::string:
        if (b == 0x07)
            end_sequence(c, false);
        else if (b == 0x1b)
            c->parse = Parse::string_escape;
        return;
    case Parse::string_escape:
        if (b == '\\')
            end_sequence(c, false);
        else
            c->parse = Parse::string;
        return;
    case Parse::text:
        return;
    }
}

// Writes to the terminal what no question can go before any more.
void write_decided(CursorAsk *c) {
    size_t decided = c->may_ask ? c->ask_at : c->out.size();
    write_all_to(STDOUT_FILENO, c->out.substr(0, decided));
    c->out.erase(0, decided);
    c->ask_at -= decided;
}

// Copies a piece of the program's output to the terminal and the log.
void copy_output(CursorAsk *c, FILE *log, const std::string &bytes) {
    log_bytes(log, bytes);
    for (char b : bytes) {
        take_output_byte(c, static_cast<unsigned char>(b));
        c->offset++;
    }
    end_text(c);
    write_decided(c);
    c->last_output_ms = now_ms();
}

// Once the program has been quiet a while, the question waiting goes.
void ask_when_quiet(CursorAsk *c) {
    if (c->may_ask && now_ms() - c->last_output_ms >= 30) {
        ask(c);
        write_decided(c);
    }
}

// The length of the cursor report (CSI row ; col R) at bytes[at], its numbers into *row and
// *col; 0 where none is, -1 where the bytes end inside what may still become one.
int cursor_report_at(const std::string &bytes, size_t at, int *row, int *col) {
    int numbers[2] = {0, 0};
    int which = 0, digits = 0;
    for (size_t i = at; i < bytes.size(); i++) {
        char b = bytes[i];
        size_t place = i - at;
        if (place == 0 ? b != '\x1b' : place == 1 && b != '[')
            return 0;
        if (place < 2)
            continue;
        if (b >= '0' && b <= '9' && digits < 6) {
            numbers[which] = numbers[which] * 10 + (b - '0');
            digits++;
        } else if (b == ';' && which == 0 && digits > 0) {
            which = 1;
            digits = 0;
        } else if (b == 'R' && which == 1 && digits > 0) {
            *row = numbers[0];
            *col = numbers[1];
            return static_cast<int>(place + 1);
        } else {
            return 0;
        }
    }
    return -1;
}

// Takes the answers to the relay's questions out of what the terminal sends; returns the rest.
std::string without_answers(CursorAsk *c, const std::string &bytes) {
    std::string all = c->from_terminal + bytes, rest;
    c->from_terminal.clear();
    c->last_input_ms = now_ms();
    for (size_t i = 0; i < all.size(); i++) {
        int row = 0, col = 0;
        int length = c->asked.empty() ? 0 : cursor_report_at(all, i, &row, &col);
        if (length < 0) {
            c->from_terminal = all.substr(i);
            break;
        }
        if (length > 0 && c->asked.front() >= 0) {
            fprintf(c->report, "cursor %lld %d %d\n", c->asked.front(), row, col);
            c->asked.pop_front();
            i += static_cast<size_t>(length) - 1;
            continue;
        }
        if (length > 0)
            c->asked.pop_front(); // the program's own answer goes on
        rest += all[i];
    }
    return rest;
}

// What the terminal sent that only looked like the start of an answer goes on once it has
// been quiet a while.
std::string held_input_when_quiet(CursorAsk *c) {
    if (c->from_terminal.empty() || now_ms() - c->last_input_ms < 30)
        return "";
    std::string held = c->from_terminal;
    c->from_terminal.clear();
    return held;
}

// The keys sent as steps, each once the program has dealt with the one before.
struct KeySteps {
    std::vector<std::string> steps;
    size_t next = 0;
    long long last_ms = 0;
    int slave = -1;     // the program's side of the pty, to see that it has read all it was given
    int waits_seen = 0; // checks in a row that found the program waiting for a key
};

// Whether the program has read all it was given, written all it will write for it (nothing
// for 150 ms, and 150 ms after the step before at the earliest) and waits for a key, at three
// checks in a row: a read caught on its way is no wait.
bool ready_for_key(KeySteps *k, const CursorAsk *c, int master, pid_t program) {
    long long now = now_ms();
    if (k->next >= k->steps.size() || now - k->last_ms < 150 || c->offset == 0 ||
        now - c->last_output_ms < 150 || !c->out.empty() || c->may_ask ||
        !c->from_terminal.empty()) {
        k->waits_seen = 0;
        return false;
    }
    int unread = 0;
    pollfd p{master, POLLIN, 0};
    bool waiting = poll(&p, 1, 0) == 0 && ioctl(k->slave, FIONREAD, &unread) == 0 && unread == 0 &&
                   pty_waiting_for_key(program);
    k->waits_seen = waiting ? k->waits_seen + 1 : 0;
    return k->waits_seen >= 3;
}

void copy_size(int master, const CursorAsk *c) {
    winsize size{};
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0)
        return;
    ioctl(master, TIOCSWINSZ, &size);
    if (c->report != nullptr)
        fprintf(c->report, "size %lld %d %d\n", c->offset, size.ws_row, size.ws_col);
}

int usage() {
    fprintf(stderr, "usage: real_terminal_relay [--pid-file PATH] [--log PATH] [--in-log PATH] "
                    "[--cut N:MS] "
                    "[--before-cut TEXT] [--on-usr1 TEXT] [--key TEXT]... [--cursor-reports PATH] "
                    "-- PROGRAM ARGS...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string pid_file, log_file, in_log_file, on_usr1, reports_file;
    Forward f;
    KeySteps keys;
    int at = 1;
    for (; at < argc && strcmp(argv[at], "--") != 0; at += 2) {
        if (at + 1 >= argc)
            return usage();
        std::string option = argv[at];
        const char *value = argv[at + 1];
        if (option == "--pid-file") {
            pid_file = value;
        } else if (option == "--log") {
            log_file = value;
        } else if (option == "--in-log") {
            in_log_file = value;
        } else if (option == "--cut") {
            if (sscanf(value, "%ld:%d", &f.cut_after, &f.pause_ms) != 2 || f.cut_after < 1)
                return usage();
        } else if (option == "--before-cut") {
            f.before_cut = unescaped(value);
        } else if (option == "--on-usr1") {
            on_usr1 = unescaped(value);
        } else if (option == "--key") {
            keys.steps.push_back(unescaped(value));
        } else if (option == "--cursor-reports") {
            reports_file = value;
        } else {
            return usage();
        }
    }
    if (at + 1 >= argc)
        return usage();
    char **command = argv + at + 1;

    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGUSR1, SIGWINCH, SIGCHLD})
        sigaction(number, &action, nullptr);

    termios saved{};
    bool have_terminal = make_raw(&saved);
    winsize size{};
    bool sized = ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, sized ? &size : nullptr) != 0) {
        perror("real_terminal_relay: openpty");
        return 1;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    pid_t child = fork();
    if (child < 0) {
        perror("real_terminal_relay: fork");
        return 1;
    }
    if (child == 0) {
        // The pty is the program's controlling terminal, its standard input and output; its
        // standard error stays the relay's.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        if (slave > STDERR_FILENO)
            close(slave);
        execvp(command[0], command);
        fprintf(stderr, "real_terminal_relay: cannot run %s: %s\n", command[0], strerror(errno));
        _exit(127);
    }
    // Kept open where keys are sent, to see what the program has not read yet.
    if (keys.steps.empty())
        close(slave);
    else
        keys.slave = slave;
    if (!pid_file.empty())
        write_whole_file(pid_file, std::to_string(child) + " " + std::to_string(getpid()) + "\n");
    FILE *log = log_file.empty() ? nullptr : fopen(log_file.c_str(), "wb");
    f.master = master;
    f.log = in_log_file.empty() ? nullptr : fopen(in_log_file.c_str(), "wb");
    CursorAsk c;
    if (!reports_file.empty() && (c.report = fopen(reports_file.c_str(), "w")) == nullptr) {
        perror("real_terminal_relay: the cursor reports");
        return 1;
    }
    if (c.report != nullptr && sized)
        fprintf(c.report, "size 0 %d %d\n", size.ws_row, size.ws_col);

    int status = 0;
    bool ended = false;
    int usr1_done = 0;
    while (!ended) {
        int timeout = -1;
        if (f.paused_until >= 0) {
            long long left = f.paused_until - now_ms();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        // Short waits while a question, held input or a key waits for quiet.
        if (c.may_ask || !c.from_terminal.empty() || keys.next < keys.steps.size())
            timeout = timeout < 0 || timeout > 10 ? 10 : timeout;
        pollfd waits[3] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
        int ready = poll(waits, 3, timeout);
        end_pause(&f);
        if (ready < 0 && errno != EINTR)
            break;
        char buffer[65536];
        if (waits[2].revents != 0)
            while (read(wake[0], buffer, sizeof buffer) > 0) {
            }
        while (usr1_done < usr1_count) {
            usr1_done++;
            give(&f, on_usr1);
        }
        if (resized) {
            resized = 0;
            copy_size(master, &c);
        }
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                copy_output(&c, log, std::string(buffer, static_cast<size_t>(n)));
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                waits[0].fd = -1; // the pty's last user closed it (EIO): the program has gone
            }
        }
        if ((waits[1].revents & POLLIN) != 0) {
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0)
                forward(&f, without_answers(&c, std::string(buffer, static_cast<size_t>(n))));
        }
        ask_when_quiet(&c);
        std::string held = held_input_when_quiet(&c);
        if (!held.empty())
            forward(&f, held);
        if (ready_for_key(&keys, &c, master, child)) {
            if (c.report != nullptr)
                fprintf(c.report, "key %lld\n", c.offset);
            give(&f, keys.steps[keys.next++]);
            keys.last_ms = now_ms();
            keys.waits_seen = 0;
        }
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    // What the program wrote before it ended goes on too.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        char buffer[65536];
        ssize_t n = poll(&p, 1, 50) > 0 ? read(master, buffer, sizeof buffer) : 0;
        if (n <= 0)
            break;
        copy_output(&c, log, std::string(buffer, static_cast<size_t>(n)));
    }
    if (c.may_ask)
        ask(&c);
    write_all_to(STDOUT_FILENO, c.out);
    // The answers still to come, for a while: VTE answers slowly under load.
    long long give_up = now_ms() + 10000;
    while (c.report != nullptr && !c.asked.empty() && now_ms() < give_up) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        char buffer[4096];
        ssize_t n = poll(&p, 1, 100) > 0 ? read(STDIN_FILENO, buffer, sizeof buffer) : 0;
        if (n > 0)
            without_answers(&c, std::string(buffer, static_cast<size_t>(n)));
        else if (n < 0 && errno != EINTR)
            break;
    }
    for (long long asked : c.asked)
        if (asked >= 0)
            fprintf(c.report, "cursor %lld none none\n", asked);
    if (c.report != nullptr)
        fclose(c.report);
    if (keys.slave >= 0)
        close(keys.slave);
    for (FILE *file : {log, f.log})
        if (file != nullptr)
            fclose(file);
    if (have_terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
