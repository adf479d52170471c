// The cells row_cells gives a row of UTF-8 text: glyphs, wide glyphs in one entry over two
// columns, fillers in the filler's attribute, stand-ins, the cut at both edges of the window,
// and the C locale's stand-ins for the same bytes.
// SPDX-License-Identifier: MIT
#include "view.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// The character type's locale for one test, the C locale again after it.
struct CtypeLocale {
    bool set;
    explicit CtypeLocale(const char *name) : set(setlocale(LC_CTYPE, name) != nullptr) {}
    ~CtypeLocale() { setlocale(LC_CTYPE, "C"); }
};

std::string utf8_of(wchar_t c) {
    std::string out;
    uint32_t u = static_cast<uint32_t>(c);
    if (u < 0x80)
        return std::string(1, static_cast<char>(u));
    int n = u < 0x800 ? 2 : (u < 0x10000 ? 3 : 4);
    out.resize(static_cast<size_t>(n));
    for (int i = n - 1; i > 0; i--, u >>= 6)
        out[static_cast<size_t>(i)] = static_cast<char>(0x80 | (u & 0x3F));
    out[0] = static_cast<char>(((0xFF00 >> n) & 0xFF) | u);
    return out;
}

// The entries from `first` as text: a character as itself, in [ ] when in reverse video, in
// { } when dim.
std::string entries_text(const RowCell *cells, int32_t first, int32_t count) {
    std::string text;
    for (int32_t i = first; i < count; i++) {
        std::string ch = utf8_of(static_cast<wchar_t>(cells[i] & cell_char_mask));
        RowCell look = cells[i] & ~cell_char_mask;
        if (look == cell_reverse)
            ch = "[" + ch + "]";
        else if (look == cell_dim)
            ch = "{" + ch + "}";
        else if (look != 0)
            ch = "<look?>";
        text += ch;
    }
    return text;
}

struct RowCase {
    const char *what;
    std::string bytes;
    int32_t left;
    int32_t text_cols; // columns beside the gutter
    bool utf8;
    std::string want;     // entries_text of the bytes shown
    int32_t want_columns; // beside the gutter
};

const RowCase cases[] = {
    {"2-byte glyph then a filler", "caf\xc3\xa9!", 0, 30, true, "café{.}!", 6},
    {"wide glyph on two columns then a filler", "\xe6\x97\xa5x", 0, 30, true, "日{.}x", 4},
    {"4-byte wide glyph then two fillers", "\xf0\x9f\x98\x80", 0, 30, true, "😀{.}{.}", 4},
    {"combining mark and C1 as stand-ins", "e\xcc\x81\xc2\x85", 0, 30, true, "e[?][?][?][?]", 5},
    {"truncated sequence at the line's end", "\xe6\x97", 0, 30, true, "[?][?]", 2},
    {"the same bytes under C", "caf\xc3\xa9\xe6\x97\xa5", 0, 30, false, "caf[?][?][?][?][?]", 8},
    {"wide glyph whose right half is past the edge", "ab\xe6\x97\xa5", 0, 3, true, "ab{.}", 3},
    {"wide glyph that just fits", "a\xe6\x97\xa5", 0, 3, true, "a日", 3},
    {"first column on a right half", "\xe6\x97\xa5x", 1, 30, true, "{.}{.}x", 3},
    {"first column on a filler", "\xc3\xa9x", 1, 30, true, "{.}x", 2},
};

TEST(RowGlyphs, EachCaseInItsCells) {
    CtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.set);
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.what);
        View view = new_view(1, 1, 5 + c.text_cols);
        view.left = c.left;
        std::vector<RowCell> cells(static_cast<size_t>(view.cols));
        RowFill fill = row_cells(&view, 0, reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                 static_cast<uint32_t>(c.bytes.size()), CellStyle{c.utf8, cell_dim},
                                 cells.data());
        ASSERT_GE(fill.entries, 5);
        EXPECT_EQ(entries_text(cells.data(), 0, 5), "1    ");
        EXPECT_EQ(entries_text(cells.data(), 5, fill.entries), c.want);
        EXPECT_EQ(fill.columns, 5 + c.want_columns);
    }
}

// A filler takes the style's attribute: reverse video on a terminal without dim.
TEST(RowGlyphs, FillerInTheStylesAttribute) {
    CtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.set);
    View view = new_view(1, 1, 20);
    std::vector<RowCell> cells(20);
    const std::string bytes = "\xc3\xa9";
    RowFill fill = row_cells(&view, 0, reinterpret_cast<const unsigned char *>(bytes.data()), 2,
                             CellStyle{true, cell_reverse}, cells.data());
    EXPECT_EQ(entries_text(cells.data(), 5, fill.entries), "é[.]");
}

// A row of wide glyphs longer than the stretch of cells decoded at a time: every glyph whole,
// with its filler, up to the right edge.
TEST(RowGlyphs, AWideRowPastTheStretchDecodedAtOnce) {
    CtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.set);
    std::string bytes, want;
    for (int i = 0; i < 200; i++) {
        bytes += "\xe6\x97\xa5";
        want += "日{.}";
    }
    View view = new_view(1, 1, 5 + 600);
    std::vector<RowCell> cells(static_cast<size_t>(view.cols));
    RowFill fill =
        row_cells(&view, 0, reinterpret_cast<const unsigned char *>(bytes.data()),
                  static_cast<uint32_t>(bytes.size()), CellStyle{true, cell_dim}, cells.data());
    EXPECT_EQ(entries_text(cells.data(), 5, fill.entries), want);
    EXPECT_EQ(fill.columns, 605);
    EXPECT_EQ(fill.entries, 405);
}

} // namespace
