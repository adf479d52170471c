// The runner of the end-to-end case tables, and the small file and screen helpers they share.
// SPDX-License-Identifier: MIT
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// An empty string means creation failed, and callers test for it. mkdtemp overwrites the X's in
// place, so the pattern must be a writable array. The result is copied into a string before that
// array goes out of scope.
std::string make_temp_dir() {
    char pattern[] = "/tmp/nib-e2e-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "";
}

// The error_code overload reports failures without throwing, which matters because ~Scratch calls
// this and an exception leaving a destructor ends the process.
void remove_temp_dir(const std::string &dir) {
    std::error_code ignored;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ignored);
}

Scratch::~Scratch() {
    // The session ends before the directory it may be using is removed.
    pty_end(&session);
    remove_temp_dir(dir);
}

// The stream is flushed and closed as the function returns, so a program started afterwards finds
// the whole content.
std::string write_file(const std::string &dir, const std::string &name,
                       const std::string &content) {
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Every window row is compared, those past the end of `rows` against an empty string, so leftover
// text below the expected rows counts as a mismatch.
bool screen_matches(const PtySession *s, const std::vector<std::string> &rows, PtyPos cursor) {
    for (int row = 0; row < s->rows; row++) {
        const std::string want = row < static_cast<int>(rows.size()) ? rows[row] : "";
        if (pty_row(s, row) != want)
            return false;
    }
    return pty_cursor(s) == cursor;
}

} // namespace

bool wait_for_screen(PtySession *s, const std::vector<std::string> &rows, PtyPos cursor,
                     int deadline_ms) {
    return pty_wait_until(
        s, [&](const PtySession *t) { return screen_matches(t, rows, cursor); }, deadline_ms);
}

// Uses the same comparison as screen_matches but does not stop at the first difference, so one run
// reports every wrong row.
void expect_screen(const PtySession *s, const std::vector<std::string> &rows, PtyPos cursor) {
    for (int row = 0; row < s->rows; row++) {
        const std::string want = row < static_cast<int>(rows.size()) ? rows[row] : "";
        EXPECT_EQ(pty_row(s, row), want) << "row " << row << "\n" << pty_dump(s);
    }
    EXPECT_EQ(pty_cursor(s), cursor) << pty_dump(s);
}

void expect_clean_quit(PtySession *s) {
    pty_send_keys(s, {"escape"});
    pty_send_key(s, "q"); // the exit itself is what is waited for
    PtyExit e = pty_wait_exit(s);
    EXPECT_TRUE(e.exited) << "the editor did not leave";
    EXPECT_EQ(e.status, 0);
    termios after;
    // A fatal assertion returns from this function only; the caller carries on with its next step.
    ASSERT_TRUE(pty_termios(s, &after));
    EXPECT_TRUE(pty_termios_equal(after, s->termios_before)) << "terminal settings not restored";
}

void run_screen_case(const ScreenCase &c) {
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string path = write_file(dir, "file.txt", c.content);
    PtyOptions options;
    options.rows = c.window_rows;
    options.cols = c.window_cols;
    options.args = {"open", path};
    options.stderr_on_pty = c.stderr_on_pty;
    options.env = c.env;
    PtySession s;
    ASSERT_TRUE(pty_start(&s, options)) << s.err;
    EXPECT_TRUE(pty_wait_ready(&s)) << pty_dump(&s);
    pty_send_keys(&s, c.keys);
    // The result is dropped because expect_screen checks the same state next and says which rows
    // differ.
    wait_for_screen(&s, c.rows, c.cursor);
    expect_screen(&s, c.rows, c.cursor);
    // Only rows listed in `reverse` are checked; an empty list checks none.
    for (size_t row = 0; row < c.reverse.size(); row++)
        EXPECT_EQ(pty_row_reverse(&s, static_cast<int>(row)), c.reverse[row])
            << "reverse-video cells of row " << row << "\n"
            << pty_dump(&s);
    expect_clean_quit(&s);
    // The whole of standard error must match, with nothing between the path and `trace`, so a
    // trace brings its own separator.
    if (!c.stderr_on_pty) {
        EXPECT_EQ(s.err, "starting editor openiing file " + path + c.trace);
    }
    EXPECT_EQ(read_file(path), c.content) << "the file must never be written";
    pty_end(&s);
    remove_temp_dir(dir);
}

std::string gutter_row(int64_t number, const std::string &text, uint64_t line_count) {
    return layout_row(line_count, LineRow{number, text});
}

// With no text after it, the number's padding would be dropped as trailing blanks; the gutter
// width passed last keeps it.
std::string line_start(int64_t number, uint64_t line_count) {
    return layout_row(line_count, LineRow{number, ""}, layout_gutter(line_count));
}

std::string reverse_row(const std::string &marks, uint64_t line_count) {
    std::string row = std::string(static_cast<size_t>(layout_gutter(line_count)), ' ') + marks;
    // For a row of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the row
    // becomes empty.
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

int text_columns(int cols, uint64_t line_count) {
    return cols - layout_gutter(line_count);
}

PtyPos cursor_at(int row, int col, uint64_t line_count) {
    ScreenPlace place = layout_cursor(line_count, row, col);
    return PtyPos{place.row, place.col};
}

std::string numbered_lines(int count, const std::string &prefix) {
    std::string text;
    for (int n = 1; n <= count; n++)
        text += prefix + std::to_string(n) + "\n";
    return text;
}

std::vector<std::string> numbered_rows(int first, int count, const std::string &prefix,
                                       uint64_t line_count) {
    return layout_rows(line_count, numbered_line_rows(first, count, prefix));
}

std::string alphabet_line(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; i++)
        text += static_cast<char>('a' + i % 26);
    return text;
}

GreekLines greek_lines(int count, int text_cols) {
    const std::string greek = "αβγδεζηθικλμνξοπρστυφχψω";
    auto letter = [&](int i) { return greek.substr(static_cast<size_t>(i % 24) * 2, 2); };
    int pairs = text_cols / 2; // letters with their fillers that fit
    GreekLines lines{"", std::vector<std::string>(static_cast<size_t>(count) + 1)};
    for (int n = 1; n <= count; n++) {
        // Lengths run from 12 to pairs + 14, so in wide windows some lines fit and others are cut.
        int letters = 12 + n % (pairs + 3);
        std::string *shown = &lines.shown[static_cast<size_t>(n)];
        for (int i = 0; i < letters; i++)
            lines.content += letter(n + i);
        lines.content += "z\n";
        for (int i = 0; i < letters && i < pairs; i++)
            *shown += letter(n + i) + ".";
        if (2 * pairs < text_cols)
            *shown += letters > pairs ? letter(n + pairs) : "z";
        else if (letters < pairs)
            *shown += "z";
    }
    return lines;
}

const char *memory_limit_unusable() {
#if defined(__SANITIZE_ADDRESS__)
    return "AddressSanitizer reserves more address space than the limit";
#endif
    if (pty_wrapped())
        return "under a wrapper the limit would be the wrapper's";
    return nullptr;
}

PtyOptions under_memory_limit(size_t bytes, const std::string &program,
                              const std::vector<std::string> &args) {
    PtyOptions options;
    options.program = "/usr/bin/prlimit";
    // prlimit applies the limit to itself and then runs the program, so the test process stays
    // unlimited. Its option must precede the program, as everything later is passed on.
    options.args = {"--as=" + std::to_string(bytes), program};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return options;
}
