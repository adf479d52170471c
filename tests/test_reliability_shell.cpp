// A stand-in for a job-control shell, for the suspension tests: runs the command given as its
// arguments in a process group of its own, in the terminal's foreground, and waits for it to
// end. Without such a parent a stop signal finds the editor's process group orphaned, and
// the kernel then does not stop it. Ends as the command ended: same status, or same signal.
//
// With --interactive first it also does what an interactive shell does around a stop: when
// the command stops, the shell takes the terminal's foreground back (so a resize meanwhile
// signals the shell, not the command), and SIGUSR1 stands for `fg`: the command gets the
// foreground again and is continued.
// SPDX-License-Identifier: MIT
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t fg_asked = 0;

void on_fg(int) {
    fg_asked = 1;
}

} // namespace

int main(int argc, char **argv) {
    bool interactive = argc > 1 && strcmp(argv[1], "--interactive") == 0;
    if (interactive) {
        argv++;
        argc--;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: %s [--interactive] PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    // SIGUSR1 is held back except while waiting for it, so that none is lost.
    sigset_t fg_only, previous;
    sigemptyset(&fg_only);
    sigaddset(&fg_only, SIGUSR1);
    struct sigaction action {};
    action.sa_handler = on_fg;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    sigprocmask(SIG_BLOCK, &fg_only, &previous);
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        signal(SIGUSR1, SIG_DFL);
        setpgid(0, 0);
        // Taking the foreground from a background group is allowed once SIGTTOU is ignored.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        execv(argv[1], argv + 1);
        perror("exec");
        _exit(127);
    }
    setpgid(child, child);
    signal(SIGTTOU, SIG_IGN); // the shell moves the foreground while in the background
    int status = 0;
    for (;;) {
        pid_t got = waitpid(child, &status, interactive ? WUNTRACED : 0);
        if (got < 0)
            continue;
        if (!WIFSTOPPED(status))
            break;
        tcsetpgrp(STDIN_FILENO, getpgrp());
        sigset_t waiting = previous;
        sigdelset(&waiting, SIGUSR1);
        while (!fg_asked)
            sigsuspend(&waiting);
        fg_asked = 0;
        tcsetpgrp(STDIN_FILENO, child);
        kill(-child, SIGCONT);
    }
    if (WIFSIGNALED(status)) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
