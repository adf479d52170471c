// The tests' own layout of the screen: the gutter at its widths, rows cut, padded and blank,
// the cursor's place, and how positions, bytes and the decoders' scans print.
// SPDX-License-Identifier: MIT
#include "printed_values.h"
#include "screen_layout.h"

#include <gtest/gtest.h>

// The one table of gutter widths in the tests; View.GutterWidth holds nib's gutter to this rule.
TEST(ScreenLayout, GutterWidensAtLine10000) {
    const struct {
        uint64_t line_count;
        int gutter;
    } cases[] = {{0, 5},     {1, 5},      {9, 5},      {999, 5},     {9999, 5},        {10000, 6},
                 {99999, 6}, {100000, 7}, {999999, 7}, {1000000, 8}, {4294967295u, 11}};
    for (const auto &c : cases)
        EXPECT_EQ(layout_gutter(c.line_count), c.gutter) << c.line_count << " lines";
}

TEST(ScreenLayout, RowsAndTheCursor) {
    EXPECT_EQ(layout_row(3, {1, "ab  "}), "1    ab");
    EXPECT_EQ(layout_row(3, {2, "ab"}, 9), "2    ab  ");
    EXPECT_EQ(layout_row(3, {3, "abcdef"}, 8), "3    abc");
    EXPECT_EQ(layout_row(3, {0, ""}, 4), "    ");
    EXPECT_EQ(layout_row(3, {0, ""}), "");
    EXPECT_EQ(layout_row(10000, {9999, "x"}), "9999  x");
    EXPECT_EQ(layout_row(10000, {10000, "x"}), "10000 x");
    EXPECT_EQ(layout_rows(12, numbered_line_rows(9, 2, "l")),
              (std::vector<std::string>{"9    l9", "10   l10"}));
    EXPECT_EQ(layout_cursor(12, 1, 3), (ScreenPlace{1, 8}));
    EXPECT_EQ(layout_cursor(10000, 0, 0), (ScreenPlace{0, 6}));
}

TEST(ScreenLayout, PrintsPlacesAndBytesReadably) {
    EXPECT_EQ(testing::PrintToString(ScreenPlace{3, 7}), "(3, 7)");
    EXPECT_EQ(escaped_bytes("\x1b[A\b\r\n\\a\x7f\xff"), "\\E[A\\x08\\x0d\\x0a\\\\a\\x7f\\xff");
}

TEST(ScreenLayout, PrintsScansAndKindsByName) {
    using testing::PrintToString;
    EXPECT_EQ(PrintToString(SequenceScan::complete), "complete");
    EXPECT_EQ(PrintToString(SequenceScan::incomplete), "incomplete");
    EXPECT_EQ(PrintToString(SequenceScan::not_sequence), "not a sequence");
    EXPECT_EQ(PrintToString(AnswerScan::answer), "answer");
    EXPECT_EQ(PrintToString(AnswerScan::wait), "wait");
    EXPECT_EQ(PrintToString(AnswerScan::other), "other");
    EXPECT_EQ(PrintToString(HeadKind::key), "key");
    EXPECT_EQ(PrintToString(HeadKind::answer), "answer");
    EXPECT_EQ(PrintToString(HeadKind::skipped), "skipped");
    EXPECT_EQ(PrintToString(HeadKind::wait), "wait");
    EXPECT_EQ(PrintToString(CellKind::byte), "byte");
    EXPECT_EQ(PrintToString(CellKind::glyph), "glyph");
    EXPECT_EQ(PrintToString(CellKind::glyph_right), "glyph_right");
    EXPECT_EQ(PrintToString(CellKind::filler), "filler");
}
