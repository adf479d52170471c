// A relay a real-terminal test runs as the terminal's command (or a tmux pane's): it runs the
// command after `--` (nib, as a rule) on a pty of its own and copies bytes both ways, so that
// what the terminal sends can be cut or added to as a slow link or a broken terminal would.
// Knows nothing of what the program should make of them.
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
// TEXT is escaped as the probe writes it: \e, \xNN, \\. The pid file holds the program's
// process id, then the relay's, on one line. The program's standard error stays
// the relay's; the inner pty has the terminal's size. The relay ends as the program ends, with
// its status (by the same signal, if a signal ended it).
// SPDX-License-Identifier: MIT
#include "probe_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

void copy_size(int master) {
    winsize size{};
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0)
        ioctl(master, TIOCSWINSZ, &size);
}

int usage() {
    fprintf(stderr, "usage: real_terminal_relay [--pid-file PATH] [--log PATH] [--in-log PATH] "
                    "[--cut N:MS] "
                    "[--before-cut TEXT] [--on-usr1 TEXT] -- PROGRAM ARGS...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string pid_file, log_file, in_log_file, on_usr1;
    Forward f;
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
    close(slave);
    if (!pid_file.empty())
        write_whole_file(pid_file, std::to_string(child) + " " + std::to_string(getpid()) + "\n");
    FILE *log = log_file.empty() ? nullptr : fopen(log_file.c_str(), "wb");
    f.master = master;
    f.log = in_log_file.empty() ? nullptr : fopen(in_log_file.c_str(), "wb");

    int status = 0;
    bool ended = false;
    int usr1_done = 0;
    while (!ended) {
        int timeout = -1;
        if (f.paused_until >= 0) {
            long long left = f.paused_until - now_ms();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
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
            copy_size(master);
        }
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                std::string bytes(buffer, static_cast<size_t>(n));
                write_all_to(STDOUT_FILENO, bytes);
                log_bytes(log, bytes);
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                waits[0].fd = -1; // the pty's last user closed it (EIO): the program has gone
            }
        }
        if ((waits[1].revents & POLLIN) != 0) {
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0)
                forward(&f, std::string(buffer, static_cast<size_t>(n)));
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
        std::string bytes(buffer, static_cast<size_t>(n));
        write_all_to(STDOUT_FILENO, bytes);
        log_bytes(log, bytes);
    }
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
