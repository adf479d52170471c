// What each byte of a line is on screen: a byte of its own (printable ASCII, or a stand-in), or
// a part of the glyph of a UTF-8 character, which takes the cells of its first bytes and leaves
// a filler on each other. Pure: reads bytes and the locale's character widths, draws nothing.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>

enum class CellKind : uint8_t {
    byte,        // the byte alone: printable ASCII as itself, any other byte its stand-in
    glyph,       // the first cell of a glyph, the whole glyph when it is one cell wide
    glyph_right, // the second cell of a wide glyph (the terminal's continuation of it)
    filler,      // a byte of a glyph past the glyph's width
};

// One byte's cell. The glyph the byte belongs to starts `place` bytes before it.
struct GlyphCell {
    char32_t code; // the glyph's character; the byte itself for CellKind::byte
    CellKind kind;
    uint8_t place;  // the byte's place in its sequence, from 0 (0 for CellKind::byte)
    uint8_t length; // bytes in the sequence, 1 to 4 (1 for CellKind::byte)
    uint8_t width;  // cells the glyph takes, 1 or 2 (1 for CellKind::byte)
};

// Whether the locale's character set is UTF-8, once setlocale(LC_CTYPE, "") has chosen it.
bool locale_is_utf8();

// Whether a character that wcwidth gives one or two cells is drawn as stand-ins all the same,
// because some terminal draws its class wider or narrower than wcwidth says.
bool drawn_as_stand_ins(char32_t code);

// What each character's glyph takes, as glyph_cells.cpp decides it from the locale, kept once
// found: every frame asks again for each glyph it shows, and the locale's answer costs more
// than the rest of the cell. Filled as characters come, a block of 256 at a time; its answers
// hold while the locale stays as it was when they were found.
struct GlyphWidths {
    std::unique_ptr<uint8_t[]> blocks[0x110000 / 256];
};

// The widths kept for the locale in force: begun anew whenever LC_CTYPE has changed since the
// last call, since the widths are the locale's.
GlyphWidths *current_glyph_widths();

// The cells the glyph of `code` takes when its UTF-8 sequence is drawn as one: 1 or 2; 0 where
// its bytes are stand-ins (and for ASCII, which is no glyph). Kept in `widths` where given.
int glyph_width_of(char32_t code, GlyphWidths *widths);

// The cells of bytes first .. first + count - 1 of the line `text` of `length` bytes, into
// cells[0 ..]; the count filled is returned (fewer where the line ends first). A sequence
// that starts before `first` is decoded from its start, so cells[0] may be a filler or the
// right half of a wide glyph. With `utf8` false, every byte is CellKind::byte. The widths are
// asked of the locale each time, or kept in `widths` where one is given.
int64_t line_glyph_cells(const unsigned char *text, int64_t length, int64_t first, int64_t count,
                         bool utf8, GlyphCell *cells, GlyphWidths *widths = nullptr);
