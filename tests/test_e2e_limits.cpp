// End-to-end cases at the editor's limits: the largest file it takes, running out of memory
// once the terminal is taken, and the Escape delay measured against a key that follows it.
// The cases named Large* read large files; the build runs them one at a time.
// SPDX-License-Identifier: MIT
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#ifndef NIB_BINARY
#error "NIB_BINARY and NIB_SANITIZE come from the build"
#endif

namespace {

const std::string start_message = "starting editor openiing file ";

// Reading two gigabytes takes a while in the sanitizer build.
constexpr int long_deadline_ms = 120000;

bool sanitized_build() {
    return std::string(NIB_SANITIZE) != "";
}

// A file of `size` bytes that takes little room on disk: `head` at its start, `tail` at its
// end, zero bytes between. (Distinct bytes where the window shows the line: the emulator puts
// the last cell of a row drawn as a repeated byte on the next row.)
std::string sparse_file(const std::string &dir, const std::string &name, off_t size,
                        const std::string &head, const std::string &tail) {
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto put = [fd](const std::string &bytes, off_t at) {
        return pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    };
    bool made = fd >= 0 && ftruncate(fd, size) == 0 && put(head, 0) &&
                put(tail, size - static_cast<off_t>(tail.size()));
    if (fd >= 0)
        close(fd);
    return made ? path : "";
}

class Limits : public testing::Test {
  protected:
    Scratch scratch;
    const std::string &dir = scratch.dir;
    PtySession &session = scratch.session;
};

PtyOptions open_options(const std::string &path) {
    PtyOptions options;
    options.rows = 10;
    options.cols = 40;
    options.args = {"open", path};
    return options;
}

// The terminal as the editor found it: its settings, and the normal screen back.
void expect_terminal_back(PtySession *s) {
    termios after;
    ASSERT_TRUE(pty_termios(s, &after));
    EXPECT_TRUE(pty_termios_equal(after, s->termios_before)) << "terminal settings differ";
    EXPECT_NE(s->raw.rfind(pty_capability("rmcup")), std::string::npos) << "rmcup not sent";
    EXPECT_EQ(pty_rows(s), std::vector<std::string>(static_cast<size_t>(s->rows), ""))
        << "not back on the normal screen\n"
        << pty_dump(s);
}

} // namespace

// A file of exactly 2147483647 bytes is one line of the largest length. It loads, and Right
// at its end steps to the line below it rather than wrapping round to a negative column.
TEST_F(Limits, LargestFileLoadsAndItsEndStepsDown) {
    if (pty_wrapped())
        GTEST_SKIP() << "two gigabytes under the memory checker take minutes; the sanitizer "
                        "build runs this";
    const std::string head = alphabet_line(40), tail = alphabet_line(52).substr(12);
    std::string path = sparse_file(dir, "largest", 2147483647, head, tail);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(pty_start(&session, open_options(path))) << session.err;
    // At the end of the line the view puts the cursor on the middle of the text columns.
    const size_t width = static_cast<size_t>(text_columns(40));
    const std::string start = line_start(1) + head.substr(0, width),
                      end = line_start(1) + tail.substr(tail.size() - width / 2);
    ASSERT_TRUE(wait_for_screen(&session, {start}, cursor_at(0, 0), long_deadline_ms))
        << session.err << pty_dump(&session);

    pty_send_keys(&session, {"i", "end"});
    EXPECT_TRUE(wait_for_screen(&session, {end}, cursor_at(0, static_cast<int>(width / 2))))
        << pty_dump(&session);
    pty_send_keys(&session, {"right"});
    EXPECT_TRUE(wait_for_screen(&session, {start}, cursor_at(1, 0))) << pty_dump(&session);
    pty_send_keys(&session, {"z"});
    EXPECT_TRUE(wait_for_screen(&session, {start, gutter_row(2, "z")}, cursor_at(1, 1)))
        << pty_dump(&session);
    EXPECT_EQ(session.err, start_message + path + "buffer full\nsize: 2147483647\nsize: 0\nok!");
    expect_clean_quit(&session);
}

// One byte more is refused before anything is read or drawn.
TEST_F(Limits, OneByteMoreThanTheLargestIsRefused) {
    std::string path = sparse_file(dir, "too_large", 2147483648, "a", "z");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(pty_start(&session, open_options(path))) << session.err;
    PtyExit e = pty_wait_exit(&session, long_deadline_ms);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(session.err,
              start_message + path + "\nnib: cannot open " + path + ": File too large\n");
    EXPECT_EQ(session.raw, "") << "the terminal was written to";
}

// Under an address-space limit that holds a line of 256 MiB once but not twice, the file
// loads; the first byte typed into the line needs a second copy of it, and the editor ends:
// status 1, the message on a line of its own, the terminal given back.
TEST_F(Limits, LargeLineOutOfMemoryGivesTheTerminalBack) {
    if (pty_wrapped() || sanitized_build())
        GTEST_SKIP() << "the memory checker and the sanitizers reserve memory of their own";
    const std::string head = alphabet_line(40);
    std::string path = sparse_file(dir, "large_line", off_t{256} << 20, head, "z");
    ASSERT_FALSE(path.empty());
    PtyOptions options = open_options(path);
    options.program = "prlimit";
    options.args = {"--as=" + std::to_string(400 << 20), "--", NIB_BINARY, "open", path};
    ASSERT_TRUE(pty_start(&session, options)) << session.err;
    ASSERT_TRUE(wait_for_screen(&session, {line_start(1) + head.substr(0, text_columns(40))},
                                cursor_at(0, 0), long_deadline_ms))
        << session.err << pty_dump(&session);
    pty_send_keys(&session, {"i"});
    pty_send_key(&session, "x");
    PtyExit e = pty_wait_exit(&session, long_deadline_ms);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(session.err, start_message + path + "\nnib: out of memory\n");
    expect_terminal_back(&session);
}

// The Escape delay, against the bytes "OC" that would join an Escape into the Right key. A case
// sends Escape, then each piece `gap_ms` after the one before, in insert mode at the start of
// "hello", then "i" and "x". Separate keys: Escape, then "O" and "C" ignored in normal mode,
// then "i" and "x" put an x before the text. Joined: Right, then "ix" typed after the h.
// Timing that close needs the plain build; an attempt in which a gap came out longer than
// `longest_gap_ms` (the test was not scheduled in time) is tried again.
struct EscapeCase {
    const char *name;
    std::vector<std::string> pieces;
    int gap_ms;
    int longest_gap_ms;
    bool joined;
};

const EscapeCase escape_cases[] = {
    // The delay is short: a key whose bytes come 60 ms after an Escape is a key of its own.
    {"KeyFollowingEscapeAfter60msIsAKeyOfItsOwn", {"OC"}, 60, 90, false},
    // A key whose bytes come in pieces, each well within the delay of the one before, is one.
    {"KeyWhoseBytesComeInPiecesIsOneKey", {"O", "C"}, 5, 20, true},
};

void PrintTo(const EscapeCase &c, std::ostream *os) {
    *os << c.name;
}

class EscapeDelay : public Limits, public testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeDelay, DecidesWhetherBytesAreOneKey) {
    const EscapeCase &c = GetParam();
    if (pty_wrapped() || sanitized_build())
        GTEST_SKIP() << "a timing of tens of milliseconds needs the plain build";
    std::string path = write_file(dir, "file.txt", "hello\n");
    const std::vector<std::string> want = {c.joined ? gutter_row(1, "hixello")
                                                    : gutter_row(1, "xhello")};
    const PtyPos want_cursor = cursor_at(0, c.joined ? 3 : 1);
    int timed_attempts = 0;
    std::string last;
    for (int attempt = 0; attempt < 3; attempt++) {
        Scratch run; // a session of its own, ended however the attempt ends
        PtySession &s = run.session;
        ASSERT_TRUE(pty_start(&s, open_options(path))) << s.err;
        ASSERT_TRUE(pty_wait_ready(&s)) << pty_dump(&s);
        pty_send_keys(&s, {"i"});
        long long sent = pty_now_ms();
        long long longest_gap = 0;
        pty_send_bytes(&s, "\x1b");
        for (const std::string &piece : c.pieces) {
            while (pty_now_ms() - sent < c.gap_ms)
                pty_pump(&s, static_cast<int>(c.gap_ms - (pty_now_ms() - sent)));
            pty_send_bytes(&s, piece);
            longest_gap = std::max(longest_gap, pty_now_ms() - sent);
            sent = pty_now_ms();
        }
        pty_wait_quiet(&s, 200);
        pty_send_keys(&s, {"i", "x"});
        bool as_expected = wait_for_screen(&s, want, want_cursor, 500);
        last = pty_row(&s, 0);
        expect_clean_quit(&s);
        if (longest_gap > c.longest_gap_ms)
            continue;
        timed_attempts++;
        if (as_expected)
            return;
    }
    if (timed_attempts == 0)
        GTEST_SKIP() << "no attempt sent the pieces within " << c.longest_gap_ms << " ms";
    FAIL() << "the bytes after Escape were " << (c.joined ? "not joined" : "joined")
           << " to it: the screen shows \"" << last << "\"";
}

INSTANTIATE_TEST_SUITE_P(Gaps, EscapeDelay, testing::ValuesIn(escape_cases),
                         [](const auto &info) { return std::string(info.param.name); });
