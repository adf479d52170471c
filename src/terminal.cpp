// Terminal ownership and the window's size. The handlers of the signals that end the process
// use only async-signal-safe calls: they write the prebuilt bytes that turn the modes off (as
// the modes unit last gave them) and leave the editor's screen, restore the settings the
// terminals were found with, and then let the signal take its default course. The stop,
// continue and resize handlers only note the signal and wake the key wait; the key loop does
// the rest (carry_out_stop_and_continue, terminal_resized).
// SPDX-License-Identifier: MIT
#include "terminal.h"

#include "keys.h"
#include "render.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <fcntl.h>
#include <initializer_list>
#include <iterator>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A terminal the editor changes: its settings and file status flags as found, to be given
// back, and its settings while the editor runs.
struct Tty {
    int fd;
    bool used; // `found` holds what was found
    termios found;
    int found_flags;
    termios running;
};

// The terminal's settings live on standard output, which is always the terminal. Standard
// input may be a pipe of keys, or another terminal, which is then run in the same mode.
Tty output_tty = {STDOUT_FILENO, false, {}, 0, {}};
Tty keys_tty = {STDIN_FILENO, false, {}, 0, {}};

// The terminal library keeps sizes in signed 16-bit fields.
constexpr int largest_size = 32767;
// Long enough for a key sequence to arrive whole, short enough that a lone Escape feels
// immediate. ESCDELAY may set another, up to the longest.
constexpr int default_escape_delay_ms = 25;
constexpr int longest_escape_delay_ms = 10000;
// How long, in all, a signal that ends the editor waits for a terminal that does not take
// what it writes.
constexpr int64_t leave_wait_ms = 1000;

// Set while the terminal is the editor's: a signal that ends the process gives it back then.
volatile sig_atomic_t taken = 0;
volatile sig_atomic_t stop_asked = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resize_signalled = 0;
volatile sig_atomic_t error_line_open = 0;
bool stderr_is_terminal = false;
bool resized_while_stopped = false;
// Written by the stop, continue and resize handlers, so that a wait for keys that began just
// before the signal still ends at once: the key reader waits on it beside standard input.
int wake_pipe[2] = {-1, -1};

// Attributes off, cursor shown, keypad off, normal screen back; the editor's screen and keypad
// mode again, after a stop; the keypad mode alone, after a continue with the screen still the
// editor's.
PrebuiltBytes screen_leave;
PrebuiltBytes screen_enter;
PrebuiltBytes keypad_transmit;
// What turns the modes on, off and on again, as the modes unit last gave them.
PrebuiltBytes modes_on;
PrebuiltBytes modes_off;
PrebuiltBytes modes_again;
// The editor's screen and modes were left for a stop of nib's own: taking the terminal back
// enters them again (and pushes the keyboard protocol again). Otherwise they are still on,
// and a continue sends only what whoever ran meanwhile may have reset.
bool left_for_stop = false;
PrebuiltBytes *building = nullptr;

// Every signal whose default action ends the process, but those a program cannot catch
// (SIGKILL), and SIGPIPE and SIGXFSZ, which are ignored. The real-time signals are added
// where the list is used.
const int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                              SIGPOLL, SIGSYS,  SIGTRAP,   SIGPWR,  SIGSTKFLT};
// A crash still leaves a usable shell.
const int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Every signal nib handles: all of them are held back while any of their handlers runs, and
// while the terminal changes hands.
sigset_t handled;
// What take_terminal found for each signal it changed, put back by give_back_terminal.
struct sigaction found_actions[NSIG];
sigset_t changed;

int64_t now_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int append_to_building(int c) {
    char byte = static_cast<char>(c);
    append_prebuilt(building, &byte, 1);
    return c;
}

// A string capability the description names with a value that is not empty.
bool has_capability(const char *name) {
    char *value = tigetstr(name);
    return value != nullptr && value != reinterpret_cast<char *>(-1) && value[0] != '\0';
}

// Writes all of `bytes` to `fd`, waiting for it to take them: with a deadline (milliseconds
// on the monotonic clock; -1 for none) no longer than that, so that a terminal that stopped
// reading holds nothing up past it. Async-signal-safe.
void write_all(int fd, const char *bytes, size_t length, int64_t deadline) {
    int flags = fcntl(fd, F_GETFL);
    bool made_non_blocking = deadline >= 0 && flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (made_non_blocking)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        int64_t left = deadline < 0 ? -1 : deadline - now_ms();
        if (deadline >= 0 && left <= 0)
            break;
        pollfd ready = {fd, POLLOUT, 0};
        poll(&ready, 1, static_cast<int>(left));
    }
    if (made_non_blocking)
        fcntl(fd, F_SETFL, flags);
}

void write_prebuilt(const PrebuiltBytes *bytes, int64_t deadline) {
    write_all(output_tty.fd, bytes->bytes, bytes->length, deadline);
}

// The modes off, then the editor's screen left. Async-signal-safe.
void leave_screen(int64_t deadline) {
    write_prebuilt(&modes_off, deadline);
    write_prebuilt(&screen_leave, deadline);
}

// A terminal's settings and flags as found. The output terminal's settings change only once
// what was written before has gone out. Async-signal-safe.
void put_back(const Tty *tty) {
    if (!tty->used)
        return;
    tcsetattr(tty->fd, tty == &output_tty ? TCSADRAIN : TCSANOW, &tty->found);
    fcntl(tty->fd, F_SETFL, tty->found_flags);
}

// Writes to a terminal wait for it: a parent, or another process that shares its file, may
// have left it non-blocking.
void make_blocking(const Tty *tty) {
    int flags = fcntl(tty->fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0)
        fcntl(tty->fd, F_SETFL, flags & ~O_NONBLOCK);
}

// A terminal's settings for the editor's run, whatever was done to them meanwhile; blocking.
void put_running(const Tty *tty) {
    if (!tty->used)
        return;
    make_blocking(tty);
    tcsetattr(tty->fd, tty == &output_tty ? TCSADRAIN : TCSANOW, &tty->running);
}

void find(Tty *tty) {
    tty->used = tcgetattr(tty->fd, &tty->found) == 0;
    tty->found_flags = fcntl(tty->fd, F_GETFL);
    tty->running = tty->found;
}

// `flags` changed as the terminal library changed the output terminal's from `before` to
// `after`.
tcflag_t changed_alike(tcflag_t flags, tcflag_t before, tcflag_t after) {
    return (flags & ~(before & ~after)) | (after & ~before);
}

// The keys' terminal in the mode of the output terminal: its input and local modes changed
// alike, reads returning each byte as it comes.
void run_keyboard_alike() {
    if (!keys_tty.used)
        return;
    termios *mode = &keys_tty.running;
    mode->c_iflag =
        changed_alike(mode->c_iflag, output_tty.found.c_iflag, output_tty.running.c_iflag);
    mode->c_lflag =
        changed_alike(mode->c_lflag, output_tty.found.c_lflag, output_tty.running.c_lflag);
    mode->c_cc[VMIN] = output_tty.running.c_cc[VMIN];
    mode->c_cc[VTIME] = output_tty.running.c_cc[VTIME];
    put_running(&keys_tty);
}

void wake_key_reader() {
    if (wake_pipe[1] >= 0) {
        char byte = 0;
        ssize_t ignored = write(wake_pipe[1], &byte, 1); // a full pipe already wakes it
        (void)ignored;
    }
}

bool set_action(int signal_number, void (*handler)(int), int flags, struct sigaction *found) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    action.sa_mask = handled;
    return sigaction(signal_number, &action, found) == 0;
}

// A signal that ends the process: the terminal comes back, then the signal takes its default
// course, so the exit status tells which signal it was. The other signals nib handles are held
// back meanwhile, so that none of them touches the terminal again.
void on_ending_signal(int signal_number) {
    int64_t deadline = now_ms() + leave_wait_ms;
    if (taken) {
        leave_screen(deadline);
        put_back(&keys_tty);
        put_back(&output_tty);
    }
    if (error_line_open && stderr_is_terminal)
        write_all(STDERR_FILENO, "\n", 1, deadline);
    // The handler was reset to the default on entry: raised again and let through, the signal
    // ends the process.
    raise(signal_number);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

void note_and_wake(volatile sig_atomic_t *flag) {
    int saved_errno = errno;
    *flag = 1;
    wake_key_reader();
    errno = saved_errno;
}

void on_stop_signal(int) {
    note_and_wake(&stop_asked);
}

void on_continue_signal(int) {
    note_and_wake(&continued);
}

// The key reader takes the new size, before the keys that come after the signal.
void on_resize_signal(int) {
    note_and_wake(&resize_signalled);
}

// Calls `visit` with each signal nib handles, its handler and the handler's flags.
template <typename Visit> void each_handled_signal(Visit visit) {
    for (int signal_number : ending_signals)
        visit(signal_number, on_ending_signal, SA_RESETHAND);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++)
        visit(signal_number, on_ending_signal, SA_RESETHAND);
#ifndef NIB_SANITIZER_HANDLES_FAULTS
    for (int signal_number : fault_signals)
        visit(signal_number, on_ending_signal, SA_RESETHAND);
#else
    (void)fault_signals;
#endif
    // Only noted, for the key loop. Interrupted system calls go on, so that a write blocked on
    // a slow reader (the new-line trace) loses nothing to them.
    visit(SIGTSTP, on_stop_signal, SA_RESTART);
    visit(SIGCONT, on_continue_signal, SA_RESTART);
    visit(SIGWINCH, on_resize_signal, SA_RESTART);
}

// A signal found ignored stays ignored (nohup, `trap '' HUP`), as shells and the terminal
// library leave it: but the continue and the resize, which the editor needs, and the faults,
// which the kernel delivers whatever is set, so that a crash still gives the terminal back.
bool stays_ignored(int signal_number) {
    if (signal_number == SIGCONT || signal_number == SIGWINCH ||
        std::find(std::begin(fault_signals), std::end(fault_signals), signal_number) !=
            std::end(fault_signals))
        return false;
    struct sigaction found;
    return sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

// Installed before the terminal library starts, which then leaves the signals it would catch
// alone.
void install_handlers() {
    sigemptyset(&changed);
    each_handled_signal([](int signal_number, void (*handler)(int), int flags) {
        if (signal_number < NSIG && !stays_ignored(signal_number) &&
            set_action(signal_number, handler, flags, &found_actions[signal_number]))
            sigaddset(&changed, signal_number);
    });
}

void put_back_actions() {
    for (int signal_number = 1; signal_number < NSIG; signal_number++)
        if (sigismember(&changed, signal_number) == 1)
            sigaction(signal_number, &found_actions[signal_number], nullptr);
    sigemptyset(&changed);
}

// Gives the terminals back without the terminal library, with the signals nib handles held
// back: for a stop, and when the library could not be set up.
void put_back_terminals() {
    put_back(&keys_tty);
    put_back(&output_tty);
    taken = 0;
}

// Takes the window's size from the terminal, as much of it as the library holds; true when
// it differs from the screen's.
bool take_window_size() {
    winsize size;
    if (ioctl(output_tty.fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return false;
    int rows = std::min(static_cast<int>(size.ws_row), largest_size);
    int cols = std::min(static_cast<int>(size.ws_col), largest_size);
    if (!is_term_resized(rows, cols))
        return false;
    resizeterm(rows, cols);
    return true;
}

// Why the terminal library failed, when it is that it could not open its files.
const char *open_failure(int error) {
    return error == EMFILE || error == ENFILE ? strerror(error) : nullptr;
}

// The sequences the handlers and the stops write, from the description loaded.
void build_sequences() {
    for (const char *name : {"sgr0", "cnorm", "rmkx", "rmcup"})
        terminal_append_capability(&screen_leave, name);
    for (const char *name : {"smcup", "smkx"})
        terminal_append_capability(&screen_enter, name);
    terminal_append_capability(&keypad_transmit, "smkx");
}

// Loads the description of the terminal TERM names, checks that the editor can drive it and
// builds the sequences from it. Writes nothing to the terminal.
const char *check_terminal() {
    const char *name = getenv("TERM");
    if (name == nullptr)
        return "TERM is not set";
    if (name[0] == '\0')
        return "TERM is empty";
    int error = 0;
    errno = 0;
    if (setupterm(name, output_tty.fd, &error) != OK) {
        if (const char *failure = open_failure(errno))
            return failure;
        if (error < 0)
            return "no terminal description database was found";
        return error == 0 ? "no description of it here (install its terminfo, or try "
                            "TERM=xterm-256color)"
                          : "it is a hard-copy terminal";
    }
    const char *problem = nullptr;
    if (!has_capability("cup"))
        problem = "it cannot move the cursor";
    else if (!has_capability("clear"))
        problem = "it cannot clear the screen";
    else
        build_sequences();
    del_curterm(cur_term);
    return problem;
}

// The Escape delay: ESCDELAY when it is a plain decimal number of milliseconds up to the
// longest, else the default.
int escape_delay_ms() {
    const char *value = getenv("ESCDELAY");
    if (value == nullptr || value[0] == '\0')
        return default_escape_delay_ms;
    int delay = 0;
    for (const char *digit = value; *digit != '\0'; digit++) {
        if (*digit < '0' || *digit > '9')
            return default_escape_delay_ms;
        delay = delay * 10 + (*digit - '0');
        if (delay > longest_escape_delay_ms)
            return default_escape_delay_ms;
    }
    return delay;
}

// Standard input is a terminal: the one standard output is (`same`), or another one.
bool keys_from_terminal(bool same) {
    struct stat keys, shown;
    return isatty(keys_tty.fd) && isatty(output_tty.fd) && fstat(keys_tty.fd, &keys) == 0 &&
           fstat(output_tty.fd, &shown) == 0 && (keys.st_rdev == shown.st_rdev) == same;
}

// Gives the terminal back for a stop, stops the process by the signal's default action (so
// that a shell sees a stop by SIGTSTP) and returns once it is continued. The signals nib
// handles are held back meanwhile but the stop itself; those that came are handled after.
void stop_until_continued() {
    leave_screen(-1); // a signal that ends the editor meanwhile gives the terminal back itself
    left_for_stop = true;
    sigset_t previous, stop;
    sigprocmask(SIG_BLOCK, &handled, &previous);
    put_back_terminals();
    set_action(SIGTSTP, SIG_DFL, 0, nullptr);
    raise(SIGTSTP);
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr); // stopped here
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    set_action(SIGTSTP, on_stop_signal, SA_RESTART, nullptr);
    // Also when nothing stopped it: the kernel does not stop a process group with no shell
    // to continue it.
    continued = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Takes the terminal again after a stop, or after a continue from a stop nib did not see (or
// from none): safe to repeat. After its own stop, which left them, nib enters its screen and
// modes again; otherwise they are still on (the keyboard protocol's entry still on the
// terminal's stack, the title saved by the screen's switch still saved), and only what a
// continue can have lost is sent again: the raw mode, the keypad's mode, the modes' again.
void take_again() {
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled, &previous);
    put_running(&output_tty);
    put_running(&keys_tty);
    taken = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    write_prebuilt(left_for_stop ? &screen_enter : &keypad_transmit, -1);
    write_prebuilt(left_for_stop ? &modes_on : &modes_again, -1);
    left_for_stop = false;
    clearok(curscr, TRUE);
    // The window may have been resized while stopped, and that SIGWINCH went to the shell.
    // Only a real change is reported as a resize, so that an unchanged view stays where it was.
    if (take_window_size())
        resized_while_stopped = true;
}

} // namespace

void ignore_broken_pipes() {
    for (int signal_number : {SIGPIPE, SIGXFSZ})
        set_action(signal_number, SIG_IGN, 0, nullptr);
}

bool take_terminal(const char **problem) {
    sigemptyset(&handled);
    each_handled_signal(
        [](int signal_number, void (*)(int), int) { sigaddset(&handled, signal_number); });
    // Held back until the handlers are in place with everything they need.
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled, &previous);
    *problem = check_terminal();
    if (*problem == nullptr) {
        find(&output_tty);
        if (keys_from_terminal(false))
            find(&keys_tty);
        stderr_is_terminal = isatty(STDERR_FILENO);
        install_handlers();
        taken = 1;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (*problem != nullptr)
        return false;

    put_running(&output_tty); // only its flags: the settings are still as found
    // The size comes from the terminal, never from stale LINES and COLUMNS in the environment.
    use_tioctl(TRUE);
    // Standard output holds a whole redraw, which goes out when the frame is done: on a
    // terminal the C library would send it a line or a kilobyte at a time.
    static char output_buffer[1 << 16];
    setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    errno = 0;
    if (newterm(nullptr, stdout, stdin) == nullptr) {
        const char *failure = open_failure(errno);
        *problem = failure != nullptr ? failure : "the terminal library cannot set it up";
        sigprocmask(SIG_BLOCK, &handled, &previous);
        put_back_actions();
        put_back_terminals();
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    send_whole_updates(); // before raw mode, so that the terminal's mode is as it was found
    raw();
    noecho();
    keypad(stdscr, TRUE);
    set_escdelay(escape_delay_ms());
    const KeyBinder binder = {terminal_capability, key_defined, define_key};
    bind_keys(&key_table, &binder);
    if (tcgetattr(output_tty.fd, &output_tty.running) != 0)
        output_tty.running = output_tty.found;
    run_keyboard_alike();
    // Made once the library has opened what it needs: with few descriptors left, the editor
    // runs without it (a wait then ends only when a signal cuts it short).
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    return true;
}

void give_back_terminal() {
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled, &previous);
    put_back_actions(); // from here on no handler touches the terminal
    write_prebuilt(&modes_off, -1);
    endwin();
    put_back_terminals();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void terminal_set_modes(const PrebuiltBytes *on, const PrebuiltBytes *off,
                        const PrebuiltBytes *again) {
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled, &previous);
    modes_on = *on;
    modes_off = *off;
    modes_again = *again;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void terminal_write(const char *bytes, size_t length) {
    write_all(output_tty.fd, bytes, length, -1);
}

void append_prebuilt(PrebuiltBytes *to, const char *bytes, size_t length) {
    size_t room = sizeof to->bytes - to->length;
    size_t taken = length < room ? length : room;
    memcpy(to->bytes + to->length, bytes, taken);
    to->length += taken;
}

const char *terminal_capability(const char *name) {
    return has_capability(name) ? tigetstr(name) : nullptr;
}

void terminal_append_capability(PrebuiltBytes *bytes, const char *name) {
    if (!has_capability(name))
        return;
    char *value = tigetstr(name);
    building = bytes;
    tputs(value, 1, append_to_building);
    building = nullptr;
}

bool terminal_keys_from_screen() {
    return keys_from_terminal(true);
}

void terminal_note_error_line_open(bool open) {
    error_line_open = open ? 1 : 0;
}

void carry_out_stop_and_continue() {
    if (stop_asked) {
        stop_asked = 0;
        stop_until_continued();
    }
    if (continued) {
        continued = 0;
        take_again();
    }
}

bool terminal_resized() {
    if (resize_signalled) {
        resize_signalled = 0;
        resized_while_stopped = false;
        take_window_size();
        return true;
    }
    if (!resized_while_stopped)
        return false;
    resized_while_stopped = false;
    return true;
}

bool terminal_hung_up() {
    pollfd output = {output_tty.fd, 0, 0};
    return poll(&output, 1, 0) == 1 && (output.revents & (POLLHUP | POLLERR)) != 0;
}

void terminal_writes_wait() {
    if (output_tty.used)
        make_blocking(&output_tty);
}

int terminal_output_fd() {
    return output_tty.fd;
}

int terminal_wake_fd() {
    return wake_pipe[0];
}

void terminal_clear_wake() {
    char bytes[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}
