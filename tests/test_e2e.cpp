// End-to-end cases of the editor's foundations: the command line, loading and drawing a file,
// the modes, and how the program leaves. The real binary runs in a pseudo-terminal.
#include "pty_harness.h"

#include <gtest/gtest.h>

TEST(Start, NoArgumentsShowsAnEmptyBufferAndQuitRestoresTheTerminal) {
    PtySession s;
    ASSERT_TRUE(pty_start(&s, PtyOptions{}));
    ASSERT_TRUE(pty_wait_ready(&s)) << pty_dump(&s);
    for (int row = 0; row < s.rows; row++)
        EXPECT_EQ(pty_row(&s, row), "") << pty_dump(&s);
    EXPECT_EQ(pty_cursor(&s), (PtyPos{0, 5}));
    termios during;
    ASSERT_TRUE(pty_termios(&s, &during));
    EXPECT_FALSE(pty_termios_equal(during, s.termios_before)) << "the editor runs in raw mode";
    pty_send_keys(&s, {"q"});
    PtyExit e = pty_wait_exit(&s);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(s.err, "");
    termios after;
    ASSERT_TRUE(pty_termios(&s, &after));
    EXPECT_TRUE(pty_termios_equal(after, s.termios_before));
    pty_end(&s);
}
