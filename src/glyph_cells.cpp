// The cells of a line's bytes: UTF-8 decoding in its strict form (shortest form, no surrogate,
// at most U+10FFFF) and the locale's widths, a row at a time.
// SPDX-License-Identifier: MIT
#include "glyph_cells.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>

namespace {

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
    int n = 0;
    char32_t c = 0;
    if (lead < 0xC2) {
        return 0;
    } else if (lead < 0xE0) {
        n = 2;
        c = lead & 0x1F;
    } else if (lead < 0xF0) {
        n = 3;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead < 0xF5) {
        n = 4;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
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
// than they have bytes).
int glyph_width(char32_t code, int n) {
    if (code < 0xA0 || !iswprint(static_cast<wint_t>(code)))
        return 0;
    int width = wcwidth(static_cast<wchar_t>(code));
    return (width == 1 || width == 2) && width <= n ? width : 0;
}

} // namespace

bool locale_is_utf8() {
    const char *codeset = nl_langinfo(CODESET);
    return codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
}

int64_t line_glyph_cells(const unsigned char *text, int64_t length, int64_t first, int64_t count,
                         bool utf8, GlyphCell *cells) {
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
        int width = n > 0 ? glyph_width(code, n) : 0;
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
