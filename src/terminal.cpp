// Terminal ownership. The signal handlers use only async-signal-safe calls: they write the
// precomputed sequences that leave the editor's screen, restore the saved terminal settings,
// and then re-raise the signal with its default action.
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <initializer_list>
#include <term.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Sequence {
    char bytes[512];
    size_t length;
};

termios original_mode;
termios program_mode;
volatile sig_atomic_t have_original = 0;
volatile sig_atomic_t have_program = 0;
volatile sig_atomic_t resumed = 0;
Sequence leave_screen; // attributes off, cursor shown, keypad off, normal screen back, no pastes
Sequence enter_screen; // editor's screen, keypad and bracketed-paste mode again, after a stop
Sequence paste_on;     // bracketed paste, where the terminal has it; empty elsewhere
Sequence paste_off;
bool pastes_marked = false;
Sequence *building = nullptr;

int append_to_building(int c) {
    if (building->length < sizeof building->bytes)
        building->bytes[building->length++] = static_cast<char>(c);
    return c;
}

bool has_capability(const char *name) {
    char *value = tigetstr(name);
    return value != nullptr && value != reinterpret_cast<char *>(-1);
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
        tcsetattr(STDIN_FILENO, TCSADRAIN, &original_mode);
}

void set_handler(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Termination from outside: the terminal comes back, then the signal takes its default
// course, so the exit status tells which signal it was.
void on_fatal_signal(int signal_number) {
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
        tcsetattr(STDIN_FILENO, TCSADRAIN, &program_mode);
    write_sequence(&enter_screen);
    resumed = 1;
    errno = saved_errno;
}

void on_continue_signal(int) {
    int saved_errno = errno;
    if (have_program)
        tcsetattr(STDIN_FILENO, TCSADRAIN, &program_mode);
    resumed = 1;
    errno = saved_errno;
}

} // namespace

void take_terminal() {
    if (tcgetattr(STDIN_FILENO, &original_mode) == 0)
        have_original = 1;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        set_handler(signal_number, on_fatal_signal, SA_RESETHAND | SA_NODEFER);
    set_handler(SIGTSTP, on_stop_signal, SA_NODEFER);
    set_handler(SIGCONT, on_continue_signal, 0);

    initscr();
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
    if (pastes_marked) {
        append_capability(&leave_screen, "BD");
        append_capability(&enter_screen, "BE");
        append_capability(&paste_on, "BE");
        append_capability(&paste_off, "BD");
    }
    write_sequence(&paste_on);
    if (tcgetattr(STDIN_FILENO, &program_mode) == 0)
        have_program = 1;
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
    return true;
}
