// Measures how many cells the terminal it runs in gives each character: writes the character
// at the start of a cleared line, asks where the cursor went (CSI 6 n) and writes the advance
// beside what wcwidth says. Knows nothing of what the answers should be.
//
//   glyph_width_probe OUT            every character wcwidth gives 1 or 2 cells, but in the
//                                    large blocks of one class (CJK ideographs, Hangul
//                                    syllables, private use) only every 64th; a line for each
//                                    whose advance differs: U+XXXX WCWIDTH ADVANCE
//   glyph_width_probe OUT --all      the same with every character of those blocks too
//   glyph_width_probe OUT --samples  the samples of glyph_width_samples.h, a line each:
//                                    U+XXXX WIDTH_CLASS CATEGORY EMOJI WCWIDTH ADVANCE
//
// The last line of OUT is "measured N of M": of M characters asked about, the terminal
// reported the cursor after N. OUT appears whole, written beside and renamed. The locale
// comes from the environment (LANG=C.UTF-8, say).
// SPDX-License-Identifier: MIT
#include "glyph_width_samples.h"
#include "probe_io.h"
#include "pty_harness.h"
#include "read_until.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// The columns of the cursor reports in `answers` (CSI row ; col R), in order.
std::vector<int> reported_columns(const std::string &answers) {
    std::vector<int> columns;
    for (size_t at = answers.find("\x1b["); at != std::string::npos;
         at = answers.find("\x1b[", at + 2)) {
        size_t semicolon = answers.find(';', at);
        size_t end = answers.find('R', at);
        if (semicolon != std::string::npos && end != std::string::npos && semicolon < end)
            columns.push_back(atoi(answers.c_str() + semicolon + 1));
    }
    return columns;
}

// The cells the terminal advanced for each character, -1 where it gave no report. Asked in
// batches, so that the terminal's answers never fill the input queue while it waits to write.
std::vector<int> advances(const std::vector<char32_t> &codes) {
    const size_t batch = 64;
    std::vector<int> result;
    for (size_t start = 0; start < codes.size(); start += batch) {
        size_t end = std::min(codes.size(), start + batch);
        std::string questions;
        for (size_t i = start; i < end; i++)
            questions += "\r\x1b[2K" + pty_utf8(codes[i]) + "\x1b[6n";
        size_t wanted = end - start;
        std::string answers;
        if (!write_text(questions))
            return result;
        read_until(STDIN_FILENO, &answers, 5000, [wanted](const std::string &got) {
            return static_cast<size_t>(std::count(got.begin(), got.end(), 'R')) >= wanted;
        });
        std::vector<int> columns = reported_columns(answers);
        for (size_t i = 0; i < wanted; i++)
            result.push_back(i < columns.size() ? columns[i] - 1 : -1);
    }
    return result;
}

// The large blocks of one class each, of which the check takes every 64th character.
bool in_large_block(char32_t code) {
    const char32_t blocks[][2] = {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF},   {0xAC00, 0xD7A3},
                                  {0xE000, 0xF8FF}, {0x20000, 0x3FFFD}, {0xF0000, 0x10FFFD}};
    for (const auto &block : blocks)
        if (code >= block[0] && code <= block[1])
            return true;
    return false;
}

std::string code_name(char32_t code) {
    char name[16];
    snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
    return name;
}

} // namespace

int main(int argc, char **argv) {
    const char *mode = argc == 3 ? argv[2] : "";
    bool all = strcmp(mode, "--all") == 0;
    bool samples = strcmp(mode, "--samples") == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && !all && !samples)) {
        fprintf(stderr, "usage: glyph_width_probe OUT [--all | --samples]\n");
        return 2;
    }
    setlocale(LC_ALL, "");
    std::vector<char32_t> codes;
    if (!samples) {
        for (char32_t code = 0xA0; code < 0x110000; code++) {
            bool surrogate = code >= 0xD800 && code < 0xE000;
            int width = surrogate ? -1 : wcwidth(static_cast<wchar_t>(code));
            bool taken = all || !in_large_block(code) || code % 64 == 0;
            if (taken && (width == 1 || width == 2) && iswprint(static_cast<wint_t>(code)))
                codes.push_back(code);
        }
    } else {
        for (const WidthSample &sample : width_samples)
            codes.push_back(sample.code);
    }
    termios saved{};
    bool have_terminal = make_raw(&saved);
    std::vector<int> measured = advances(codes);
    write_text("\r\x1b[2K");
    if (have_terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);

    std::string report;
    size_t reported = 0;
    for (size_t i = 0; i < measured.size(); i++) {
        int width = wcwidth(static_cast<wchar_t>(codes[i]));
        reported += measured[i] >= 0 ? 1 : 0;
        if (!samples) {
            if (measured[i] != width)
                report += code_name(codes[i]) + " " + std::to_string(width) + " " +
                          std::to_string(measured[i]) + "\n";
            continue;
        }
        const WidthSample &s = width_samples[i];
        report += code_name(s.code) + " " + s.width_class + " " + s.category + " " + s.emoji + " " +
                  std::to_string(width) + " " + std::to_string(measured[i]) + "\n";
    }
    report += "measured " + std::to_string(reported) + " of " + std::to_string(codes.size()) + "\n";
    bool written = write_whole_file(argv[1], report);
    write_text(written ? "width probe: done\r\n" : "width probe: cannot write the report\r\n");
    return written ? 0 : 1;
}
