// What the robustness suites share: a fixture with a fresh directory and a session, options
// to open a file, the checks that the terminal was taken and given back, and case names.
// SPDX-License-Identifier: MIT
#pragma once

#include "pty_harness.h"
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <termios.h>

// The process state letter from /proc ('T' when stopped); 0 when it cannot be read.
inline char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

inline bool screen_blank(const PtySession *s) {
    for (int row = 0; row < s->rows; row++)
        if (!pty_row(s, row).empty())
            return false;
    return true;
}

inline PtyOptions open_options(const std::string &path, int rows = 24, int cols = 80) {
    PtyOptions options;
    options.rows = rows;
    options.cols = cols;
    options.args = {"open", path};
    return options;
}

// The terminal after a run must be as it was before: settings, cursor shown, normal screen.
inline void expect_terminal_back(PtySession *s, size_t output_mark) {
    termios after;
    ASSERT_TRUE(pty_termios(s, &after));
    EXPECT_TRUE(pty_termios_equal(after, s->termios_before)) << "terminal settings differ";
    EXPECT_TRUE((after.c_lflag & ECHO) && (after.c_lflag & ICANON)) << "echo or canonical off";
    std::string tail = s->raw.substr(std::min(output_mark, s->raw.size()));
    for (const char *name : {"rmcup", "cnorm"}) {
        std::string sequence = pty_capability(name);
        ASSERT_FALSE(sequence.empty()) << name;
        EXPECT_NE(tail.find(sequence), std::string::npos) << name << " not sent at the end";
    }
    EXPECT_TRUE(screen_blank(s)) << "not back on the normal screen\n" << pty_dump(s);
}

// While the editor runs, the terminal is in raw mode; otherwise a restored one proves nothing.
inline void expect_terminal_taken(const PtySession *s) {
    termios now;
    ASSERT_TRUE(pty_termios(s, &now));
    EXPECT_FALSE(now.c_lflag & (ECHO | ICANON | ISIG)) << "the editor did not take the terminal";
}

// Every case table's row has a name: the test's name says which row failed.
template <typename Case>
requires requires(const Case &c) {
    c.name;
}
inline void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

inline const auto case_name = [](const auto &info) { return std::string(info.param.name); };

class TempDir : public testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        pty_end(&session);
        remove_temp_dir(dir);
    }
    std::string dir;
    PtySession session;
};
