// The benchmark text generator: splitmix64 draws turned into line lengths and printable bytes.
// SPDX-License-Identifier: MIT
#include "gen_text.h"

namespace {

uint64_t next_random(uint64_t *state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Printable bytes (space to '~'), eight per draw.
void fill_printable(uint64_t *state, char *out, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint64_t r = next_random(state);
        for (int k = 0; k < 8 && i < n; k++, r >>= 8)
            out[i++] = static_cast<char>(' ' + (r & 0xff) % 95);
    }
}

} // namespace

TextGen text_gen_new(uint64_t size, bool one_line) {
    return TextGen{0x6e6962u ^ size ^ (one_line ? 1u : 0u), size, 0, one_line, false};
}

size_t text_gen_fill(TextGen *gen, char *out, size_t n) {
    size_t done = 0;
    while (done < n && gen->left > 0) {
        if (!gen->in_line) {
            // Each line is its text then a newline; the last one ends exactly at the size.
            uint64_t line = gen->one_line ? gen->left - 1 : 20 + next_random(&gen->state) % 161;
            gen->line_left = line + 1 > gen->left ? gen->left - 1 : line;
            gen->in_line = true;
        }
        if (gen->line_left > 0) {
            size_t k = gen->line_left < n - done ? static_cast<size_t>(gen->line_left) : n - done;
            fill_printable(&gen->state, out + done, k);
            done += k;
            gen->line_left -= k;
            gen->left -= k;
            continue;
        }
        out[done++] = '\n';
        gen->left--;
        gen->in_line = false;
    }
    return done;
}
