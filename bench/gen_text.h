// Deterministic benchmark text: printable ASCII lines of 20 to 180 bytes (mean about 100), one
// long line, or lines of the same lengths in UTF-8 that mix Latin, Greek, Cyrillic, CJK and
// emoji (opening with a word of ASCII letters, which any screen shows). Shared by the file
// generator and the micro-benchmarks; knows nothing of nib. SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

enum class TextKind : uint8_t {
    lines,      // printable ASCII lines
    one_line,   // one line of printable ASCII
    utf8_lines, // lines of words in Latin (accents too), Greek, Cyrillic, CJK and emoji
};

struct TextGen {
    uint64_t state;
    uint64_t left;      // bytes still to give, newlines included
    uint64_t line_left; // bytes of the current line's text still to give
    TextKind kind;
    bool in_line;
    bool opened;         // a line was begun
    uint8_t line_length; // utf8_lines: the current line's text, made whole as it starts
    char line[181];
};

// A generator of exactly `size` bytes; the same arguments always give the same bytes.
TextGen text_gen_new(uint64_t size, TextKind kind);
// Writes up to `n` next bytes to `out`; gives how many (0 once all were given). UTF-8 lines are
// well-formed, each character whole within its line.
size_t text_gen_fill(TextGen *gen, char *out, size_t n);
