// What the programs that real-terminal tests run in a terminal do with it: take it raw, write
// text to it, and write their findings to a file that appears whole. Shared by the probes,
// programs of their own.
// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

// Puts the terminal on standard input in raw mode, its modes before into *saved; false, with
// nothing changed, where standard input is no terminal.
inline bool make_raw(termios *saved) {
    if (tcgetattr(STDIN_FILENO, saved) != 0)
        return false;
    termios raw = *saved;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    return true;
}

// Writes all of `text` to `fd`, as far as it takes it.
inline bool write_all_to(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes all of `text` to standard output (the terminal), as far as it takes it.
inline bool write_text(const std::string &text) {
    return write_all_to(STDOUT_FILENO, text);
}

// Writes `text` beside `path` and renames it there, so that a reader never sees part of it.
inline bool write_whole_file(const std::string &path, const std::string &text) {
    std::string temporary = path + ".part";
    FILE *f = fopen(temporary.c_str(), "w");
    if (f == nullptr)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fclose(f) == 0 && ok;
    return ok && rename(temporary.c_str(), path.c_str()) == 0;
}
