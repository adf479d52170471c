// Deterministic benchmark text: printable ASCII lines of 20 to 180 bytes (mean about 100), or
// one long line. Shared by the file generator and the micro-benchmarks; knows nothing of nib.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

struct TextGen {
    uint64_t state;
    uint64_t left;      // bytes still to give, newlines included
    uint64_t line_left; // bytes of the current line's text still to give
    bool one_line;
    bool in_line;
};

// A generator of exactly `size` bytes; the same arguments always give the same bytes.
TextGen text_gen_new(uint64_t size, bool one_line);
// Writes up to `n` next bytes to `out`; gives how many (0 once all were given).
size_t text_gen_fill(TextGen *gen, char *out, size_t n);
