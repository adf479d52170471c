// Terminal ownership and the window's size. The signal handlers use only async-signal-safe
// calls: they write the precomputed sequences that leave the editor's screen, restore the saved
// terminal settings, and then re-raise the signal with its default action; the resize handler
// only notes the signal.
// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <initializer_list>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Sequence {
    char bytes[512];
    size_t length;
};

// The terminal's settings live on standard output, which is always the terminal; standard
// input may be a pipe of keys.
constexpr int terminal_fd = STDOUT_FILENO;

termios original_mode;
termios program_mode;
volatile sig_atomic_t have_original = 0;
volatile sig_atomic_t have_program = 0;
volatile sig_atomic_t resumed = 0;
volatile sig_atomic_t resize_signalled = 0;
// Written by the resize and continue handlers, so that a wait for keys that began just before
// the signal still ends at once: the key reader waits on it beside standard input.
int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t resized_while_stopped = 0;
Sequence leave_screen; // attributes off, cursor shown, keypad off, normal screen back, no pastes
Sequence enter_screen; // editor's screen, keypad and bracketed-paste mode again, after a stop
Sequence paste_on;     // bracketed paste, where the terminal has it; empty elsewhere
Sequence paste_off;
bool pastes_marked = false;
Sequence *building = nullptr;

// Every signal whose default action ends the process, but those a program cannot catch
// (SIGKILL) and SIGPIPE, which is ignored. The real-time signals are added when installing.
const int ending_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,  SIGUSR1, SIGUSR2,
                              SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,  SIGXFSZ, SIGPOLL,
                              SIGSYS,  SIGTRAP,   SIGPWR,  SIGSTKFLT};
// A crash still leaves a usable shell.
const int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

int append_to_building(int c) {
    if (building->length < sizeof building->bytes)
        building->bytes[building->length++] = static_cast<char>(c);
    return c;
}

// A string capability the description names with a value that is not empty.
bool has_capability(const char *name) {
    char *value = tigetstr(name);
    return value != nullptr && value != reinterpret_cast<char *>(-1) && value[0] != '\0';
}

void append_capability(Sequence *sequence, const char *name) {
    if (!has_capability(name))
        return;
    char *value = tigetstr(name);
    building = sequence;
    tputs(value, 1, append_to_building);
    building = nullptr;
}

void write_sequence(const Sequence *sequence) {
    size_t done = 0;
    while (done < sequence->length) {
        ssize_t n = write(STDOUT_FILENO, sequence->bytes + done, sequence->length - done);
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
}

void restore_outside_mode() {
    write_sequence(&leave_screen);
    if (have_original)
        tcsetattr(terminal_fd, TCSADRAIN, &original_mode);
}

void wake_key_reader() {
    if (wake_pipe[1] >= 0) {
        char byte = 0;
        ssize_t ignored = write(wake_pipe[1], &byte, 1); // a full pipe already wakes it
        (void)ignored;
    }
}

void set_handler(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// A signal that ends the process: the terminal comes back, then the signal takes its default
// course, so the exit status tells which signal it was.
void on_ending_signal(int signal_number) {
    restore_outside_mode();
    raise(signal_number); // the handler was reset to the default on entry
}

void on_stop_signal(int) {
    int saved_errno = errno;
    restore_outside_mode();
    set_handler(SIGTSTP, SIG_DFL, 0);
    raise(SIGTSTP); // stops here until continued
    set_handler(SIGTSTP, on_stop_signal, SA_NODEFER);
    if (have_program)
        tcsetattr(terminal_fd, TCSADRAIN, &program_mode);
    write_sequence(&enter_screen);
    resumed = 1;
    wake_key_reader();
    errno = saved_errno;
}

void on_continue_signal(int) {
    int saved_errno = errno;
    if (have_program)
        tcsetattr(terminal_fd, TCSADRAIN, &program_mode);
    resumed = 1;
    wake_key_reader();
    errno = saved_errno;
}

// The key reader takes the new size, before the keys that come after the signal.
void on_resize_signal(int) {
    int saved_errno = errno;
    resize_signalled = 1;
    wake_key_reader();
    errno = saved_errno;
}

// Takes the window's size from the terminal; true when it differs from the screen's.
bool take_window_size() {
    winsize size;
    if (ioctl(terminal_fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0 ||
        !is_term_resized(size.ws_row, size.ws_col))
        return false;
    resizeterm(size.ws_row, size.ws_col);
    return true;
}

void install_handlers() {
    for (int signal_number : ending_signals)
        set_handler(signal_number, on_ending_signal, SA_RESETHAND | SA_NODEFER);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++)
        set_handler(signal_number, on_ending_signal, SA_RESETHAND | SA_NODEFER);
#ifndef NIB_SANITIZER_HANDLES_FAULTS
    for (int signal_number : fault_signals)
        set_handler(signal_number, on_ending_signal, SA_RESETHAND | SA_NODEFER);
#else
    (void)fault_signals;
#endif
    set_handler(SIGTSTP, on_stop_signal, SA_NODEFER);
    set_handler(SIGCONT, on_continue_signal, 0);
    // Installed before the terminal library starts, which then leaves the signal alone.
    set_handler(SIGWINCH, on_resize_signal, 0);
}

// Loads the description of the terminal TERM names and checks that the editor can drive it.
// Writes nothing to the terminal.
const char *check_terminal() {
    const char *name = getenv("TERM");
    if (name == nullptr)
        return "TERM is not set";
    if (name[0] == '\0')
        return "TERM is empty";
    int error = 0;
    if (setupterm(name, terminal_fd, &error) != OK) {
        if (error < 0)
            return "no terminal description database was found";
        return error == 0 ? "unknown terminal type" : "it is a hard-copy terminal";
    }
    const char *problem = nullptr;
    if (!has_capability("cup"))
        problem = "it cannot move the cursor";
    else if (!has_capability("clear"))
        problem = "it cannot clear the screen";
    del_curterm(cur_term);
    return problem;
}

} // namespace

void ignore_broken_pipes() {
    set_handler(SIGPIPE, SIG_IGN, 0);
}

bool take_terminal(const char **problem) {
    *problem = check_terminal();
    if (*problem != nullptr)
        return false;
    if (tcgetattr(terminal_fd, &original_mode) == 0)
        have_original = 1;
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_pipe[0] = wake_pipe[1] = -1; // waits then end only when a signal cuts them short
    install_handlers();

    // The size comes from the terminal, never from stale LINES and COLUMNS in the environment.
    use_tioctl(TRUE);
    if (newterm(nullptr, stdout, stdin) == nullptr) {
        *problem = "the terminal library cannot set it up";
        return false;
    }
    raw();
    noecho();
    keypad(stdscr, TRUE);
    // Long enough for a key sequence to arrive whole, short enough that a lone Escape
    // feels immediate.
    if (getenv("ESCDELAY") == nullptr)
        set_escdelay(25);

    // Bracketed paste only where the description names all of it: the switches and both
    // markers (extended capabilities, which the terminal library reads by these names).
    pastes_marked = has_capability("BE") && has_capability("BD") && has_capability("PS") &&
                    has_capability("PE");
    for (const char *name : {"sgr0", "cnorm", "rmkx", "rmcup"})
        append_capability(&leave_screen, name);
    for (const char *name : {"smcup", "smkx"})
        append_capability(&enter_screen, name);
    // Some descriptions (tmux's own among them) do not name the keypad Enter key, whose
    // sequence in keypad-transmit mode is the same everywhere.
    if (!has_capability("kent"))
        define_key("\033OM", KEY_ENTER);
    if (pastes_marked) {
        append_capability(&leave_screen, "BD");
        append_capability(&enter_screen, "BE");
        append_capability(&paste_on, "BE");
        append_capability(&paste_off, "BD");
    }
    write_sequence(&paste_on);
    if (tcgetattr(terminal_fd, &program_mode) == 0)
        have_program = 1;
    return true;
}

void give_back_terminal() {
    write_sequence(&paste_off);
    endwin();
    have_program = 0;
}

bool terminal_marks_pastes() {
    return pastes_marked;
}

bool terminal_resumed() {
    if (!resumed)
        return false;
    resumed = 0;
    // The window may have been resized while stopped, and that SIGWINCH went to the shell.
    // Only a real change is reported as a resize, so that an unchanged view stays where it was.
    if (take_window_size())
        resized_while_stopped = 1;
    return true;
}

bool terminal_resized() {
    if (resize_signalled) {
        resize_signalled = 0;
        resized_while_stopped = 0;
        take_window_size();
        return true;
    }
    if (!resized_while_stopped)
        return false;
    resized_while_stopped = 0;
    return true;
}

int terminal_wake_fd() {
    return wake_pipe[0];
}

void terminal_clear_wake() {
    char bytes[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}
