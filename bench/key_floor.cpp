// The floor of the key benchmark: a program that shows the first lines of the file named last
// on its command line and answers every read of its keys with a one-byte write, doing nothing
// else. Its key delay is what the pseudo-terminal and the machine cost, with no editor in it.
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    FILE *file = fopen(argv[argc - 1], "rb");
    if (file == nullptr)
        return 1;
    printf("\033[H\033[2J");
    int rows = 0;
    int col = 0;
    for (int c = fgetc(file); c != EOF && rows < 23; c = fgetc(file)) {
        if (c == '\n') {
            printf("\r\n");
            rows++;
            col = 0;
        } else if (col++ < 79) {
            putchar(c >= 32 && c < 127 ? c : '?');
        }
    }
    fclose(file);
    fflush(stdout);
    unsigned char keys[4096];
    for (;;) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 || read(STDIN_FILENO, keys, sizeof keys) <= 0)
            return 0;
        if (write(STDOUT_FILENO, ".", 1) != 1)
            return 1;
    }
}
