// The layout on the in-memory screen: gutter, which rows and columns loading draws, byte cells.
#include "buffer_model.h"
#include "screen_check.h"
#include "screen_fixture.h"
#include "view.h"

#include <gtest/gtest.h>

TEST(View, Smoke) {
    ScreenFixture screen = open_screen(5, 20);
    ASSERT_NE(screen.screen, nullptr);
    Editor editor = load_editor("hello\nworld\n");
    EXPECT_EQ(screen_check(&editor), "");
    EXPECT_EQ(screen_row_text(0), "1    hello          ");
    editor_release(&editor);
    close_screen(&screen);
}
