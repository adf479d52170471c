// The front end: the command line, loading the file before the terminal is taken, and the key
// loop. What a key does is the key table's business; how keys are read and when the screen is
// drawn, input.cpp's; the terminal's upkeep, terminal.cpp's; the questions to the terminal and
// the modes it is put in, terminal_modes.cpp's.
// SPDX-License-Identifier: MIT
#include "dynstr.h"
#include "editor.h"
#include "glyph_cells.h"
#include "input.h"
#include "keys.h"
#include "render.h"
#include "terminal.h"
#include "terminal_modes.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(NIB_VERSION) || !defined(NIB_COPYRIGHT)
#error "NIB_VERSION and NIB_COPYRIGHT come from the build"
#endif

namespace {

bool terminal_taken = false;
// Standard error ends mid-line as its reader sees it: the start message and the new-line trace
// have no newline of their own, and an error after them must still stand on a line of its own.
bool error_line_open = false;
// Standard error is the terminal the editor draws on, and the editor's screen is up: what is
// written there goes with that screen, and leaves the line outside it as it was.
bool error_on_screen = false;

// Every change of error_line_open goes through here.
void note_error_line(bool open) {
    if (!error_on_screen) {
        error_line_open = open;
        terminal_note_error_line_open(open); // an ending signal ends the line too
    }
}

void write_usage(FILE *out) {
    fputs("Usage:\n"
          "    nib                         opens an empty buffer\n"
          "    nib open [+LINE] [--] FILE  opens FILE (nothing is ever saved)\n"
          "        +LINE   starts on line LINE as the gutter numbers it: empty lines are\n"
          "                not shown, so not counted (past the last line: the last line)\n"
          "        --      ends the options, for a FILE that begins with - or +\n"
          "    nib --help                  shows this text (also -h)\n"
          "    nib --version               shows the version\n",
          out);
}

// What --help adds after the usage: the keys a newcomer needs, in the order they need them.
const char keys_text[] =
    "Keys:\n"
    "    i enters insert mode: there typed keys go in at the cursor, and the arrows,\n"
    "    Home, End, Page Up and Page Down move it (in normal mode they do nothing);\n"
    "    Escape then q quits at once and discards the edits: there is no save.\n";

// The locale's character set is UTF-8, so that the screen draws UTF-8 characters as glyphs.
bool utf8_locale = false;

// How many bytes at the start of `bytes` (`n` > 0 of them) the editor's screen draws as
// themselves, as one character: 1 for printable ASCII; under a UTF-8 locale, the length of a
// UTF-8 sequence the screen draws as a glyph, as glyph_cells decides for it; 0 for a byte it
// shows as a stand-in (a control byte, DEL, any other byte from 128 up). Every message that
// shows a name, and every hint that quotes one, goes by this.
size_t drawn_as_itself(const unsigned char *bytes, size_t n) {
    if (n == 0)
        return 0;
    GlyphCell cell;
    line_glyph_cells(bytes, static_cast<int64_t>(n), 0, 1, utf8_locale, &cell);
    if (cell.kind == CellKind::glyph)
        return cell.length;
    return bytes[0] >= 32 && bytes[0] < 127 ? 1 : 0;
}

// Writes `n` bytes of a path or a name given by the user to standard error. Where standard
// error is a terminal, what the screen draws as itself goes as it is and every other byte shows
// as '?' (as the editor shows them with a stand-in, and as ls does), so that a name cannot
// drive the terminal, 8-bit controls included; elsewhere the bytes go as they are,
// so that logs stay exact. Standard error has no buffer: the name goes in large pieces rather
// than a write per byte.
void write_name_bytes(const char *name, size_t n) {
    if (!isatty(STDERR_FILENO)) {
        fwrite(name, 1, n, stderr);
        return;
    }
    char piece[4096];
    size_t length = 0;
    const unsigned char *c = reinterpret_cast<const unsigned char *>(name);
    while (n > 0) {
        size_t drawn = drawn_as_itself(c, n);
        if (length + (drawn > 0 ? drawn : 1) > sizeof piece) {
            fwrite(piece, 1, length, stderr);
            length = 0;
        }
        if (drawn == 0) {
            piece[length++] = '?';
            drawn = 1;
        } else {
            memcpy(piece + length, c, drawn);
            length += drawn;
        }
        c += drawn;
        n -= drawn;
    }
    fwrite(piece, 1, length, stderr);
}

void write_name(const char *name) {
    write_name_bytes(name, strlen(name));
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
    note_error_line(false);
}

void report(const char *what, const char *detail) {
    report_named(what, nullptr, "", detail);
}

// Gives the terminal back. When standard error is a terminal and its last line was left open
// outside the editor's screen (by the start message, or by a trace on another terminal), ends
// that line, so that the shell's prompt does not land on it; a file or a pipe gets no byte
// more.
void leave_terminal() {
    input_finish(); // the terminal still raw, so that late answers are not echoed
    give_back_terminal();
    terminal_taken = false;
    error_on_screen = false;
    if (error_line_open && isatty(STDERR_FILENO)) {
        fputc('\n', stderr);
        note_error_line(false);
    }
}

void on_alloc_failure(size_t) {
    if (terminal_taken)
        leave_terminal();
    report("out of memory", nullptr);
    exit(1);
}

// A debug build's check found the editor's state broken: the terminal back first, so that the
// message is seen, then the core for a look.
void on_broken_invariant(const char *message) {
    if (terminal_taken)
        leave_terminal();
    report("broken invariant", message);
    abort();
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

// Standard output written out, or "nib: write error: REASON" and status 1, as the GNU tools do
// when the usage or the version cannot be written (a full disk, a closed output).
int finish_output() {
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 0;
    report("write error", strerror(errno));
    return 1;
}

// Writes the `n` bytes of `word` as a shell word that gives them back, for a hint that is
// pasted: as they are when they hold only bytes no shell treats specially; in single quotes
// (each quote as '\'') when the screen draws every byte as itself; otherwise as bash's $'...',
// with an escape for each byte the screen would not draw, so that a hint never holds a byte
// that could not be read off the screen and pasted back.
void write_shell_word(const char *word, size_t n) {
    const char *plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%+,-./:=@_";
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(word);
    bool is_plain = n > 0, drawn = true;
    for (size_t at = 0; at < n;) {
        size_t length = drawn_as_itself(bytes + at, n - at);
        is_plain = is_plain && length == 1 && strchr(plain, word[at]) != nullptr;
        drawn = drawn && length > 0;
        at += length > 0 ? length : 1;
    }
    if (is_plain) {
        fwrite(word, 1, n, stderr);
        return;
    }
    fputs(drawn ? "'" : "$'", stderr);
    for (size_t at = 0; at < n;) {
        size_t length = drawn_as_itself(bytes + at, n - at);
        if (word[at] == '\'' && drawn) {
            fputs("'\\''", stderr);
        } else if ((word[at] == '\'' || word[at] == '\\') && !drawn) {
            fprintf(stderr, "\\%c", word[at]);
        } else if (length > 0) {
            fwrite(word + at, 1, length, stderr);
        } else {
            // bash's letters for the controls that have one, \xHH for every other byte
            const char named[] = {'\a', 'a', '\b', 'b', '\033', 'e', '\f', 'f',
                                  '\n', 'n', '\r', 'r', '\t',   't', '\v', 'v'};
            size_t pair = 0;
            while (pair < sizeof named && named[pair] != word[at])
                pair += 2;
            if (pair < sizeof named)
                fprintf(stderr, "\\%c", named[pair + 1]);
            else
                fprintf(stderr, "\\x%02x", bytes[at]);
        }
        at += length > 0 ? length : 1;
    }
    fputc('\'', stderr);
}

} // namespace

// Opens the editor on `path` (empty: an empty buffer) at shown line `line` (0: the first).
int open_editor(const char *path, uint32_t line) {
    // Keys may come from a pipe or a file too, but there must be something to read them from.
    if (fcntl(STDIN_FILENO, F_GETFL) < 0) {
        report("standard input is closed", nullptr);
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

    bool error_is_screen = same_terminal(STDERR_FILENO, STDOUT_FILENO);
    set_trace_stream(nullptr, error_is_screen);
    const char *problem = nullptr;
    if (!take_terminal(&problem)) {
        const char *name = getenv("TERM");
        report_named("cannot use terminal '", name != nullptr ? name : "", "'", problem);
        str_dealloc(&text);
        return 1;
    }
    start_terminal_modes();
    terminal_taken = true;
    error_on_screen = error_is_screen;
    // Kept until exit on purpose: nothing is released before the program ends.
    static Editor editor;
    editor = editor_from(text);
    resize_view(&editor);
    if (line > 0) {
        jump_to_line(&editor, line);
        view_centre(&editor.view, cursor_target(&editor));
    }
    editor_assert(&editor, false);
    input_start();

    int status = 0;
    // Keys from a pipe or a file come to an end; a terminal that hangs up reads as one too.
    bool keys_from_terminal = isatty(STDIN_FILENO);
    bool input_ended = false; // standard input came to its end, rather than failing
    for (;;) {
        // Runs of typed bytes and pastes are handled inside next_key, so a new line, and the
        // trace it writes, may come from either call.
        uint32_t lines = editor.line_count;
        errno = 0;
        int key = next_key(&editor);
        if (editor.line_count > lines)
            note_error_line(true);
        if (key == ERR) {
            if (errno == EINTR)
                continue; // a signal, not the end of input, however many come
            status = 1;   // standard input ended, hung up or failed, or the terminal hung up
            input_ended = errno == 0;
            break;
        }
        lines = editor.line_count;
        bool stays = handle_key(&editor, key);
        if (editor.line_count > lines)
            note_error_line(true);
        if (!stays)
            break;
    }
    editor_assert(&editor, true);
    bool terminal_gone = status != 0 && terminal_hung_up();
    leave_terminal();
    if (terminal_gone)
        report("the terminal can no longer be written; leaving the editor", nullptr);
    else if (status != 0 && input_ended && !keys_from_terminal)
        report("standard input has ended (nib reads keys from it; to view a file: nib open FILE)",
               nullptr);
    else if (status != 0)
        report("the keyboard can no longer be read; leaving the editor", nullptr);
    return status;
}

namespace {

// A line number of the command line: decimal digits only, 1 to 2147483647; 0 when it is not one.
uint32_t parse_line(const char *digits) {
    uint64_t value = 0;
    for (const char *c = digits; *c != '\0'; c++) {
        if (*c < '0' || *c > '9')
            return 0;
        value = value * 10 + static_cast<uint64_t>(*c - '0');
        if (value > INT32_MAX)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

const char unexpected_argument[] = "unexpected argument";

// What the arguments after "open" ask for, [+LINE] [--] FILE, or what is wrong with them: a
// problem, and the argument it is about (null when there is none).
struct OpenRequest {
    const char *path;
    int path_at;   // the path's place among the arguments; -1 when there is none
    uint32_t line; // 0: none given
    const char *problem;
    const char *argument;
};

OpenRequest parse_open(int count, char **args) {
    OpenRequest request{nullptr, -1, 0, nullptr, nullptr};
    // A single argument is the file, whatever it looks like.
    if (count == 1) {
        request.path = args[0];
        request.path_at = 0;
        return request;
    }
    bool options = true;
    for (int i = 0; i < count && request.problem == nullptr; i++) {
        const char *arg = args[i];
        if (options && strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && arg[0] == '-') {
            request.problem = "unknown option";
        } else if (options && i == 0 && arg[0] == '+') {
            request.line = parse_line(arg + 1);
            if (request.line == 0)
                request.problem = "bad line number";
        } else if (request.path == nullptr) {
            request.path = arg;
            request.path_at = i;
        } else {
            request.problem = unexpected_argument;
        }
        if (request.problem != nullptr)
            request.argument = arg;
    }
    if (request.problem == nullptr && request.path == nullptr)
        request.problem = "'open' needs a file";
    return request;
}

const char unknown_command[] = "unknown command";

// Arguments meant for "open", for the hint after a usage error: given after "open", or with
// "open" left out.
struct OpenHint {
    int count;
    char **args;
    OpenRequest request; // what parse_open made of them
    bool after_open;
};

// Writes the open command line of `args`, the path (`path_length` bytes of `path`) in the place
// of args[path_at], each word as the shell gives it back: the words before the path, then "--"
// when the path begins with - or + and none came before it, the path, then args[after] up to
// args[count].
void write_open_line(char **args, int path_at, const char *path, size_t path_length, int after,
                     int count) {
    fputs("nib open", stderr);
    bool options_ended = false;
    for (int i = 0; i < path_at; i++) {
        options_ended = options_ended || strcmp(args[i], "--") == 0;
        fputc(' ', stderr);
        write_shell_word(args[i], strlen(args[i]));
    }
    if (!options_ended && (path[0] == '-' || path[0] == '+'))
        fputs(" --", stderr);
    fputc(' ', stderr);
    write_shell_word(path, path_length);
    for (int i = after; i < count; i++) {
        fputc(' ', stderr);
        write_shell_word(args[i], strlen(args[i]));
    }
}

// Writes " (HINT)" after a usage error's problem, where the hint is itself a command line that
// does what it says: the arguments as given, as an open command line, when only "open" was
// missing; a path of the arguments joined by spaces, quoted, when they name a file that
// exists; or, after "open", that nib opens one file. Nothing for anything else.
void write_open_hint(const OpenHint &hint) {
    const OpenRequest &request = hint.request;
    if (request.problem == nullptr) {
        fputs(" (to open a file: ", stderr);
        write_open_line(hint.args, request.path_at, request.path, strlen(request.path),
                        request.path_at + 1, hint.count);
        fputc(')', stderr);
        return;
    }
    if (request.problem != unexpected_argument)
        return;
    DynStr joined = str_new();
    for (int i = request.path_at; i < hint.count; i++) {
        if (i > request.path_at)
            str_push(&joined, ' ');
        str_push_str(&joined, hint.args[i]);
    }
    str_push(&joined, '\0');
    struct stat file;
    if (stat(to_chars(&joined), &file) == 0 && !S_ISDIR(file.st_mode)) {
        fputs(" (a path with spaces needs quotes: ", stderr);
        write_open_line(hint.args, request.path_at, to_chars(&joined), str_len(&joined) - 1,
                        hint.count, hint.count);
        fputc(')', stderr);
    } else if (hint.after_open) {
        fputs(" (nib opens one file)", stderr);
    }
    str_dealloc(&joined);
}

// A command line that matches none of the forms: what is wrong, on a line of its own, then the
// usage, and status 2. `hint`, when given, holds the arguments meant for "open".
int usage_error(const char *problem, const char *argument, const OpenHint *hint) {
    fprintf(stderr, "nib: %s", problem);
    if (argument != nullptr) {
        fputs(" '", stderr);
        write_name(argument);
        fputc('\'', stderr);
    }
    if (hint != nullptr)
        write_open_hint(*hint);
    fputc('\n', stderr);
    write_usage(stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // The character set only, before anything reads it (the terminal library included, which
    // then draws glyphs under UTF-8): numbers and the C library's messages stay as in the C
    // locale.
    setlocale(LC_CTYPE, "");
    utf8_locale = locale_is_utf8();
    str_on_alloc_failure(on_alloc_failure);
    editor_on_broken_invariant(on_broken_invariant);
    const char *command = argc > 1 ? argv[1] : "";
    bool help = strcmp(command, "-h") == 0 || strcmp(command, "--help") == 0;
    bool version = strcmp(command, "--version") == 0;
    if ((help || version) && argc > 2)
        return usage_error(unexpected_argument, argv[2], nullptr);
    if (help) {
        write_usage(stdout);
        fputs(keys_text, stdout);
        return finish_output();
    }
    if (version) {
        printf("nib %s\n%s; released under the MIT licence, with no warranty.\n", NIB_VERSION,
               NIB_COPYRIGHT);
        return finish_output();
    }
    if (argc > 1 && command[0] == '-')
        return usage_error("unknown option", command, nullptr);
    // A command line that leaves out "open" gets a hint with it put back.
    if (argc > 1 && strcmp(command, "open") != 0) {
        OpenHint hint{argc - 1, argv + 1, parse_open(argc - 1, argv + 1), false};
        return usage_error(unknown_command, command, &hint);
    }
    OpenRequest request{nullptr, -1, 0, nullptr, nullptr};
    if (argc > 1)
        request = parse_open(argc - 2, argv + 2);
    if (request.problem != nullptr) {
        OpenHint hint{argc - 2, argv + 2, request, true};
        return usage_error(request.problem, request.argument, &hint);
    }
    // From here on, a standard error nobody reads loses the trace and the messages, never the
    // editor; the usage and the version above still end by SIGPIPE, as any filter's output.
    ignore_broken_pipes();
    if (request.path == nullptr)
        return open_editor("", 0);
    fputs("starting editor openiing file ", stderr);
    write_name(request.path);
    note_error_line(true);
    return open_editor(request.path, request.line);
}
