// End-to-end cases of the command line: the usage and the version, usage errors and what they
// name, opening a file at a line, the end of the options, and standard error's last line on the
// way out. Usage errors and output errors run the binary as a plain process; what the editor
// shows runs it in a pseudo-terminal.
// SPDX-License-Identifier: MIT
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef NIB_VERSION
#error "NIB_VERSION comes from the build"
#endif

namespace {

const std::string start_message = "starting editor openiing file ";

// A run with standard input from /dev/null and the output streams in files (standard output in
// `stdout_path` instead, when given), under the C locale: the exit status, or -1 when it did not
// exit normally.
struct PlainRun {
    int status = -1;
    std::string out;
    std::string err;
};

PlainRun run_plain(const std::vector<std::string> &args, const std::string &stdout_path = "",
                   const std::string &cwd = "") {
    PlainRun run;
    std::string dir = make_temp_dir();
    if (dir.empty())
        return run;
    std::string out_path = stdout_path.empty() ? dir + "/out" : stdout_path;
    std::string err_path = dir + "/err";
    std::vector<std::string> words = pty_command("", args);
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || (!cwd.empty() && chdir(cwd.c_str()) != 0))
            _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        pty_set_locale("C");
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    if (stdout_path.empty())
        run.out = read_file(out_path);
    run.err = read_file(err_path);
    remove_temp_dir(dir);
    return run;
}

// What only --help adds after the usage.
const std::string keys_lines =
    "Keys:\n"
    "    i enters insert mode: there typed keys go in at the cursor, and the arrows,\n"
    "    Home, End, Page Up and Page Down move it (in normal mode they do nothing);\n"
    "    Escape then q quits at once and discards the edits: there is no save.\n";

// The usage as --help prints it, less the keys.
std::string usage_text() {
    std::string help = run_plain({"--help"}).out;
    size_t keys = help.rfind("\nKeys:\n");
    return keys == std::string::npos ? "" : help.substr(0, keys + 1);
}

} // namespace

TEST(Help, PrintsEveryFormAndTheKeysOnStandardOutput) {
    for (const char *option : {"-h", "--help"}) {
        PlainRun run = run_plain({option});
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.err, "") << option;
        EXPECT_EQ(run.out.rfind("Usage:\n", 0), 0u) << run.out;
        for (const char *form : {"\n    nib ", "\n    nib open [+LINE] [--] FILE ",
                                 "\n    nib --help ", "\n    nib --version "})
            EXPECT_NE(run.out.find(form), std::string::npos) << form << " missing:\n" << run.out;
        EXPECT_NE(run.out.find("gutter"), std::string::npos) << "how LINE counts:\n" << run.out;
        ASSERT_GE(run.out.size(), keys_lines.size());
        EXPECT_EQ(run.out.substr(run.out.size() - keys_lines.size()), keys_lines);
        for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
            EXPECT_LE(end - at, 80u) << "wider than a terminal: " << run.out.substr(at, end - at);
    }
}

TEST(Version, PrintsTheVersionThenTheCopyrightAndLicence) {
    PlainRun run = run_plain({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "nib " NIB_VERSION "\nCopyright (c) 2026 the nib authors; released under "
                       "the MIT licence, with no warranty.\n");
}

// Output that cannot be written is an error, as for any filter: said on standard error, status 1.
TEST(Help, WriteErrorIsReported) {
    for (const char *option : {"--help", "-h", "--version"}) {
        PlainRun run = run_plain({option}, "/dev/full");
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_EQ(run.err, "nib: write error: No space left on device\n") << option;
    }
}

// The words bash makes of the command line in a usage error's hint, "nib" and all, or "no
// hint" when the line has none; "unreadable" when bash could not read it.
std::vector<std::string> hint_words(const std::string &problem) {
    size_t open = problem.find(": nib open ");
    if (open == std::string::npos || problem.back() != ')')
        return {"no hint"};
    std::string dir = make_temp_dir();
    std::string script = write_file(dir, "hint",
                                    "nib() { printf '%s\\0' nib \"$@\"; }\n" +
                                        problem.substr(open + 2, problem.size() - open - 3) + "\n");
    std::string words;
    if (FILE *out = popen(("bash " + script + " 2>/dev/null").c_str(), "r")) {
        char piece[4096];
        for (size_t n; (n = fread(piece, 1, sizeof piece, out)) > 0;)
            words.append(piece, n);
        if (pclose(out) != 0)
            words.clear();
    }
    remove_temp_dir(dir);
    if (words.empty())
        return {"unreadable"};
    std::vector<std::string> result;
    for (size_t at = 0, end; (end = words.find('\0', at)) != std::string::npos; at = end + 1)
        result.push_back(words.substr(at, end - at));
    return result;
}

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    std::string problem;                         // the first line of standard error
    std::vector<std::string> hint = {"no hint"}; // the words its hint gives back, pasted into bash
};

void PrintTo(const UsageCase &c, std::ostream *os) {
    *os << c.name;
}

class UsageErrors : public testing::TestWithParam<UsageCase> {};

// The first line names what is wrong, the usage follows on standard error, and the status is 2.
TEST_P(UsageErrors, NameTheProblemThenGiveTheUsage) {
    const UsageCase &c = GetParam();
    PlainRun run = run_plain(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    std::string usage = usage_text();
    ASSERT_EQ(usage.rfind("Usage:\n", 0), 0u) << usage;
    EXPECT_EQ(run.err, c.problem + "\n" + usage);
    EXPECT_EQ(hint_words(c.problem), c.hint);
}

const UsageCase usage_cases[] = {
    {"FileWithoutOpen",
     {"file.txt"},
     "nib: unknown command 'file.txt' (to open a file: nib open file.txt)",
     {"nib", "open", "file.txt"}},
    {"FileWithoutOpenNeedingQuotes",
     {"my file's.txt"},
     "nib: unknown command 'my file's.txt' (to open a file: nib open 'my file'\\''s.txt')",
     {"nib", "open", "my file's.txt"}},
    {"EmptyCommand",
     {""},
     "nib: unknown command '' (to open a file: nib open '')",
     {"nib", "open", ""}},
    // The hint carries every argument as given, and is itself a command line that works.
    {"LineAndFileWithoutOpen",
     {"+5", "notes.txt"},
     "nib: unknown command '+5' (to open a file: nib open +5 notes.txt)",
     {"nib", "open", "+5", "notes.txt"}},
    {"LineLikeFileWithoutOpen",
     {"+5"},
     "nib: unknown command '+5' (to open a file: nib open -- +5)",
     {"nib", "open", "--", "+5"}},
    {"LineThenLineLikeFileWithoutOpen",
     {"+5", "+6"},
     "nib: unknown command '+5' (to open a file: nib open +5 -- +6)",
     {"nib", "open", "+5", "--", "+6"}},
    {"EndOfOptionsKeptWithoutOpen",
     {"+5", "--", "-x"},
     "nib: unknown command '+5' (to open a file: nib open +5 -- -x)",
     {"nib", "open", "+5", "--", "-x"}},
    {"EndOfOptionsAfterTheFileWithoutOpen",
     {"f", "--"},
     "nib: unknown command 'f' (to open a file: nib open f --)",
     {"nib", "open", "f", "--"}},
    {"TwoFilesWithoutOpen", {"a", "b"}, "nib: unknown command 'a'"},
    {"BadLineWithoutOpen", {"+x", "f"}, "nib: unknown command '+x'"},
    {"OptionWithoutOpen", {"+5", "-x", "f"}, "nib: unknown command '+5'"},
    // A name with bytes the screen would not draw is quoted with escapes; standard error is a
    // file here, so the name in quotes is byte for byte.
    {"ControlBytesWithoutOpen",
     {"a\tb\x1b\n\x7f'\\"},
     "nib: unknown command 'a\tb\x1b\n\x7f'\\' (to open a file: nib open "
     "$'a\\tb\\e\\n\\x7f\\'\\\\')",
     {"nib", "open", "a\tb\x1b\n\x7f'\\"}},
    {"HighBytesWithoutOpen",
     {"caf\xc3\xa9 \x9b"},
     "nib: unknown command 'caf\xc3\xa9 \x9b' (to open a file: nib open $'caf\\xc3\\xa9 \\x9b')",
     {"nib", "open", "caf\xc3\xa9 \x9b"}},
    {"OpenAlone", {"open"}, "nib: 'open' needs a file"},
    {"LineWithoutFile", {"open", "+5", "--"}, "nib: 'open' needs a file"},
    {"UnknownOption", {"--bogus"}, "nib: unknown option '--bogus'"},
    {"UnknownShortOption", {"-x"}, "nib: unknown option '-x'"},
    {"OptionsEndAlone", {"--"}, "nib: unknown option '--'"},
    {"NearlyHelp", {"--helpme"}, "nib: unknown option '--helpme'"},
    {"OptionBeforeTheFile", {"open", "-x", "f"}, "nib: unknown option '-x'"},
    {"OptionAfterTheFile", {"open", "f", "-x"}, "nib: unknown option '-x'"},
    {"OptionAfterTheLine", {"open", "+5", "-x", "f"}, "nib: unknown option '-x'"},
    {"LoneDashBeforeTheEnd", {"open", "+5", "-"}, "nib: unknown option '-'"},
    {"LetterLine", {"open", "+x", "f"}, "nib: bad line number '+x'"},
    {"PlusAlone", {"open", "+", "f"}, "nib: bad line number '+'"},
    {"LineZero", {"open", "+0", "f"}, "nib: bad line number '+0'"},
    {"LineNegative", {"open", "+-1", "f"}, "nib: bad line number '+-1'"},
    {"LineWithASign", {"open", "++1", "f"}, "nib: bad line number '++1'"},
    {"LineWithASpace", {"open", "+ 1", "f"}, "nib: bad line number '+ 1'"},
    {"LineWithTrailingLetters", {"open", "+12ab", "f"}, "nib: bad line number '+12ab'"},
    {"LineTooLarge", {"open", "+2147483648", "f"}, "nib: bad line number '+2147483648'"},
    {"LineFarTooLarge",
     {"open", "+99999999999999999999", "f"},
     "nib: bad line number '+99999999999999999999'"},
    {"TwoFiles", {"open", "a", "b"}, "nib: unexpected argument 'b' (nib opens one file)"},
    {"TwoFilesAfterALine",
     {"open", "+5", "a", "b"},
     "nib: unexpected argument 'b' (nib opens one file)"},
    {"TwoFilesAfterTheEnd",
     {"open", "--", "a", "b"},
     "nib: unexpected argument 'b' (nib opens one file)"},
    {"LineAfterTheFile", {"open", "a", "+5"}, "nib: unexpected argument '+5' (nib opens one file)"},
    {"DashAfterTheEndIsAFile",
     {"open", "--", "a", "-x"},
     "nib: unexpected argument '-x' (nib opens one file)"},
    {"HelpWithMore", {"-h", "open"}, "nib: unexpected argument 'open'"},
    {"LongHelpWithMore", {"--help", "x"}, "nib: unexpected argument 'x'"},
    {"VersionWithMore", {"--version", "--help"}, "nib: unexpected argument '--help'"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UsageErrors, testing::ValuesIn(usage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A name in a usage error follows the rule of every name nib shows on a terminal.
TEST(UsageErrors, NameOnATerminalShowsOnlyHarmlessBytes) {
    PtyOptions options;
    options.args = {"\x1b]2;PWNED\x07\x9b"
                    "2J\xc3\xa9 x"};
    options.stderr_on_pty = true;
    options.cols = 100;
    PtySession s;
    ASSERT_TRUE(pty_start(&s, options));
    PtyExit e = pty_wait_exit(&s);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(s.title_changes, 0) << s.title;
    EXPECT_EQ(pty_row(&s, 0), "nib: unknown command '?]2;PWNED??2J?? x' (to open a file: nib "
                              "open $'\\e]2;PWNED\\a\\x9b2J\\xc3\\xa9 x')");
    pty_end(&s);
}

// A name in a message as the locale and standard error make it: to a terminal, what the
// editor's screen draws as itself goes as it is (under a UTF-8 locale, the characters it draws
// as glyphs too) and every other byte as '?'; to a pipe, the bytes as they are, in any locale.
// Usage errors, the start message and an error after it, each run both ways.
struct NameCase {
    const char *name;
    std::string locale;
    std::vector<std::string> args;     // run in a fresh folder that holds the folder `folder`
    std::vector<std::string> terminal; // the first rows the terminal shows afterwards
    std::vector<std::string> pipe;     // the first lines of standard error to a pipe
    std::vector<std::string> hint = {"no hint"}; // the words the first line's hint gives back
    std::string folder = "";
    bool editor = false; // the editor starts, and q ends it
};

void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.name;
}

class NamesInMessages : public testing::TestWithParam<NameCase> {};

// The first `count` lines of `text`, the last one unended where it is.
std::vector<std::string> first_lines(const std::string &text, size_t count) {
    std::vector<std::string> lines;
    for (size_t at = 0; lines.size() < count && at < text.size();) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST_P(NamesInMessages, ShowGlyphsOnlyWhereTheScreenDoes) {
    const NameCase &c = GetParam();
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    if (!c.folder.empty()) {
        ASSERT_TRUE(std::filesystem::create_directory(dir + "/" + c.folder));
    }
    for (bool on_terminal : {true, false}) {
        SCOPED_TRACE(on_terminal ? "standard error on the terminal" : "standard error to a pipe");
        PtyOptions options;
        options.cols = 140; // rows enough for the usage after a usage error
        options.args = c.args;
        options.cwd = dir;
        options.locale = c.locale;
        options.stderr_on_pty = on_terminal;
        PtySession s;
        ASSERT_TRUE(pty_start(&s, options)) << s.err;
        if (c.editor) {
            ASSERT_TRUE(pty_wait_ready(&s)) << pty_dump(&s);
            expect_clean_quit(&s);
        } else {
            EXPECT_TRUE(pty_wait_exit(&s).exited);
        }
        if (on_terminal) {
            std::vector<std::string> rows = pty_rows(&s);
            rows.resize(c.terminal.size());
            EXPECT_EQ(rows, c.terminal) << pty_dump(&s);
            EXPECT_EQ(s.title_changes, 0) << s.title;
        } else {
            std::vector<std::string> lines = first_lines(s.err, c.pipe.size());
            EXPECT_EQ(lines, c.pipe);
            EXPECT_EQ(hint_words(lines.empty() ? "" : lines[0]), c.hint);
        }
        pty_end(&s);
    }
    remove_temp_dir(dir);
}

// café 日😀: a two-byte glyph, a wide one of three bytes and a wide one of four.
const std::string utf8_name = "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80";
const std::string utf8_escaped = "$'caf\\xc3\\xa9 \\xe6\\x97\\xa5\\xf0\\x9f\\x98\\x80'";
// A combining mark after e, the C1 control U+0085, a lone C1 byte, a Yijing hexagram (wide
// to wcwidth, one cell in kitty and VTE: a stand-in on the screen), an overlong '/', an escape,
// then é.
const std::string stand_ins_name = "e\xcc\x81 \xc2\x85 \x9b \xe4\xb7\x80 \xc0\xaf \x1b\xc3\xa9";
// 日本 and a combining acute accent.
const std::string marked_folder = "\xe6\x97\xa5\xe6\x9c\xac\xcc\x81";

const NameCase name_cases[] = {
    {.name = "Utf8NameUnderUtf8",
     .locale = "C.UTF-8",
     .args = {utf8_name},
     .terminal = {"nib: unknown command 'café 日😀' (to open a file: nib open 'café 日😀')"},
     .pipe = {"nib: unknown command '" + utf8_name + "' (to open a file: nib open '" + utf8_name +
              "')"},
     .hint = {"nib", "open", utf8_name}},
    {.name = "Utf8NameUnderC",
     .locale = "C",
     .args = {utf8_name},
     .terminal = {"nib: unknown command 'caf?? ??????\?' (to open a file: nib open " +
                  utf8_escaped + ")"},
     .pipe = {"nib: unknown command '" + utf8_name + "' (to open a file: nib open " + utf8_escaped +
              ")"},
     .hint = {"nib", "open", utf8_name}},
    {.name = "StandInsAmongGlyphsUnderUtf8",
     .locale = "C.UTF-8",
     .args = {stand_ins_name},
     .terminal = {"nib: unknown command 'e?? ?? ? ??? ?? ?é' (to open a file: nib open "
                  "$'e\\xcc\\x81 \\xc2\\x85 \\x9b \\xe4\\xb7\\x80 \\xc0\\xaf \\eé')"},
     .pipe = {"nib: unknown command '" + stand_ins_name +
              "' (to open a file: nib open $'e\\xcc\\x81 \\xc2\\x85 \\x9b \\xe4\\xb7\\x80 "
              "\\xc0\\xaf \\e\xc3\xa9')"},
     .hint = {"nib", "open", stand_ins_name}},
    {.name = "StartMessageUnderUtf8",
     .locale = "C.UTF-8",
     .args = {"open", utf8_name},
     .terminal = {start_message + "café 日😀"},
     .pipe = {start_message + utf8_name},
     .editor = true},
    {.name = "StartMessageUnderC",
     .locale = "C",
     .args = {"open", utf8_name},
     .terminal = {start_message + "caf?? ???????"},
     .pipe = {start_message + utf8_name},
     .editor = true},
    {.name = "ErrorWithAMarkUnderUtf8",
     .locale = "C.UTF-8",
     .args = {"open", marked_folder},
     .terminal = {start_message + "日本??", "nib: cannot open 日本??: Is a directory"},
     .pipe = {start_message + marked_folder,
              "nib: cannot open " + marked_folder + ": Is a directory"},
     .folder = marked_folder},
    {.name = "ErrorUnderC",
     .locale = "C",
     .args = {"open", marked_folder},
     .terminal = {start_message + "????????", "nib: cannot open ????????: Is a directory"},
     .pipe = {start_message + marked_folder,
              "nib: cannot open " + marked_folder + ": Is a directory"},
     .folder = marked_folder},
};

INSTANTIATE_TEST_SUITE_P(Cases, NamesInMessages, testing::ValuesIn(name_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A path with spaces that was not quoted: where the arguments joined by spaces name a file,
// the hint quotes them, keeping +LINE and "--"; otherwise it says that nib opens one file.
TEST(UsageErrors, PathWithSpacesGetsQuotesOnlyWhereTheFileExists) {
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    write_file(dir, "my notes.txt", "");
    write_file(dir, "-my notes", "");
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/a dir"));
    const UsageCase cases[] = {
        {"AfterOpen",
         {"open", "my", "notes.txt"},
         "nib: unexpected argument 'notes.txt' (a path with spaces needs quotes: nib open 'my "
         "notes.txt')",
         {"nib", "open", "my notes.txt"}},
        {"AfterALine",
         {"open", "+5", "my", "notes.txt"},
         "nib: unexpected argument 'notes.txt' (a path with spaces needs quotes: nib open +5 'my "
         "notes.txt')",
         {"nib", "open", "+5", "my notes.txt"}},
        {"WithoutOpen",
         {"my", "notes.txt"},
         "nib: unknown command 'my' (a path with spaces needs quotes: nib open 'my notes.txt')",
         {"nib", "open", "my notes.txt"}},
        {"DashNameAfterTheEnd",
         {"open", "+5", "--", "-my", "notes"},
         "nib: unexpected argument 'notes' (a path with spaces needs quotes: nib open +5 -- '-my "
         "notes')",
         {"nib", "open", "+5", "--", "-my notes"}},
        {"NoSuchFile",
         {"open", "my", "other.txt"},
         "nib: unexpected argument 'other.txt' (nib opens one file)"},
        {"ADirectory", {"open", "a", "dir"}, "nib: unexpected argument 'dir' (nib opens one file)"},
        {"NoSuchFileWithoutOpen", {"my", "other.txt"}, "nib: unknown command 'my'"},
    };
    std::string usage = usage_text();
    for (const UsageCase &c : cases) {
        SCOPED_TRACE(c.name);
        PlainRun run = run_plain(c.args, "", dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.problem + "\n" + usage);
        std::vector<std::string> hint = hint_words(c.problem);
        EXPECT_EQ(hint, c.hint);
    }
    remove_temp_dir(dir);
}

// Opening at a line, and the end of the options: the screen and the cursor at the start, before
// any key, and after the keys of the case.
struct StartCase {
    const char *name;
    std::string file;         // the name of the file in a fresh directory, where the program runs
    std::string content = ""; // of that file
    std::vector<std::string> args;
    std::vector<std::string> rows;
    PtyPos cursor;
    std::vector<std::string> keys = {};
    std::vector<std::string> rows_after = {};
    PtyPos cursor_after = {0, 0};
};

void PrintTo(const StartCase &c, std::ostream *os) {
    *os << c.name;
}

class StartAt : public testing::TestWithParam<StartCase> {};

TEST_P(StartAt, ShowsTheLineAndTheCursor) {
    const StartCase &c = GetParam();
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    write_file(dir, c.file, c.content);
    PtyOptions options;
    options.rows = 10;
    options.cols = 30;
    options.args = c.args;
    options.cwd = dir;
    PtySession s;
    ASSERT_TRUE(pty_start(&s, options)) << s.err;
    ASSERT_TRUE(pty_wait_ready(&s)) << pty_dump(&s) << s.err;
    // A slow start (under valgrind, say) may pause between the keypad switch and the first paint.
    wait_for_screen(&s, c.rows, c.cursor);
    expect_screen(&s, c.rows, c.cursor);
    if (!c.keys.empty()) {
        pty_send_keys(&s, c.keys);
        wait_for_screen(&s, c.rows_after, c.cursor_after);
        expect_screen(&s, c.rows_after, c.cursor_after);
    }
    expect_clean_quit(&s);
    EXPECT_EQ(s.err, start_message + c.file);
    EXPECT_EQ(read_file(dir + "/" + c.file), c.content);
    pty_end(&s);
    remove_temp_dir(dir);
}

const std::string hundred = numbered_lines(100, "line ");

const StartCase start_cases[] = {
    // Line 50 of 100 in a window of 10 rows: the first shown line is 50 - 5.
    {.name = "LineInTheMiddle",
     .file = "f",
     .content = hundred,
     .args = {"open", "+50", "f"},
     .rows = numbered_rows(45, 10, "line "),
     .cursor = cursor_at(5, 0)},
    {.name = "FirstLine",
     .file = "f",
     .content = hundred,
     .args = {"open", "+1", "f"},
     .rows = numbered_rows(1, 10, "line "),
     .cursor = cursor_at(0, 0)},
    // Half a window above line 3 would be before the first line.
    {.name = "LineNearTheTop",
     .file = "f",
     .content = hundred,
     .args = {"open", "+3", "f"},
     .rows = numbered_rows(1, 10, "line "),
     .cursor = cursor_at(2, 0)},
    {.name = "LastLine",
     .file = "f",
     .content = hundred,
     .args = {"open", "+100", "f"},
     .rows = numbered_rows(95, 6, "line "),
     .cursor = cursor_at(5, 0)},
    {.name = "PastTheLastLineIsTheLastLine",
     .file = "f",
     .content = hundred,
     .args = {"open", "+101", "f"},
     .rows = numbered_rows(95, 6, "line "),
     .cursor = cursor_at(5, 0)},
    {.name = "LargestLine",
     .file = "f",
     .content = hundred,
     .args = {"open", "+2147483647", "f"},
     .rows = numbered_rows(95, 6, "line "),
     .cursor = cursor_at(5, 0)},
    {.name = "LeadingZeros",
     .file = "f",
     .content = hundred,
     .args = {"open", "+0000000000000000000050", "f"},
     .rows = numbered_rows(45, 10, "line "),
     .cursor = cursor_at(5, 0)},
    {.name = "EmptyFile",
     .file = "f",
     .args = {"open", "+7", "f"},
     .rows = {},
     .cursor = cursor_at(0, 0)},
    // Line 3 is the third line shown, the file's fifth: empty lines are not counted.
    {.name = "LinesCountAsTheGutterDoes",
     .file = "f",
     .content = "one\n\ntwo\n\nthree\nfour\n",
     .args = {"open", "+3", "f"},
     .rows = {gutter_row(1, "one"), gutter_row(2, "two"), gutter_row(3, "three"),
              gutter_row(4, "four")},
     .cursor = cursor_at(2, 0)},
    // Column 0, however long the line, and normal mode: x does nothing, i inserts at the start.
    {.name = "StartOfALongLineInNormalMode",
     .file = "f",
     .content = "short\n" + alphabet_line(60) + "\n",
     .args = {"open", "+2", "f"},
     .rows = {gutter_row(1, "short"), line_start(2) + alphabet_line(text_columns(30))},
     .cursor = cursor_at(1, 0),
     .keys = {"x", "i", "Y"},
     .rows_after = {gutter_row(1, "short"),
                    gutter_row(2, "Y") + alphabet_line(text_columns(30) - 1)},
     .cursor_after = cursor_at(1, 1)},
    // After the start the view follows the cursor as always, a row at a time.
    {.name = "ViewFollowsAsUsualAfterwards",
     .file = "f",
     .content = hundred,
     .args = {"open", "+50", "f"},
     .rows = numbered_rows(45, 10, "line "),
     .cursor = cursor_at(5, 0),
     .keys = {"i", "up", "up", "up", "up", "up", "up"},
     .rows_after = numbered_rows(44, 10, "line "),
     .cursor_after = cursor_at(0, 0)},
    // One argument after "open" is the file, whatever it looks like.
    {.name = "LoneLineLikeNameIsTheFile",
     .file = "+5",
     .content = "plus\n",
     .args = {"open", "+5"},
     .rows = {gutter_row(1, "plus")},
     .cursor = cursor_at(0, 0)},
    {.name = "LoneOptionLikeNameIsTheFile",
     .file = "-x",
     .content = "dash\n",
     .args = {"open", "-x"},
     .rows = {gutter_row(1, "dash")},
     .cursor = cursor_at(0, 0)},
    {.name = "LoneEndOfOptionsIsTheFile",
     .file = "--",
     .content = "dashes\n",
     .args = {"open", "--"},
     .rows = {gutter_row(1, "dashes")},
     .cursor = cursor_at(0, 0)},
    // "--" ends the options, so that such names open with more arguments too.
    {.name = "EndOfOptionsThenADashName",
     .file = "-x",
     .content = "dash\n",
     .args = {"open", "--", "-x"},
     .rows = {gutter_row(1, "dash")},
     .cursor = cursor_at(0, 0)},
    {.name = "LineThenEndOfOptionsThenALineLikeName",
     .file = "+5",
     .content = hundred,
     .args = {"open", "+50", "--", "+5"},
     .rows = numbered_rows(45, 10, "line "),
     .cursor = cursor_at(5, 0)},
    {.name = "LineThenALineLikeName",
     .file = "+5",
     .content = hundred,
     .args = {"open", "+50", "+5"},
     .rows = numbered_rows(45, 10, "line "),
     .cursor = cursor_at(5, 0)},
    {.name = "EndOfOptionsAfterTheFile",
     .file = "f",
     .content = hundred,
     .args = {"open", "+2", "f", "--"},
     .rows = numbered_rows(1, 10, "line "),
     .cursor = cursor_at(1, 0)},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartAt, testing::ValuesIn(start_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// On the way out, a line that standard error left open outside the editor's screen is ended, when
// standard error is a terminal, so that the shell's prompt starts a line of its own. The start
// message leaves its line open; a trace written while the editor's screen is up goes with that
// screen. To a pipe, standard error gets exactly the bytes it always got.
struct LeaveCase {
    const char *name;
    bool open_file;                 // "open FILE" on an empty file, or no arguments
    std::string keys;               // typed, then Escape and q; or, with keys_end, all there is
    bool keys_end;                  // the keys come from a file that ends: status 1
    std::vector<std::string> lines; // on the terminal's normal screen afterwards ({path}: the path)
    std::string err;                // standard error to a pipe ({path} for the path)
};

void PrintTo(const LeaveCase &c, std::ostream *os) {
    *os << c.name;
}

class Leaving : public testing::TestWithParam<LeaveCase> {};

std::string with_path(std::string text, const std::string &path) {
    const std::string mark = "{path}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), path);
    return text;
}

TEST_P(Leaving, EndsTheOpenLineOnlyOnATerminal) {
    const LeaveCase &c = GetParam();
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string path = write_file(dir, "f", "");
    for (bool on_terminal : {true, false}) {
        SCOPED_TRACE(on_terminal ? "standard error on the terminal" : "standard error to a pipe");
        PtyOptions options;
        options.rows = 8;
        options.cols = 100;
        if (c.open_file)
            options.args = {"open", path};
        options.stderr_on_pty = on_terminal;
        if (c.keys_end)
            options.stdin_path = write_file(dir, "keys", c.keys);
        PtySession s;
        ASSERT_TRUE(pty_start(&s, options)) << s.err;
        if (c.keys_end) {
            EXPECT_EQ(pty_wait_exit(&s).status, 1);
        } else {
            ASSERT_TRUE(pty_wait_ready(&s)) << pty_dump(&s);
            pty_send_bytes(&s, c.keys);
            ASSERT_TRUE(pty_wait_quiet(&s));
            expect_clean_quit(&s);
        }
        if (on_terminal) {
            std::vector<std::string> rows;
            for (const std::string &line : c.lines)
                rows.push_back(with_path(line, path));
            expect_screen(&s, rows, PtyPos{static_cast<int>(rows.size()), 0});
        } else {
            EXPECT_EQ(s.err, with_path(c.err, path));
        }
        pty_end(&s);
    }
    remove_temp_dir(dir);
}

const std::string trace = "buffer full\nsize: 0\nok!";
// Keys from a file that ends.
const std::string input_ended =
    "nib: standard input has ended (nib reads keys from it; to view a file: nib open FILE)";

const LeaveCase leave_cases[] = {
    {"AfterTheStartMessage", true, "", false, {start_message + "{path}"}, start_message + "{path}"},
    {"NothingOpenWithoutAFile", false, "", false, {}, ""},
    {"TraceOnTheScreenDoesNotCount",
     true,
     "ix",
     false,
     {start_message + "{path}"},
     start_message + "{path}" + trace},
    {"TraceOnTheScreenAloneLeavesNothing", false, "ix", false, {}, trace},
    {"MessageAfterTheStartMessageHasOneLineEnd",
     true,
     "",
     true,
     {start_message + "{path}", input_ended},
     start_message + "{path}\n" + input_ended + "\n"},
    {"MessageAfterATraceOnTheScreen",
     false,
     "ix",
     true,
     {input_ended},
     trace + "\n" + input_ended + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Leaving, testing::ValuesIn(leave_cases),
                         [](const auto &info) { return std::string(info.param.name); });
