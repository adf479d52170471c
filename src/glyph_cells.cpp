// The cells of a line's bytes: UTF-8 decoding in its strict form (shortest form, no surrogate,
// at most U+10FFFF) and the locale's widths, a row at a time.
// SPDX-License-Identifier: MIT
#include "glyph_cells.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <langinfo.h>
#include <string>

namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

// The characters that wcwidth gives one or two cells and some terminal draws otherwise, each
// range with its classes (East Asian Width, general category, emoji property) and the
// terminals, as doc/glyph-widths.md tells; ranges are merged across characters that are
// stand-ins anyway. Sorted. Made with tests/glyph_width_samples.py --stand-ins from the width
// probe's reports.
constexpr CodeRange stand_in_ranges[] = {
    {0x00AD, 0x00AD},   // A Cf -: kitty
    {0x0600, 0x0605},   // N Cf -: kitty vte
    {0x06DD, 0x06DD},   // N Cf -: kitty vte
    {0x070F, 0x070F},   // N Cf -: kitty vte
    {0x0890, 0x0891},   // N Cf -: kitty vte
    {0x08E2, 0x0903},   // N Cf -, N Mc -: kitty vte
    {0x093B, 0x093B},   // N Mc -: kitty
    {0x093E, 0x094F},   // N Mc -: kitty
    {0x0982, 0x0983},   // N Mc -: kitty
    {0x09BE, 0x09CC},   // N Mc -: kitty
    {0x09D7, 0x09D7},   // N Mc -: kitty
    {0x0A03, 0x0A03},   // N Mc -: kitty
    {0x0A3E, 0x0A40},   // N Mc -: kitty
    {0x0A83, 0x0A83},   // N Mc -: kitty
    {0x0ABE, 0x0ACC},   // N Mc -: kitty
    {0x0B02, 0x0B03},   // N Mc -: kitty
    {0x0B3E, 0x0B57},   // N Mc -: kitty
    {0x0BBE, 0x0BCC},   // N Mc -: kitty
    {0x0BD7, 0x0BD7},   // N Mc -: kitty
    {0x0C01, 0x0C03},   // N Mc -: kitty
    {0x0C41, 0x0C44},   // N Mc -: kitty
    {0x0C82, 0x0C83},   // N Mc -: kitty
    {0x0CBE, 0x0CD6},   // N Mc -: kitty
    {0x0D02, 0x0D03},   // N Mc -: kitty
    {0x0D3E, 0x0D4C},   // N Mc -: kitty
    {0x0D57, 0x0D57},   // N Mc -: kitty
    {0x0D82, 0x0D83},   // N Mc -: kitty
    {0x0DCF, 0x0DDF},   // N Mc -: kitty
    {0x0DF2, 0x0DF3},   // N Mc -: kitty
    {0x0F3E, 0x0F3F},   // N Mc -: kitty
    {0x0F7F, 0x0F7F},   // N Mc -: kitty
    {0x102B, 0x103C},   // N Mc -: kitty
    {0x1056, 0x1057},   // N Mc -: kitty
    {0x1062, 0x1064},   // N Mc -: kitty
    {0x1067, 0x106D},   // N Mc -: kitty
    {0x1083, 0x108C},   // N Mc -: kitty
    {0x108F, 0x108F},   // N Mc -: kitty
    {0x109A, 0x109C},   // N Mc -: kitty
    {0x115F, 0x115F},   // W Lo -: kitty
    {0x1715, 0x1715},   // N Mc -: kitty
    {0x1734, 0x1734},   // N Mc -: kitty
    {0x17B6, 0x17C8},   // N Mc -: kitty
    {0x1923, 0x1938},   // N Mc -: kitty
    {0x1A19, 0x1A1A},   // N Mc -: kitty
    {0x1A55, 0x1A72},   // N Mc -: kitty
    {0x1B04, 0x1B04},   // N Mc -: kitty
    {0x1B35, 0x1B44},   // N Mc -: kitty
    {0x1B82, 0x1B82},   // N Mc -: kitty
    {0x1BA1, 0x1BAA},   // N Mc -: kitty
    {0x1BE7, 0x1BF3},   // N Mc -: kitty
    {0x1C24, 0x1C35},   // N Mc -: kitty
    {0x1CE1, 0x1CE1},   // N Mc -: kitty
    {0x1CF7, 0x1CF7},   // N Mc -: kitty
    {0x302E, 0x3030},   // W Mc -, W Pd E: kitty
    {0x303D, 0x303D},   // W Po E: kitty
    {0x3164, 0x3164},   // W Lo -: kitty
    {0x3248, 0x324F},   // A No -: kitty vte
    {0x3297, 0x3297},   // W So E: kitty
    {0x3299, 0x3299},   // W So E: kitty
    {0x4DC0, 0x4DFF},   // N So -: kitty vte
    {0xA823, 0xA827},   // N Mc -: kitty
    {0xA880, 0xA881},   // N Mc -: kitty
    {0xA8B4, 0xA8C3},   // N Mc -: kitty
    {0xA952, 0xA953},   // N Mc -: kitty
    {0xA983, 0xA983},   // N Mc -: kitty
    {0xA9B4, 0xA9C0},   // N Mc -: kitty
    {0xAA2F, 0xAA34},   // N Mc -: kitty
    {0xAA4D, 0xAA4D},   // N Mc -: kitty
    {0xAA7B, 0xAA7D},   // N Mc -: kitty
    {0xAAEB, 0xAAEF},   // N Mc -: kitty
    {0xAAF5, 0xAAF5},   // N Mc -: kitty
    {0xABE3, 0xABEA},   // N Mc -: kitty
    {0xABEC, 0xABEC},   // N Mc -: kitty
    {0xFFA0, 0xFFA0},   // H Lo -: kitty
    {0x11000, 0x11002}, // N Mc -: kitty
    {0x11082, 0x11082}, // N Mc -: kitty
    {0x110B0, 0x110B8}, // N Mc -: kitty
    {0x110BD, 0x110BD}, // N Cf -: kitty vte
    {0x110CD, 0x110CD}, // N Cf -: kitty vte
    {0x1112C, 0x1112C}, // N Mc -: kitty
    {0x11145, 0x11146}, // N Mc -: kitty
    {0x11182, 0x11182}, // N Mc -: kitty
    {0x111B3, 0x111C0}, // N Mc -: kitty
    {0x111CE, 0x111CE}, // N Mc -: kitty
    {0x1122C, 0x11235}, // N Mc -: kitty
    {0x112E0, 0x112E2}, // N Mc -: kitty
    {0x11302, 0x11303}, // N Mc -: kitty
    {0x1133E, 0x1134D}, // N Mc -: kitty
    {0x11357, 0x11357}, // N Mc -: kitty
    {0x11362, 0x11363}, // N Mc -: kitty
    {0x11435, 0x11445}, // N Mc -: kitty
    {0x114B0, 0x114C1}, // N Mc -: kitty
    {0x115AF, 0x115BE}, // N Mc -: kitty
    {0x11630, 0x1163E}, // N Mc -: kitty
    {0x116AC, 0x116B6}, // N Mc -: kitty
    {0x11720, 0x11726}, // N Mc -: kitty
    {0x1182C, 0x11838}, // N Mc -: kitty
    {0x11930, 0x1193D}, // N Mc -: kitty
    {0x11940, 0x11940}, // N Mc -: kitty
    {0x11942, 0x11942}, // N Mc -: kitty
    {0x119D1, 0x119DF}, // N Mc -: kitty
    {0x119E4, 0x119E4}, // N Mc -: kitty
    {0x11A39, 0x11A39}, // N Mc -: kitty
    {0x11A57, 0x11A58}, // N Mc -: kitty
    {0x11A97, 0x11A97}, // N Mc -: kitty
    {0x11C2F, 0x11C3E}, // N Mc -: kitty
    {0x11CA9, 0x11CB4}, // N Mc -: kitty
    {0x11D8A, 0x11D96}, // N Mc -: kitty
    {0x11EF5, 0x11EF6}, // N Mc -: kitty
    {0x16F51, 0x16F87}, // N Mc -: kitty
    {0x16FF0, 0x16FF1}, // W Mc -: kitty
    {0x1D165, 0x1D166}, // N Mc -: kitty
    {0x1D16D, 0x1D172}, // N Mc -: kitty
    {0x1F1E6, 0x1F1FF}, // N So EP: kitty
    {0x1F202, 0x1F202}, // W So E: kitty
    {0x1F237, 0x1F237}, // W So E: kitty
    {0x1F3FB, 0x1F3FF}, // W Sk EP: kitty
};

// The look-up halves the table, so each range must end before the next begins.
constexpr bool ranges_sorted() {
    for (size_t i = 0; i < std::size(stand_in_ranges); i++)
        if (stand_in_ranges[i].last < stand_in_ranges[i].first ||
            (i > 0 && stand_in_ranges[i].first <= stand_in_ranges[i - 1].last))
            return false;
    return true;
}
static_assert(ranges_sorted(), "stand_in_ranges must be sorted and apart");

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed sequence that starts at text[at], its character in *code; 0
// where none starts there (an ASCII or continuation byte, a lead that only an overlong form, a
// surrogate or a character past U+10FFFF would need, or a sequence cut short).
int decode(const unsigned char *text, int64_t length, int64_t at, char32_t *code) {
    unsigned char lead = text[at];
    // The second byte's range is narrower after some leads: that is where overlong forms,
    // surrogates and characters past U+10FFFF would be.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0xC2 || lead > 0xF4)
        return 0;
    int n = 2;
    char32_t c = lead & 0x1F;
    if (lead >= 0xF0) {
        n = 4;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else if (lead >= 0xE0) {
        n = 3;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    }
    if (length - at < n || text[at + 1] < low || text[at + 1] > high)
        return 0;
    for (int i = 1; i < n; i++) {
        if (!is_continuation(text[at + i]))
            return 0;
        c = c << 6 | (text[at + i] & 0x3F);
    }
    *code = c;
    return n;
}

// The cells the glyph of `code`, encoded in `n` bytes, takes: 1 or 2; 0 where its bytes are
// stand-ins (C1 controls, characters that are not printable or take no cell or more cells
// than they have bytes, and those of the table of stand-ins).
int glyph_width(char32_t code, int n) {
    if (code < 0xA0 || !iswprint(static_cast<wint_t>(code)) || drawn_as_stand_ins(code))
        return 0;
    int width = wcwidth(static_cast<wchar_t>(code));
    return (width == 1 || width == 2) && width <= n ? width : 0;
}

// glyph_width, kept in `widths` where one is given: one byte a character, 0 until found, then
// the width plus one. A character's sequence has one length, so the character alone is the key.
int known_glyph_width(char32_t code, int n, GlyphWidths *widths) {
    if (widths == nullptr)
        return glyph_width(code, n);
    std::unique_ptr<uint8_t[]> *block = &widths->blocks[code >> 8];
    if (*block == nullptr)
        *block = std::make_unique<uint8_t[]>(256);
    uint8_t *known = &(*block)[code & 0xFF];
    if (*known == 0)
        *known = static_cast<uint8_t>(glyph_width(code, n) + 1);
    return *known - 1;
}

} // namespace

bool drawn_as_stand_ins(char32_t code) {
    const CodeRange *end = stand_in_ranges + std::size(stand_in_ranges);
    const CodeRange *after = std::upper_bound(
        stand_in_ranges, end, code, [](char32_t c, const CodeRange &r) { return c < r.first; });
    return after != stand_in_ranges && code <= after[-1].last;
}

GlyphWidths *current_glyph_widths() {
    static GlyphWidths widths;
    static std::string locale;
    const char *now = setlocale(LC_CTYPE, nullptr);
    if (locale != (now != nullptr ? now : "")) {
        for (std::unique_ptr<uint8_t[]> &block : widths.blocks)
            block.reset();
        locale = now != nullptr ? now : "";
    }
    return &widths;
}

int glyph_width_of(char32_t code, GlyphWidths *widths) {
    if (code < 0x80 || code > 0x10FFFF)
        return 0;
    return known_glyph_width(code, code < 0x800 ? 2 : (code < 0x10000 ? 3 : 4), widths);
}

bool locale_is_utf8() {
    const char *codeset = nl_langinfo(CODESET);
    return codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
}

int64_t line_glyph_cells(const unsigned char *text, int64_t length, int64_t first, int64_t count,
                         bool utf8, GlyphCell *cells, GlyphWidths *widths) {
    if (first < 0 || count <= 0 || first >= length)
        return 0;
    int64_t end = count < length - first ? first + count : length;
    // A non-continuation byte always starts a cell of its own or a sequence, so decoding from
    // the nearest one before `first` (at most 3 back, as a sequence has at most 4 bytes) gives
    // the cells a decoding from the start of the line would.
    int64_t at = first;
    while (utf8 && at > 0 && first - at < 3 && is_continuation(text[at]))
        at--;
    while (at < end) {
        unsigned char byte = text[at];
        char32_t code = 0;
        int n = utf8 && byte >= 0x80 ? decode(text, length, at, &code) : 0;
        int width = n > 0 ? known_glyph_width(code, n, widths) : 0;
        if (width == 0) {
            if (at >= first)
                cells[at - first] = GlyphCell{byte, CellKind::byte, 0, 1, 1};
            at++;
            continue;
        }
        for (int i = 0; i < n; i++) {
            int64_t p = at + i;
            if (p < first || p >= end)
                continue;
            CellKind kind =
                i == 0 ? CellKind::glyph : (i < width ? CellKind::glyph_right : CellKind::filler);
            cells[p - first] = GlyphCell{code, kind, static_cast<uint8_t>(i),
                                         static_cast<uint8_t>(n), static_cast<uint8_t>(width)};
        }
        at += n;
    }
    return end - first;
}
