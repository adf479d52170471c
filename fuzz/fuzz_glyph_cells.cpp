// Fuzzes the glyph cells of a line under C.UTF-8: any bytes must get the cells that the C
// library's own UTF-8 decoder (mbrtowc) and widths give, a row started at any byte the cells
// of the whole line, and with UTF-8 off every byte a cell of its own.
// SPDX-License-Identifier: MIT
#include "glyph_cells.h"
#include "utf8_locale.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

void require(bool holds, const char *what) {
    if (!holds) {
        fprintf(stderr, "fuzz_glyph_cells: %s\n", what);
        abort();
    }
}

// The cells as the C library decodes and measures the bytes: a sequence that mbrtowc takes
// whole, of a printable character from U+00A0 on that is 1 or 2 cells wide (no wider than
// its bytes) and not one of the stand-ins, is a glyph; every other byte a cell of its own.
std::vector<GlyphCell> expected_cells(const unsigned char *text, size_t size) {
    std::vector<GlyphCell> cells;
    size_t at = 0;
    while (at < size) {
        mbstate_t state{};
        wchar_t wide = 0;
        size_t n = text[at] < 0x80 ? 0
                                   : mbrtowc(&wide, reinterpret_cast<const char *>(text + at),
                                             size - at, &state);
        int width = n >= 2 && n <= 4 ? wcwidth(wide) : 0;
        char32_t code = static_cast<char32_t>(wide);
        bool glyph = n >= 2 && n <= 4 && code >= 0xA0 && iswprint(static_cast<wint_t>(wide)) &&
                     (width == 1 || width == 2) && !drawn_as_stand_ins(code);
        if (!glyph) {
            cells.push_back(GlyphCell{text[at], CellKind::byte, 0, 1, 1});
            at++;
            continue;
        }
        for (size_t i = 0; i < n; i++) {
            CellKind kind =
                i == 0 ? CellKind::glyph
                       : (static_cast<int>(i) < width ? CellKind::glyph_right : CellKind::filler);
            cells.push_back(GlyphCell{code, kind, static_cast<uint8_t>(i), static_cast<uint8_t>(n),
                                      static_cast<uint8_t>(width)});
        }
        at += n;
    }
    return cells;
}

bool same(const GlyphCell &a, const GlyphCell &b) {
    return a.code == b.code && a.kind == b.kind && a.place == b.place && a.length == b.length &&
           a.width == b.width;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_utf8_locale();
    require(locale_is_utf8(), "C.UTF-8 is not UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int64_t length = static_cast<int64_t>(size);
    std::vector<GlyphCell> want = expected_cells(data, size);
    std::vector<GlyphCell> cells(size + 1);
    require(line_glyph_cells(data, length, 0, length + 1, true, cells.data()) == length,
            "a line's row has other than its bytes' count of cells");
    for (size_t i = 0; i < size; i++)
        require(same(cells[i], want[i]), "a cell differs from the C library's decoding");
    // Rows from every byte of the first 64, two cells long and to the end.
    for (int64_t first = 0; first < length && first < 64; first++) {
        for (int64_t count : {int64_t{2}, length - first}) {
            int64_t n = line_glyph_cells(data, length, first, count, true, cells.data());
            require(n == (count < length - first ? count : length - first), "a row's length");
            for (int64_t i = 0; i < n; i++)
                require(same(cells[static_cast<size_t>(i)], want[static_cast<size_t>(first + i)]),
                        "a row started inside the line differs from the whole line's cells");
        }
    }
    // With the widths kept across inputs, as the render keeps them across frames.
    static GlyphWidths kept;
    require(line_glyph_cells(data, length, 0, length, true, cells.data(), &kept) == length,
            "a row with kept widths has other than its bytes' count of cells");
    for (size_t i = 0; i < size; i++)
        require(same(cells[i], want[i]), "a cell with kept widths differs from the decoding");
    require(line_glyph_cells(data, length, 0, length, false, cells.data()) == length,
            "a row without UTF-8 has other than its bytes' count of cells");
    for (size_t i = 0; i < size; i++)
        require(same(cells[i], GlyphCell{data[i], CellKind::byte, 0, 1, 1}),
                "without UTF-8 a byte is not a cell of its own");
    return 0;
}
