// One end-to-end case as a row of a table: a file, a window, keys in; the screen, the cursor
// and standard error out. The runner checks every part and leaves the editor with Escape, "q".
// SPDX-License-Identifier: MIT
#pragma once

#include "pty_harness.h"
#include "screen_layout.h"

#include <ostream>
#include <string>
#include <vector>

struct ScreenCase {
    const char *name;
    std::string content; // the file opened with "open"
    std::vector<std::string> keys = {};
    std::vector<std::string> rows = {}; // the screen from row 0; the rows after these are blank
    PtyPos cursor;
    std::string trace = "";                // standard error after the start message
    std::vector<std::string> reverse = {}; // reverse-video marks per row, when they matter
    int window_rows = 10;
    int window_cols = 40;
    bool stderr_on_pty = false;
    std::vector<std::string> env = {}; // as PtyOptions::env
};

// Names the case in test listings.
inline void PrintTo(const ScreenCase &c, std::ostream *os) {
    *os << c.name;
}

// A fresh directory for one case's files, and its removal.
std::string make_temp_dir();
void remove_temp_dir(const std::string &dir);
// A case's scratch directory and its session, both cleaned up however the case ends.
struct Scratch {
    std::string dir = make_temp_dir();
    PtySession session;
    ~Scratch();
};

// Writes `content` to `name` in `dir`; the file's path.
std::string write_file(const std::string &dir, const std::string &name, const std::string &content);

std::string read_file(const std::string &path);

// Runs the case and checks it with the test framework.
void run_screen_case(const ScreenCase &c);

// Waits until the screen shows `rows` (then blanks) with the cursor at `cursor`; true if so.
bool wait_for_screen(PtySession *s, const std::vector<std::string> &rows, PtyPos cursor,
                     int deadline_ms = 3000);
// Checks the screen against `rows` and the cursor, row by row, with the screen on failure.
void expect_screen(const PtySession *s, const std::vector<std::string> &rows, PtyPos cursor);

// Sends Escape and "q", and checks the editor then ends with status 0, the terminal's
// settings back as they were.
void expect_clean_quit(PtySession *s);

// A row of the display in a buffer of `line_count` lines: the number left-justified in the
// gutter, then the text, trailing blanks dropped (screen_layout.h).
std::string gutter_row(int64_t number, const std::string &text, uint64_t line_count = few_lines);
// The start of such a row: the number padded to the gutter's width, for text to follow.
std::string line_start(int64_t number, uint64_t line_count = few_lines);
// The display rows of lines `first` to `first` + `count` - 1 of a numbered_lines text.
std::vector<std::string> numbered_rows(int first, int count, const std::string &prefix,
                                       uint64_t line_count = few_lines);
// The reverse-video marks of a row (as pty_row_reverse gives them) whose text has `marks`.
std::string reverse_row(const std::string &marks, uint64_t line_count = few_lines);
// Where the cursor stands on screen row `row` at text column `col` (from the first shown one).
PtyPos cursor_at(int row, int col, uint64_t line_count = few_lines);

// The text columns of a window `cols` wide, beside the gutter.
int text_columns(int cols, uint64_t line_count = few_lines);

// `count` lines, line n (1-based) being `prefix` followed by n, each ending in a newline.
std::string numbered_lines(int count, const std::string &prefix);
// `length` letters, a to z over and over: a wide line whose every cut is recognisable.
std::string alphabet_line(size_t length);

// Lines of Greek letters, whose glyphs and fillers take turns on screen, each line of its own
// length: line n (1-based) holds 12 or more letters from the n-th on, then z. `shown[n]` is
// its row's text beside a gutter of `text_cols`: as many letters as fit each with its filler,
// then the next letter or the z where that fits too.
struct GreekLines {
    std::string content;
    std::vector<std::string> shown; // shown[0] unused
};
GreekLines greek_lines(int count, int text_cols);

// Why nib cannot be run under a limit on its address space in this build (the sanitizers
// reserve more, a wrapper would take the limit itself), or null when it can.
const char *memory_limit_unusable();
// Options that run `program` (nib's path) with `args` under a limit of `bytes` on the address
// space.
PtyOptions under_memory_limit(size_t bytes, const std::string &program,
                              const std::vector<std::string> &args);
