// A stand-in for a job-control shell, for the suspension tests: runs the command given as its
// arguments in a process group of its own, in the terminal's foreground, and waits for it to
// end. Without such a parent a stop signal finds the editor's process group orphaned, and
// the kernel then does not stop it. Ends as the command ended: same status, or same signal.
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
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
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
