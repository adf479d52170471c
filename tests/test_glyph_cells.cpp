// The cell of each kind of byte sequence, under a UTF-8 locale and under C: which bytes are
// glyphs, fillers and stand-ins, and that a row started anywhere gets the cells a row started
// at the line's start would.
// SPDX-License-Identifier: MIT
#include "glyph_cells.h"
#include "printed_values.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

namespace {

// The character type's locale for one test, the C locale again after it.
struct LocaleScope {
    bool set;
    explicit LocaleScope(const char *name) : set(setlocale(LC_CTYPE, name) != nullptr) {}
    ~LocaleScope() { setlocale(LC_CTYPE, "C"); }
};

struct Case {
    const char *what;
    std::string bytes;
    std::string kinds; // under UTF-8, a letter a byte: b byte, g glyph, r right half, f filler
    char32_t code;     // the first glyph's character, where there is one
};

// Each class of sequence, in a line of its own and between ASCII letters.
const Case cases[] = {
    {"printable ASCII", "a~ Z", "bbbb", 0},
    {"control bytes and DEL", "\t\x1b\x7f", "bbb", 0},
    {"2-byte glyph", "caf\xc3\xa9", "bbbgf", 0xE9},
    {"no-break space", "\xc2\xa0", "gf", 0xA0},
    {"3-byte narrow glyph", "\xe2\x82\xac", "gff", 0x20AC},
    {"3-byte wide glyph", "\xe6\x97\xa5", "grf", 0x65E5},
    {"4-byte narrow glyph", "\xf0\x90\x80\x80", "gfff", 0x10000},
    {"4-byte wide glyph", "\xf0\x9f\x98\x80", "grff", 0x1F600},
    {"glyphs side by side", "\xe6\x97\xa5\xc3\xa9x", "grfgfb", 0x65E5},
    {"combining mark, width 0", "e\xcc\x81", "bbb", 0},
    {"zero width joiner", "\xe2\x80\x8d", "bbb", 0},
    {"variation selector 16", "\xef\xb8\x8f", "bbb", 0},
    {"bidi format character", "\xe2\x80\x8f", "bbb", 0},
    {"unassigned, width -1", "\xcd\xb8", "bb", 0},
    {"C1 controls", "\xc2\x80\xc2\x9f", "bbbb", 0},
    {"lead then ASCII", "\xc3\x41", "bb", 0},
    {"3-byte lead, continuation, ASCII", "\xe6\x97\x41", "bbb", 0},
    {"overlong 2-byte", "\xc0\x80\xc1\xbf", "bbbb", 0},
    {"overlong 3-byte, of a slash", "\xe0\x80\xaf", "bbb", 0},
    {"overlong 3-byte, of e acute", "\xe0\x83\xa9", "bbb", 0},
    {"overlong 4-byte, of a slash", "\xf0\x80\x80\xaf", "bbbb", 0},
    {"overlong 4-byte, of a wide glyph", "\xf0\x86\x97\xa5", "bbbb", 0},
    {"surrogate", "\xed\xa0\x80", "bbb", 0},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "bbbb", 0},
    {"lead byte F5", "\xf5\x80\x80\x80", "bbbb", 0},
    {"soft hyphen, which a terminal draws in no cell", "\xc2\xad", "bb", 0},
    {"spacing mark, which a terminal draws in no cell", "\xe0\xa4\xbe", "bbb", 0},
    {"hexagram, which terminals draw narrow", "\xe4\xb7\x80", "bbb", 0},
    {"regional indicator, which a terminal draws wide", "\xf0\x9f\x87\xab", "bbbb", 0},
    {"lone continuation", "a\xa9", "bb", 0},
    {"continuation after a glyph", "\xc3\xa9\xa9", "gfb", 0xE9},
    {"3-byte glyph cut by the line end", "a\xe6\x97", "bbb", 0},
    {"4-byte glyph cut by the line end", "\xf0\x9f\x98", "bbb", 0},
};

const unsigned char *bytes_of(const std::string &text) {
    return reinterpret_cast<const unsigned char *>(text.data());
}

std::vector<GlyphCell> cells_of(const std::string &text, int64_t first, int64_t count, bool utf8,
                                GlyphWidths *widths = nullptr) {
    std::vector<GlyphCell> cells(static_cast<size_t>(count > 0 ? count : 0));
    int64_t n = line_glyph_cells(bytes_of(text), static_cast<int64_t>(text.size()), first, count,
                                 utf8, cells.data(), widths);
    cells.resize(static_cast<size_t>(n));
    return cells;
}

char kind_letter(CellKind kind) {
    switch (kind) {
    case CellKind::byte:
        return 'b';
    case CellKind::glyph:
        return 'g';
    case CellKind::glyph_right:
        return 'r';
    case CellKind::filler:
        return 'f';
    }
    return '?';
}

std::string kinds_of(const std::vector<GlyphCell> &cells) {
    std::string kinds;
    for (const GlyphCell &cell : cells)
        kinds += kind_letter(cell.kind);
    return kinds;
}

// Every cell agrees with its kind: a byte is itself, one byte long; a glyph's cells name its
// place in the sequence, and those at places below its width are the glyph's.
void expect_consistent(const std::string &text, const std::vector<GlyphCell> &cells,
                       const char *what) {
    for (size_t i = 0; i < cells.size(); i++) {
        const GlyphCell &cell = cells[i];
        SCOPED_TRACE(std::string(what) + ", byte " + std::to_string(i));
        if (cell.kind == CellKind::byte) {
            EXPECT_EQ(cell.code, static_cast<unsigned char>(text[i]));
            EXPECT_EQ(cell.place, 0);
            EXPECT_EQ(cell.length, 1);
            EXPECT_EQ(cell.width, 1);
            continue;
        }
        ASSERT_LE(cell.place, i);
        ASSERT_LT(cell.place, cell.length);
        const GlyphCell &start = cells[i - cell.place];
        EXPECT_EQ(start.kind, CellKind::glyph);
        EXPECT_EQ(start.code, cell.code);
        EXPECT_EQ(start.length, cell.length);
        CellKind kind = cell.place == 0
                            ? CellKind::glyph
                            : (cell.place < cell.width ? CellKind::glyph_right : CellKind::filler);
        EXPECT_EQ(cell.kind, kind);
    }
}

TEST(GlyphCells, EachClassUnderUtf8) {
    LocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.set);
    ASSERT_TRUE(locale_is_utf8());
    for (const Case &c : cases) {
        std::vector<GlyphCell> cells = cells_of(c.bytes, 0, 64, true);
        EXPECT_EQ(kinds_of(cells), c.kinds) << c.what;
        expect_consistent(c.bytes, cells, c.what);
        size_t glyph = c.kinds.find('g');
        if (glyph != std::string::npos) {
            EXPECT_EQ(cells[glyph].code, c.code) << c.what;
        }
    }
}

// Widths kept from one row to the next give the cells the locale gives: as they are first
// found, and when every one comes from what was kept.
TEST(GlyphCells, KeptWidthsGiveTheLocalesCells) {
    LocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.set);
    auto widths = std::make_unique<GlyphWidths>();
    for (const char *pass : {"found", "kept"})
        for (const Case &c : cases)
            EXPECT_EQ(kinds_of(cells_of(c.bytes, 0, 64, true, widths.get())), c.kinds)
                << c.what << ", widths " << pass;
}

// The widths kept for the locale in force are begun anew when it changes: a character found
// to be stand-ins under C is a glyph under C.UTF-8, and stand-ins again back under C.
TEST(GlyphCells, WidthsOfTheLocaleInForceFollowItsChanges) {
    const std::string text = "caf\xc3\xa9";
    for (const char *name : {"C", "C.UTF-8", "C"}) {
        LocaleScope locale(name);
        ASSERT_TRUE(locale.set);
        EXPECT_EQ(kinds_of(cells_of(text, 0, 8, true, current_glyph_widths())),
                  std::string(name) == "C" ? "bbbbb" : "bbbgf")
            << name;
    }
}

// The table of characters drawn as stand-ins holds the ends of its ranges and nothing beside.
TEST(GlyphCells, DrawnAsStandInsAtTheEndsOfRanges) {
    const struct {
        char32_t code;
        bool stand_ins;
    } cases[] = {{0xA0, false},    {0xAC, false},    {0xAD, true},    {0xAE, false},
                 {0x4DBF, false},  {0x4DC0, true},   {0x4DFF, true},  {0x4E00, false},
                 {0x1F1E5, false}, {0x1F1E6, true},  {0x1F3FF, true}, {0x1F400, false},
                 {0x1F600, false}, {0x10FFFD, false}};
    for (const auto &c : cases)
        EXPECT_EQ(drawn_as_stand_ins(c.code), c.stand_ins)
            << std::hex << "U+" << static_cast<unsigned>(c.code);
}

// The line ends where its length says, although more bytes of the sequence follow in memory.
TEST(GlyphCells, ASequenceCutByTheLineLengthIsStandIns) {
    LocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.set);
    const std::string text = "a\xf0\x9f\x98\x80";
    for (int64_t length = 2; length <= 4; length++) {
        GlyphCell cells[8];
        ASSERT_EQ(line_glyph_cells(bytes_of(text), length, 0, 8, true, cells), length);
        for (int64_t i = 0; i < length; i++)
            EXPECT_EQ(cells[i].kind, CellKind::byte) << "length " << length << ", byte " << i;
    }
}

// Under C every byte is a cell of its own, the byte itself, whatever the caller asks.
TEST(GlyphCells, EachClassUnderC) {
    LocaleScope locale("C");
    ASSERT_TRUE(locale.set);
    ASSERT_FALSE(locale_is_utf8());
    for (const Case &c : cases) {
        std::vector<GlyphCell> cells = cells_of(c.bytes, 0, 64, locale_is_utf8());
        EXPECT_EQ(kinds_of(cells), std::string(c.bytes.size(), 'b')) << c.what;
        expect_consistent(c.bytes, cells, c.what);
    }
}

// A row that starts and ends anywhere, inside a sequence too, gets the cells that the whole
// line's decoding gives those bytes, and no more than the line has.
TEST(GlyphCells, ARowFromAnyColumnIsASliceOfTheLine) {
    LocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.set);
    std::string line;
    for (const Case &c : cases)
        line += c.bytes;
    std::vector<GlyphCell> whole = cells_of(line, 0, static_cast<int64_t>(line.size()), true);
    ASSERT_EQ(whole.size(), line.size());
    std::string kinds = kinds_of(whole);
    for (int64_t first = 0; first <= static_cast<int64_t>(line.size()); first++) {
        for (int64_t count : {int64_t{1}, int64_t{2}, int64_t{5}, int64_t{1000}}) {
            std::vector<GlyphCell> part = cells_of(line, first, count, true);
            int64_t left = static_cast<int64_t>(line.size()) - first;
            ASSERT_EQ(static_cast<int64_t>(part.size()), count < left ? count : left)
                << "from " << first << ", " << count;
            EXPECT_EQ(kinds_of(part), kinds.substr(static_cast<size_t>(first), part.size()))
                << "from " << first << ", " << count;
            for (size_t i = 0; i < part.size(); i++)
                EXPECT_EQ(part[i].place, whole[static_cast<size_t>(first) + i].place)
                    << "from " << first << ", cell " << i;
        }
    }
}

} // namespace
