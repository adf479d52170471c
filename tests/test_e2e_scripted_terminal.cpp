// The harness's scripted terminal, with a shell in nib's place: the questions nib asks, seen in
// the output however the writes cut them, get the answers of the terminal named, in pieces,
// late or in a paste when asked, and the emulator's own answers never reach the program. And
// the keys as kitty sends them under its keyboard protocol.
// SPDX-License-Identifier: MIT
#include "pty_harness.h"
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kitty_answers = "\x1b[?2004;2$y\x1b[?0u\x1b[?62;c";
const std::string xterm_answers = "\x1b[?2004;2$y\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
const std::string sentinel = "Z"; // sent by the test once the answers are all written

std::string hex(const std::string &bytes) {
    std::string out;
    char digits[3];
    for (unsigned char byte : bytes) {
        snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

std::string without_spaces(const std::string &text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n')
            out += c;
    return out;
}

enum class Release { at_once, after_the_sentinel, in_a_paste };

struct ScriptCase {
    const char *what;
    PtyAnswers answers;
    bool split;
    Release release;
    std::string received; // what the program reads, sentinel included
};

TEST(ScriptedTerminal, AnswersTheQuestionsAsTheTerminalNamedDoes) {
    if (pty_wrapped())
        GTEST_SKIP() << "the shell and its tools would run under the wrapper";
    const std::string paste_start = "\x1b[200~";
    const std::string paste_end = "\x1b[201~";
    const ScriptCase cases[] = {
        {"kitty", PtyAnswers::kitty, false, Release::at_once, kitty_answers + sentinel},
        {"xterm", PtyAnswers::xterm, false, Release::at_once, xterm_answers + sentinel},
        {"tmux", PtyAnswers::attributes_only, false, Release::at_once, "\x1b[?1;2c" + sentinel},
        {"no answers", PtyAnswers::none, false, Release::at_once, sentinel},
        {"kitty, each answer in pieces", PtyAnswers::kitty, true, Release::at_once,
         kitty_answers + sentinel},
        {"kitty, late", PtyAnswers::kitty, false, Release::after_the_sentinel,
         sentinel + kitty_answers},
        {"kitty, in a paste", PtyAnswers::kitty, false, Release::in_a_paste,
         paste_start + "ab" + kitty_answers + "cd" + paste_end + sentinel},
    };
    for (const ScriptCase &c : cases) {
        SCOPED_TRACE(c.what);
        PtyOptions options;
        options.program = "/bin/sh";
        // The questions in three writes, cut inside the last one; then what comes back.
        options.args = {"-c", "stty raw -echo; printf '\\033[?2004$p'; sleep 0.05; "
                              "printf '\\033[?u\\033['; sleep 0.05; printf c; head -c " +
                                  std::to_string(c.received.size()) + " | od -An -tx1 -v >&2"};
        options.answers = c.answers;
        options.answers_split = c.split;
        options.answers_held = c.release != Release::at_once;
        PtySession s;
        ASSERT_TRUE(pty_start(&s, options)) << s.err;
        // Whatever fails, the shell is ended before the next case.
        bool asked = pty_wait_until(
            &s, [](const PtySession *t) { return t->questions_seen == 3; }, 3000);
        EXPECT_TRUE(asked) << pty_questions_seen(&s) << " questions seen";
        if (asked) {
            if (c.release == Release::after_the_sentinel)
                pty_send_bytes(&s, sentinel);
            if (c.release == Release::in_a_paste)
                pty_release_answers_in_paste(&s, "abcd");
            else
                pty_release_answers(&s);
            EXPECT_TRUE(pty_wait_until(
                &s, [](const PtySession *t) { return t->due_writes.empty(); }, 3000));
            if (c.release != Release::after_the_sentinel)
                pty_send_bytes(&s, sentinel);
            EXPECT_TRUE(pty_wait_exit(&s, 3000).exited);
            EXPECT_EQ(without_spaces(s.err), hex(c.received));
        }
        pty_end(&s);
    }
}

TEST(ScriptedTerminal, KittysAnswersFollowItsFlagStacksAndThePasteMode) {
    if (pty_wrapped())
        GTEST_SKIP() << "the shell and its tools would run under the wrapper";
    // Flags pushed on each screen and popped, the paste mode switched, each followed by a
    // question; all in one write, which the script reads in order.
    const std::string asked = "\\033[>1u\\033[?u\\033[?1049h\\033[>5u\\033[?u"
                              "\\033[<u\\033[?u\\033[>3u\\033[?1049l\\033[?u"
                              "\\033[?2004h\\033[?2004$p";
    const std::string answers = "\x1b[?1u\x1b[?5u\x1b[?0u\x1b[?1u\x1b[?2004;1$y";
    PtyOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "stty raw -echo; printf '" + asked + "'; head -c " +
                              std::to_string(answers.size()) + " | od -An -tx1 -v >&2"};
    options.answers = PtyAnswers::kitty;
    PtySession s;
    ASSERT_TRUE(pty_start(&s, options)) << s.err;
    EXPECT_TRUE(pty_wait_exit(&s, 3000).exited);
    EXPECT_EQ(without_spaces(s.err), hex(answers));
    EXPECT_EQ(pty_keyboard_flags(&s), 1u); // back on the main screen
    pty_end(&s);
}

// What a failure shows of a position and of a key's bytes.
TEST(ScriptedTerminal, PositionsAndBytesPrintReadably) {
    EXPECT_EQ(testing::PrintToString(PtyPos{2, 7}), "(2, 7)");
    EXPECT_EQ(escaped_bytes(pty_kitty_key_bytes("ctrl+a") + pty_key_bytes("left")),
              "\\E[97;5u\\EOD");
}

TEST(ScriptedTerminal, KeysAreSentAsKittyEncodesThem) {
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"escape", "\x1b[27u"},
        {"ctrl+a", "\x1b[97;5u"},
        {"ctrl+shift+i", "\x1b[105;6u"},
        {"alt+q", "\x1b[113;3u"},
        {"ctrl+alt+[", "\x1b[91;7u"},
        {"ctrl+space", "\x1b[32;5u"},
        {"ctrl++", "\x1b[43;5u"},
        {"a", "a"},
        {"shift+a", "A"},
        {"numlock+a", "a"},
        {"enter", "\r"},
        {"shift+enter", "\x1b[13;2u"},
        {"tab", "\t"},
        {"backspace", "\x7f"},
        {"ctrl+backspace", "\x1b[127;5u"},
        {"shift+escape", "\x1b[27;2u"},
        {"up", "\x1b[A"},
        {"ctrl+left", "\x1b[1;5D"},
        {"home", "\x1b[H"},
        {"ctrl+home", "\x1b[1;5H"},
        {"ctrl+end", "\x1b[1;5F"},
        {"dc", "\x1b[3~"},
        {"shift+ppage", "\x1b[5;2~"},
        {"f1", "\x1b[P"},
        {"f3", "\x1b[13~"},
        {"f12", "\x1b[24~"},
        {"kpenter", "\x1b[57414u"},
        {"numlock+kp7", "\x1b[57406;129u"},
        {"kpbegin", "\x1b[57427u"},
        {"hyper+x", "\x1b[120;17u"},
        {"nosuch+a", ""},
        {"nosuchkey", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pty_kitty_key_bytes(c.name), c.bytes) << c.name;
}

} // namespace
