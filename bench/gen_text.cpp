// The benchmark text generator: splitmix64 draws turned into line lengths and printable bytes,
// or into words of UTF-8 characters.
// SPDX-License-Identifier: MIT
#include "gen_text.h"

#include <cstring>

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

// The characters a UTF-8 word is drawn from: ranges of one script each, all printable and of
// the width glibc and libvterm agree on (old emoji only), none that nib draws as stand-ins.
struct Script {
    char32_t first;
    uint32_t count;
};

constexpr Script latin = {'a', 26};
constexpr Script latin_accented = {0xE0, 31}; // à to þ, less ÷ (U+00F7)
constexpr Script greek = {0x3B1, 25};         // α to ω
constexpr Script cyrillic = {0x430, 32};      // а to я
constexpr Script kana = {0x3041, 86};         // ぁ to ゖ
constexpr Script cjk = {0x4E00, 0x5000};      // 一 onwards
constexpr Script emoji = {0x1F600, 80};       // 😀 to 🙏

// The script of a word, by weight: Latin most, emoji least.
const Script *word_script(uint64_t r) {
    static const Script *const weights[] = {&latin, &latin, &latin,    &latin_accented,
                                            &greek, &greek, &cyrillic, &cyrillic,
                                            &cjk,   &cjk,   &kana,     &emoji};
    return weights[r % (sizeof weights / sizeof weights[0])];
}

int encode_utf8(char32_t c, char *out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | c >> 12);
        out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | c >> 18);
    out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// `length` bytes of words of 1 to 8 characters, one script a word, a space after each; where
// a character would not fit in what is left, ASCII letters fill the rest. With `opening`, the
// line opens with a word of 8 ASCII letters.
void make_utf8_line(uint64_t *state, char *out, size_t length, bool opening) {
    size_t at = 0;
    if (opening) {
        fill_printable(state, out, length < 9 ? length : 9);
        for (; at < length && at < 9; at++)
            out[at] =
                at == 8 ? ' ' : static_cast<char>('a' + static_cast<unsigned char>(out[at]) % 26);
    }
    while (at < length) {
        uint64_t r = next_random(state);
        const Script *script = word_script(r);
        int count = 1 + static_cast<int>(r >> 8 & 7);
        r >>= 16;
        for (int i = 0; i < count && at < length; i++, r >>= 12) {
            char32_t c = script->first + static_cast<char32_t>((r & 0xFFFF) % script->count);
            if (c == 0xF7)
                c = 0xFE;
            char bytes[4];
            int n = encode_utf8(c, bytes);
            if (at + static_cast<size_t>(n) > length)
                n = encode_utf8(latin.first + static_cast<char32_t>(r % latin.count), bytes);
            memcpy(out + at, bytes, static_cast<size_t>(n));
            at += static_cast<size_t>(n);
            if (i % 4 == 3)
                r = next_random(state);
        }
        if (at < length)
            out[at++] = ' ';
    }
}

} // namespace

TextGen text_gen_new(uint64_t size, TextKind kind) {
    uint64_t seed = 0x6e6962u ^ size ^ static_cast<uint64_t>(kind);
    return TextGen{seed, size, 0, kind, false, false, 0, {}};
}

size_t text_gen_fill(TextGen *gen, char *out, size_t n) {
    size_t done = 0;
    while (done < n && gen->left > 0) {
        if (!gen->in_line) {
            // Each line is its text then a newline; the last one ends exactly at the size.
            uint64_t line = gen->kind == TextKind::one_line ? gen->left - 1
                                                            : 20 + next_random(&gen->state) % 161;
            gen->line_left = line + 1 > gen->left ? gen->left - 1 : line;
            gen->in_line = true;
            if (gen->kind == TextKind::utf8_lines) {
                gen->line_length = static_cast<uint8_t>(gen->line_left);
                make_utf8_line(&gen->state, gen->line, gen->line_length, !gen->opened);
                gen->opened = true;
            }
        }
        if (gen->line_left > 0) {
            size_t k = gen->line_left < n - done ? static_cast<size_t>(gen->line_left) : n - done;
            if (gen->kind == TextKind::utf8_lines)
                memcpy(out + done, gen->line + (gen->line_length - gen->line_left), k);
            else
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
