// End-to-end cases of nib asking the terminal what it can do, with the harness's scripted
// terminal answering as kitty, xterm or tmux does, not at all, late, in pieces or inside a
// paste: the questions' place in the output, the answers never text nor keys, the keyboard
// protocol pushed and popped on every way out, pastes marked by answer, each key one key, and
// the way out that waits a little for answers still to come.
// SPDX-License-Identifier: MIT
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#ifndef NIB_JOB_SHELL
#error "NIB_JOB_SHELL and NIB_BINARY come from the build"
#endif

namespace {

const std::string questions = "\x1b[?2004$p\x1b[?u\x1b[c";
const std::string push = "\x1b[>1u";
const std::string pop = "\x1b[<u";

class Answers : public testing::Test {
  protected:
    std::string dir = make_temp_dir();
    PtySession session;
    ~Answers() override {
        pty_end(&session);
        remove_temp_dir(dir);
    }
    // nib open on `content` under the scripted terminal named, until it waits for a key.
    void start(const std::string &content, PtyAnswers answers, PtyOptions options = {}) {
        options.args = {"open", write_file(dir, "file.txt", content)};
        options.answers = answers;
        ASSERT_TRUE(pty_start(&session, options)) << session.err;
        ASSERT_TRUE(pty_wait_ready(&session)) << pty_dump(&session);
    }
};

// Asked once, after the switch to the editor's screen and before the first paint's clear.
TEST_F(Answers, AskedOnceBetweenTheScreenSwitchAndTheFirstClear) {
    ASSERT_NO_FATAL_FAILURE(start("hello\n", PtyAnswers::kitty));
    ASSERT_TRUE(wait_for_screen(&session, {"1    hello"}, PtyPos{0, 5})) << pty_dump(&session);
    const std::string &raw = session.raw;
    size_t screen = raw.find(pty_capability("smcup"));
    size_t asked = raw.find(questions);
    size_t clear = raw.find(pty_capability("clear"));
    ASSERT_NE(screen, std::string::npos);
    ASSERT_NE(asked, std::string::npos) << "no questions in the output";
    ASSERT_NE(clear, std::string::npos);
    EXPECT_LT(screen, asked);
    EXPECT_LT(asked, clear);
    EXPECT_EQ(raw.find(questions, asked + 1), std::string::npos) << "asked twice";
    EXPECT_EQ(pty_questions_seen(&session), 3);
    expect_clean_quit(&session);
}

} // namespace
