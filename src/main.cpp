// The front end: the command line, loading the file before the terminal is taken, and the key
// loop. What a key does is the key table's business; how keys are read and when the screen is
// drawn, input.cpp's; the terminal's upkeep, terminal.cpp's.
// SPDX-License-Identifier: MIT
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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef NIB_VERSION
#error "NIB_VERSION comes from the build"
#endif

namespace {

bool terminal_taken = false;
// Standard error ends mid-line: the start message and the new-line trace have no newline of
// their own, and an error after them must still stand on a line of its own.
bool error_line_open = false;

void write_usage(FILE *out) {
    fputs("Usage:\n"
          "    nib                     opens an empty buffer\n"
          "    nib open <path/to/file> opens the specified file (nothing is ever saved)\n"
          "    nib --help              shows this text\n"
          "    nib --version           shows the version\n",
          out);
}

// Writes a path or a name given by the user to standard error. Where standard error is a
// terminal, each control byte and DEL shows as '?' (as ls does), so that a name cannot drive
// the terminal; elsewhere it goes byte for byte, so that logs stay exact. Standard error has no
// buffer: the name goes in large pieces rather than a write per byte.
void write_name(const char *name) {
    if (!isatty(STDERR_FILENO)) {
        fputs(name, stderr);
        return;
    }
    char piece[4096];
    size_t length = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c != 0; c++) {
        if (length == sizeof piece) {
            fwrite(piece, 1, length, stderr);
            length = 0;
        }
        piece[length++] = *c < 32 || *c == 127 ? '?' : static_cast<char>(*c);
    }
    fwrite(piece, 1, length, stderr);
}

// Reports a failure on standard error, on a line of its own: "nib: ", `what`, then the name
// and the text after it when there is a name, then ": " and the detail when there is one.
void report_named(const char *what, const char *name, const char *after, const char *detail) {
    fprintf(stderr, "%snib: %s", error_line_open ? "\n" : "", what);
    if (name != nullptr) {
        write_name(name);
        fputs(after, stderr);
    }
    fprintf(stderr, "%s%s\n", detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
    error_line_open = false;
}

void report(const char *what, const char *detail) {
    report_named(what, nullptr, "", detail);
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

bool same_terminal(int fd, int other) {
    struct stat a, b;
    return isatty(fd) && fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_rdev == b.st_rdev;
}

} // namespace

void help() {
    write_usage(stdout);
}

int open_editor(const char *path) {
    // Keys may come from a pipe or a file too, but there must be something to read them from.
    if (fcntl(STDIN_FILENO, F_GETFL) < 0) {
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
        report_named("cannot open ", path, "", strerror(error));
        str_dealloc(&text);
        return 1;
    }

    set_trace_stream(nullptr, same_terminal(STDERR_FILENO, STDOUT_FILENO));
    const char *problem = nullptr;
    if (!take_terminal(&problem)) {
        const char *name = getenv("TERM");
        report_named("cannot use terminal '", name != nullptr ? name : "", "'", problem);
        str_dealloc(&text);
        return 1;
    }
    terminal_taken = true;
    // Kept until exit on purpose: nothing is released before the program ends.
    static Editor editor;
    editor = editor_from(text);
    place_cursor(&editor);
    input_start();

    int status = 0;
    for (;;) {
        // Runs of typed bytes and pastes are handled inside next_key, so a new line, and the
        // trace it writes, may come from either call.
        uint32_t lines = editor.line_count;
        errno = 0;
        int key = next_key(&editor);
        if (editor.line_count > lines)
            error_line_open = true;
        if (key == ERR) {
            if (errno == EINTR)
                continue; // a signal, not the end of input, however many come
            status = 1;   // standard input ended, hung up or failed, or the terminal hung up
            break;
        }
        lines = editor.line_count;
        bool stays = handle_key(&editor, key);
        if (editor.line_count > lines)
            error_line_open = true;
        if (!stays)
            break;
    }
    bool terminal_gone = status != 0 && terminal_hung_up();
    give_back_terminal();
    terminal_taken = false;
    if (terminal_gone)
        report("the terminal can no longer be written; leaving the editor", nullptr);
    else if (status != 0)
        report("the keyboard can no longer be read; leaving the editor", nullptr);
    return status;
}

int main(int argc, char **argv) {
    str_on_alloc_failure(on_alloc_failure);
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        help();
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("nib %s\n", NIB_VERSION);
        return 0;
    }
    bool open = argc == 3 && strcmp(argv[1], "open") == 0;
    if (argc != 1 && !open) {
        write_usage(stderr);
        return 2;
    }
    // From here on, a standard error nobody reads loses the trace and the messages, never the
    // editor; the usage and the version above still end by SIGPIPE, as any filter's output.
    ignore_broken_pipes();
    if (!open)
        return open_editor("");
    fputs("starting editor openiing file ", stderr);
    write_name(argv[2]);
    error_line_open = true;
    return open_editor(argv[2]);
}
