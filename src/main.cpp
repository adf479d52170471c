// The front end: the command line, loading the file before the terminal is taken, and the key
// loop. What a key does is the key table's business; how keys are read and when the screen is
// drawn, input.cpp's; the terminal's upkeep, terminal.cpp's.
#include "dynstr.h"
#include "editor.h"
#include "input.h"
#include "keys.h"
#include "terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef NIB_VERSION
#error "NIB_VERSION comes from the build"
#endif

namespace {

bool terminal_taken = false;
bool start_message_open = false; // the start message has no newline of its own

void write_usage(FILE *out) {
    fputs("Usage:\n"
          "    nib                     opens an empty buffer\n"
          "    nib open <path/to/file> opens the specified file (nothing is ever saved)\n"
          "    nib --help              shows this text\n"
          "    nib --version           shows the version\n",
          out);
}

// Reports a failure on standard error, on a line of its own.
void report(const char *what, const char *detail) {
    fprintf(stderr, "%snib: %s%s%s\n", start_message_open ? "\n" : "", what,
            detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
    start_message_open = false;
}

void on_alloc_failure(size_t) {
    if (terminal_taken)
        give_back_terminal();
    report("out of memory", nullptr);
    exit(1);
}

// The whole file, or an errno value. A path that does not exist is an empty buffer.
int load_text(const char *path, DynStr *text) {
    FILE *stream = nullptr; // no stream reads as an empty text
    if (path[0] != '\0') {
        stream = fopen(path, "re");
        if (stream == nullptr && errno != ENOENT) {
            int error = errno;
            *text = str_new();
            return error;
        }
    }
    return str_read_file(stream, text);
}

// True when standard input has hung up or failed, rather than a wait cut short by a signal
// (after which the terminal library may report a failure once more without reading).
bool input_gone() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) < 0)
        return errno != EINTR;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool same_terminal(int fd, int other) {
    struct stat a, b;
    return isatty(fd) && fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_rdev == b.st_rdev;
}

} // namespace

void help() {
    write_usage(stdout);
}

int open_editor(const char *path) {
    if (!isatty(STDIN_FILENO)) {
        report("standard input is not a terminal", nullptr);
        return 1;
    }
    if (!isatty(STDOUT_FILENO)) {
        report("standard output is not a terminal", nullptr);
        return 1;
    }
    DynStr text;
    int error = load_text(path, &text);
    if (error != 0) {
        char what[64 + 4096];
        snprintf(what, sizeof what, "cannot open %s", path);
        report(what, strerror(error));
        str_dealloc(&text);
        return 1;
    }

    set_trace_stream(nullptr, same_terminal(STDERR_FILENO, STDOUT_FILENO));
    take_terminal();
    terminal_taken = true;
    // Kept until exit on purpose: nothing is released before the program ends.
    static Editor editor;
    editor = editor_from(text);
    place_cursor(&editor);
    input_start();

    int status = 0;
    // Failed waits in a row; a bound on them keeps a terminal that fails without hanging up
    // from spinning the loop.
    int failed_waits = 0;
    for (;;) {
        errno = 0;
        int key = next_key(&editor);
        if (key == ERR) {
            if ((errno == EINTR || !input_gone()) && ++failed_waits < 1000)
                continue; // a signal, not the end of input
            status = 1;
            break;
        }
        failed_waits = 0;
        if (!handle_key(&editor, key))
            break;
    }
    give_back_terminal();
    terminal_taken = false;
    if (status != 0)
        report("the keyboard can no longer be read; leaving the editor", nullptr);
    return status;
}

int main(int argc, char **argv) {
    str_on_alloc_failure(on_alloc_failure);
    if (argc == 1)
        return open_editor("");
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        help();
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("nib %s\n", NIB_VERSION);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "open") == 0) {
        fprintf(stderr, "starting editor openiing file %s", argv[2]);
        start_message_open = true;
        return open_editor(argv[2]);
    }
    write_usage(stderr);
    return 2;
}
