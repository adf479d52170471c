// The byte string: capacities, bounds, splitting and reading files.
// SPDX-License-Identifier: MIT
#include "dynstr.h"
#include "zero_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

// Takes the length from the std::string, so zero bytes inside the text are kept. The caller owns
// the result and releases it with str_dealloc, unless it hands it on to be consumed.
DynStr make(const std::string &text) {
    return str_from_slice(text.data(), static_cast<int32_t>(text.size()));
}

// Copies by length: the storage need not end in a zero byte, and a zero byte inside it does not
// end the text.
std::string text_of(const DynStr &s) {
    return std::string(s.storage, s.length);
}

// Splits a copy of `text` and gives the tokens as std::string, checking on the way that they are
// sized exactly. Each token is released by itself before the table that holds it.
std::vector<std::string> split_all(const std::string &text, char delimiter) {
    DynStr s = make(text);
    int32_t count = -1;
    DynStr *table = str_split(&s, &count, delimiter);
    std::vector<std::string> tokens;
    for (int32_t i = 0; i < count; i++) {
        EXPECT_EQ(table[i].length, table[i].capacity) << "token " << i;
        tokens.push_back(text_of(table[i]));
        str_dealloc(&table[i]);
    }
    str_table_free(table);
    // Compared after the tokens are released, so this covers both the split and the release of its
    // results.
    EXPECT_EQ(text_of(s), text) << "the source is left as it was";
    str_dealloc(&s);
    return tokens;
}

} // namespace

TEST(DynStr, PutDecimalWritesTheDigitsAsPrintfDoes) {
    // The values sit where the number of digits changes (99 and 100) and at the ends of the range.
    // The longest, 4294967295, has ten digits and fits the 16 bytes.
    for (uint32_t value : {0u, 7u, 10u, 99u, 100u, 65536u, 2147483647u, 4294967295u}) {
        char out[16];
        char *end = str_put_decimal(out, value);
        char expected[16];
        snprintf(expected, sizeof expected, "%u", value);
        // The returned pointer marks the end of the digits; the text is built from the two
        // pointers and does not depend on a terminating zero.
        EXPECT_EQ(std::string(out, end), expected);
    }
}

TEST(DynStr, NewHasOneByteOfStorage) {
    DynStr s = str_new();
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.capacity, 1u);
    str_dealloc(&s);
}

TEST(DynStr, WithCapacityIsZeroFilled) {
    DynStr s = str_with_capacity(8);
    EXPECT_EQ(s.length, 0u);
    // An ASSERT, because the check after the next reads eight bytes of storage, and those are
    // there only if the capacity is right.
    ASSERT_EQ(s.capacity, 8u);
    EXPECT_EQ(std::string(s.storage, 8), std::string(8, '\0'));
    str_dealloc(&s);
}

TEST(DynStr, PushFillsTheFirstByteThenGrowsByOne) {
    DynStr s = str_new();
    // Kept to show that the first push writes into the byte str_new already has: the pointer must
    // be the same afterwards.
    const char *first_storage = s.storage;
    EXPECT_EQ(str_push(&s, 'a'), 0);
    EXPECT_EQ(s.storage, first_storage) << "the first byte fits without a resize";
    EXPECT_EQ(s.capacity, 1u);
    for (uint32_t length = 2; length <= 4; length++) {
        // Length 2 pushes 'b', length 3 'c' and length 4 'd', which with the first 'a' gives
        // "abcd".
        EXPECT_EQ(str_push(&s, static_cast<char>('a' + length - 1)), 0);
        EXPECT_EQ(s.length, length);
        EXPECT_EQ(s.capacity, length) << "a full string grows by exactly one byte";
    }
    EXPECT_EQ(text_of(s), "abcd");
    str_dealloc(&s);
}

TEST(DynStr, PushStrSizesExactly) {
    struct Case {
        int32_t start_capacity; // 1 is str_new
        std::vector<const char *> pieces;
        const char *text;
        uint32_t capacity;
    };
    // The expected capacity is the larger of the starting one and the text's length. Starting from
    // 4, "ab" and "cd" fill the storage without growth, and "e" takes it to exactly 5.
    const Case cases[] = {
        {16, {"abc"}, "abc", 16},       {1, {"abc"}, "abc", 3},
        {1, {"abc", "de"}, "abcde", 5}, {3, {"abc"}, "abc", 3},
        {4, {"abc"}, "abc", 4},         {1, {""}, "", 1},
        {0, {"ab"}, "ab", 2},           {4, {"ab", "cd", "e"}, "abcde", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.start_capacity) + " -> " + c.text);
        DynStr s = str_with_capacity(c.start_capacity);
        for (const char *piece : c.pieces)
            str_push_str(&s, piece);
        EXPECT_EQ(text_of(s), c.text);
        EXPECT_EQ(s.capacity, c.capacity);
        str_dealloc(&s);
    }
}

TEST(DynStr, FromCharsAndSliceAreExact) {
    DynStr chars = str_from_chars("abc");
    EXPECT_EQ(chars.length, 3u);
    EXPECT_EQ(chars.capacity, 3u);
    EXPECT_EQ(text_of(chars), "abc");
    str_dealloc(&chars);

    // Zero bytes are text: the slice is copied by its size.
    const std::string bytes = "a\0b\0"s;
    // The `s` suffix keeps both zero bytes in the literal, so the slice has four bytes; measured
    // as a C string it would have one.
    DynStr slice = make(bytes);
    EXPECT_EQ(slice.length, 4u);
    EXPECT_EQ(slice.capacity, 4u);
    EXPECT_EQ(text_of(slice), bytes);
    str_dealloc(&slice);
}

TEST(DynStr, InsertAndRemoveBounds) {
    enum Op { insert, remove };
    struct Case {
        Op op;
        std::string text;
        int32_t position;
        int result;
        std::string after;
    };
    // An insert accepts positions 0 to the length, a remove only 0 to the length minus 1. So
    // position 3 of "abc" appends on insert but is refused on remove, and an empty string has
    // nothing to remove. A refused call returns -1 and leaves the text alone.
    const Case cases[] = {
        {insert, "abc", 0, 0, "xabc"},     {insert, "abc", 1, 0, "axbc"},
        {insert, "abc", 3, 0, "abcx"},     {insert, "abc", 4, -1, "abc"},
        {insert, "abc", -1, -1, "abc"},    {insert, "abc", INT32_MIN, -1, "abc"},
        {insert, "", 0, 0, "x"},           {insert, "", 1, -1, ""},
        {insert, "a\0b"s, 2, 0, "a\0xb"s}, {remove, "abc", 0, 0, "bc"},
        {remove, "abc", 1, 0, "ac"},       {remove, "abc", 2, 0, "ab"},
        {remove, "abc", 3, -1, "abc"},     {remove, "abc", -1, -1, "abc"},
        {remove, "", 0, -1, ""},           {remove, "a\0b"s, 0, 0, "\0b"s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.op == insert ? "insert into " : "remove from ") +
                     testing::PrintToString(c.text) + " at " + std::to_string(c.position));
        // The empty case starts from str_new, which has one byte of room, so its insert must fit
        // without growth; the other texts start full.
        DynStr s = c.text.empty() ? str_new() : make(c.text);
        // Remembered for the check below. "abc" starts at 3: an insert must bring it to 4, while a
        // remove must leave it at 3 although only two bytes are in use.
        uint32_t capacity = s.capacity;
        int result = c.op == insert ? str_insert(&s, c.position, 'x') : str_remove(&s, c.position);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(text_of(s), c.after);
        // Storage grows by one byte only when full, and never shrinks.
        EXPECT_EQ(s.capacity, s.length > capacity ? s.length : capacity);
        str_dealloc(&s);
    }
}

TEST(DynStr, InsertBytes) {
    struct Case {
        std::string text;
        int32_t spare; // storage beyond the text
        int32_t position;
        std::string bytes;
        int result;
        std::string after;
        uint32_t capacity;
    };
    // The position is checked even when there is nothing to insert: no bytes at 4 of "abc" is
    // still refused. Growth goes exactly to the new length: with 2 spare bytes the capacity is 5,
    // and three more bytes make it 6, not more.
    const Case cases[] = {
        {"abc", 0, 0, "xy", 0, "xyabc", 5},
        {"abc", 0, 1, "xy", 0, "axybc", 5},
        {"abc", 0, 3, "xy", 0, "abcxy", 5},
        {"abc", 0, 2, "", 0, "abc", 3},
        {"abc", 0, 4, "xy", -1, "abc", 3},
        {"abc", 0, 4, "", -1, "abc", 3},
        {"abc", 0, -1, "xy", -1, "abc", 3},
        {"abc", 0, INT32_MIN, "xy", -1, "abc", 3},
        {"", 0, 0, "xyz", 0, "xyz", 3},
        {"", 0, 1, "xyz", -1, "", 0},
        // Room to spare: no growth, the bytes fit in place.
        {"abc", 4, 1, "xy", 0, "axybc", 7},
        {"abc", 2, 1, "xyz", 0, "axyzbc", 6},
        // Zero bytes on both sides are text.
        {"a\0b"s, 0, 2, "\0\0"s, 0, "a\0\0\0b"s, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + " into " + testing::PrintToString(c.text) +
                     " at " + std::to_string(c.position));
        // Built with a chosen amount of spare room instead of make(), whose result is always full.
        // The push that follows fits, so the capacity under test is the text's size plus `spare`.
        DynStr s = str_with_capacity(static_cast<int32_t>(c.text.size()) + c.spare);
        str_push_bytes(&s, c.text.data(), static_cast<uint32_t>(c.text.size()));
        EXPECT_EQ(
            str_insert_bytes(&s, c.position, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
            c.result);
        EXPECT_EQ(text_of(s), c.after);
        EXPECT_EQ(s.capacity, c.capacity);
        str_dealloc(&s);
    }
}

// A string near the largest length refuses what would take it past, and is left untouched
// (the refusal comes before any byte is read or written, so the storage can be a stand-in).
TEST(DynStr, InsertBytesRefusesPastTheLargestLength) {
    char stand_in[1] = {'s'};
    struct Case {
        uint32_t length;
        uint32_t n;
    };
    // The second row has room for two bytes and is asked to take three. In the third, length plus
    // count would wrap round in 32 bits to one less than the length, so a check on that sum would
    // let it pass. In the last the count alone is too large.
    const Case cases[] = {{str_max_length, 1},
                          {str_max_length - 2, 3},
                          {str_max_length, 0xffffffffu},
                          {0, 0xffffffffu}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " bytes into " + std::to_string(c.length));
        // The string claims far more storage than the one byte it points at, and it is not
        // released, since that byte is on the stack.
        DynStr s{c.length, c.length, stand_in};
        EXPECT_EQ(str_insert_bytes(&s, 0, stand_in, c.n), -1);
        EXPECT_EQ(s.length, c.length);
        EXPECT_EQ(s.capacity, c.length);
        EXPECT_EQ(s.storage, stand_in);
    }
    DynStr full{str_max_length, str_max_length, stand_in};
    EXPECT_EQ(str_insert(&full, 0, 'x'), -1);
    EXPECT_EQ(full.length, str_max_length);
}

// A string one byte short of the largest length takes one byte more, whichever way it comes,
// and then refuses the next, unchanged.
TEST(DynStr, TheLastByteThatFitsIsTaken) {
    enum Op { push, insert, insert_bytes };
    struct Case {
        const char *what;
        Op op;
        uint32_t from_end; // where the byte goes, counted from the end
    };
    // Inserting at the end moves nothing, while inserting before the last byte has to move one
    // byte into the last free place; both must work right at the limit.
    const Case cases[] = {
        {"push", push, 0},
        {"insert at the end", insert, 0},
        {"insert before the last byte", insert, 1},
        {"insert bytes at the end", insert_bytes, 0},
        {"insert bytes before the last byte", insert_bytes, 1},
    };
    ZeroPages zeros;
    // Without the mapping there is no storage to write to, so the test stops here.
    ASSERT_NE(zeros.bytes, MAP_FAILED);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Length one below the limit but capacity already at it: the byte must go into the room
        // that is there, which is why the storage pointer is expected to stay the same.
        DynStr s{str_max_length - 1, str_max_length, zeros.bytes};
        // The position is worked out from the current length on each call, so the second call is a
        // valid position in the full string as well, and its refusal can only come from the
        // length.
        auto put = [&] {
            int32_t at = static_cast<int32_t>(s.length - c.from_end);
            return c.op == push     ? str_push(&s, 'x')
                   : c.op == insert ? str_insert(&s, at, 'x')
                                    : str_insert_bytes(&s, at, "x", 1);
        };
        EXPECT_EQ(put(), 0);
        EXPECT_EQ(s.length, str_max_length);
        EXPECT_EQ(s.storage, zeros.bytes) << "the storage was moved";
        // The first put inserted at the old length, str_max_length - 1, less from_end. With
        // from_end 1 that is str_max_length - 2, and the byte that stood there has moved up by
        // one.
        const uint32_t at = str_max_length - 1 - c.from_end;
        EXPECT_EQ(zeros.bytes[at], 'x');
        EXPECT_EQ(put(), -1) << "a byte past the largest length";
        EXPECT_EQ(s.length, str_max_length);
        EXPECT_EQ(s.capacity, str_max_length);
        // The cases share the mapping. The byte moved up behind the new one was zero, so clearing
        // this one makes the storage all zero again for the next case.
        zeros.bytes[at] = 0;
    }
}

TEST(DynStr, PopTakesTheLastByteAndZeroWhenEmpty) {
    DynStr s = make("ab");
    EXPECT_EQ(str_pop(&s), 'b');
    EXPECT_EQ(str_pop(&s), 'a');
    // Zero is also a byte a string may hold, so the result alone does not tell an empty string
    // from a popped zero byte; the length does.
    EXPECT_EQ(str_pop(&s), 0);
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.capacity, 2u);
    str_dealloc(&s);
}

TEST(DynStr, SplitGivesNonEmptyRuns) {
    struct Case {
        std::string text;
        char delimiter;
        std::vector<std::string> tokens;
    };
    // Delimiters at either end or next to each other give no empty tokens, and a text of
    // delimiters alone gives none at all. Only the delimiter is taken out: the '\r' of a "\r\n"
    // ending stays with its line, and a zero byte is an ordinary byte.
    const Case cases[] = {
        {"", '\n', {}},
        {"\n\n", '\n', {}},
        {"ab", '\n', {"ab"}},
        {"\nab", '\n', {"ab"}},
        {"ab\n", '\n', {"ab"}},
        {"a\n\nb\n", '\n', {"a", "b"}},
        {"a\r\nb\r\n", '\n', {"a\r", "b\r"}},
        {"ab\0cd\nef\n"s, '\n', {"ab\0cd"s, "ef"}},
        {"\0\n"s, '\n', {"\0"s}},
        {"a,,b,", ',', {"a", "b"}},
        {"a\nb", ',', {"a\nb"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(split_all(c.text, c.delimiter), c.tokens);
    }
}

TEST(DynStr, LinesConsumeGivesTheLinesOfTheText) {
    DynStr text = make("one\n\ntwo\r\nthree");
    int32_t count = 0;
    // The text is not released after this call, which consumes it. What remains for the caller is
    // to release each line and then the table. The blank line is dropped, so "two\r" has index 1.
    DynStr *lines = str_lines_consume(&text, &count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(text_of(lines[0]), "one");
    EXPECT_EQ(text_of(lines[1]), "two\r");
    EXPECT_EQ(text_of(lines[2]), "three");
    for (int32_t i = 0; i < count; i++)
        str_dealloc(&lines[i]);
    str_table_free(lines);
}

namespace {

// The stream a content arrives on: a regular file, or a pipe fed by another thread.
enum class Source { file, pipe };

// Holds copies, so that a result can be compared after the string it came from has been released.
struct ReadResult {
    int error;
    std::string text;
    uint32_t capacity;
};

ReadResult read_stream(FILE *stream) {
    DynStr text;
    // The string is copied and released whatever the error, so str_read_file must leave a valid
    // string behind when it fails, too; ReadErrors expects an empty one.
    int error = str_read_file(stream, &text);
    ReadResult result{error, text_of(text), text.capacity};
    str_dealloc(&text);
    return result;
}

ReadResult read_content(const std::string &content, Source source) {
    if (source == Source::file) {
        FILE *file = tmpfile();
        fwrite(content.data(), 1, content.size(), file);
        // The position is at the end after writing; without going back to the start the read would
        // find nothing.
        rewind(file);
        return read_stream(file);
    }
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The longest content is far more than a pipe usually holds. Written from this thread before
    // the read began, it would block with nobody to empty the pipe.
    std::thread writer([&] {
        size_t done = 0;
        while (done < content.size()) {
            // A write may take only part of what it is given, so the loop carries on from what is
            // done. On an error it stops, and the comparison of the text then fails.
            ssize_t n = write(fds[1], content.data() + done, content.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // The reader sees the end of the text only once the write end is closed; left open, the
        // read would wait for more.
        close(fds[1]);
    });
    ReadResult result = read_stream(fdopen(fds[0], "r"));
    // The thread uses `content` and `fds` by reference, so it must have finished before this
    // function returns.
    writer.join();
    return result;
}

} // namespace

TEST(DynStr, ReadKeepsEveryByteAndSizesExactly) {
    const std::string long_line = std::string(150000, 'x') + "y";
    const std::string contents[] = {
        "",
        "a",
        "hello\nworld\n",
        std::string(63, 'a') + std::string(64, 'b') + "\n" + std::string(200, 'c'),
        long_line + "\n" + long_line,
        "ab\0cd\nef\n"s,
        "\0\0\0"s,
        "a\r\n\r\nb",
    };
    for (Source source : {Source::file, Source::pipe}) {
        for (const std::string &content : contents) {
            SCOPED_TRACE((source == Source::file ? "file of " : "pipe of ") +
                         std::to_string(content.size()) + " bytes");
            ReadResult got = read_content(content, source);
            EXPECT_EQ(got.error, 0);
            // Compared as a bool, so that a failure does not print two texts of up to 300003
            // bytes.
            EXPECT_TRUE(got.text == content) << "the text read differs from the content";
            // An empty text has the one byte of storage that str_new gives; anything else is sized
            // to the byte, from a pipe as well, which cannot tell its size in advance.
            EXPECT_EQ(got.capacity, content.empty() ? 1u : content.size());
        }
    }
}

TEST(DynStr, ReadFileWithZeroBytesGivesItsLines) {
    ReadResult got = read_content("ab\0cd\nef\n"s, Source::file);
    EXPECT_EQ(split_all(got.text, '\n'), (std::vector<std::string>{"ab\0cd"s, "ef"}));
}

TEST(DynStr, ReadFilesWhoseSizeIsWrong) {
    // Files under /proc say they are empty, those under /sys say 4096 bytes; both hold
    // something else. (The status of a process changes as it runs: compare first lines.)
    const char *paths[] = {"/proc/self/status", "/sys/devices/system/cpu/online"};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        FILE *file = fopen(path, "r");
        if (file == nullptr)
            continue; // not every machine has both
        char first_line[256] = "";
        // fgets keeps the line feed, so the comparison below takes the text up to and including
        // its first '\n'. The file is then opened anew, so that the string reads it from the
        // start.
        EXPECT_NE(fgets(first_line, sizeof first_line, file), nullptr);
        fclose(file);
        ReadResult got = read_stream(fopen(path, "r"));
        EXPECT_EQ(got.error, 0);
        EXPECT_EQ(got.text.substr(0, got.text.find('\n') + 1), first_line);
        EXPECT_TRUE(!got.text.empty() && got.text.back() == '\n') << "read to the end";
        EXPECT_EQ(got.capacity, got.text.size());
    }
}

namespace {

// What reading a terminal gives: `typed` goes in as keys on the other side of a pseudo-terminal
// in line mode, where Control-D (byte 4) is the end-of-file key.
ReadResult read_typed(const std::string &typed) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process. The other side can be opened only after grantpt and unlockpt.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        // ADD_FAILURE and a return stand in for ASSERT, which cannot be used in a function that
        // returns a value.
        ADD_FAILURE() << "no pseudo-terminal";
        return ReadResult{-1, "", 0};
    }
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios mode;
    EXPECT_EQ(tcgetattr(terminal, &mode), 0);
    // With echo on, the terminal would send what is typed back to the master side, which nothing
    // here reads.
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    mode.c_lflag |= ICANON;
    // Set before the thread starts typing, so that the first key already meets line mode.
    EXPECT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
    // Types from a thread because the long text is more than a terminal's input queue takes; it
    // can go on only while the other side is being read.
    std::thread keys([&] {
        size_t done = 0;
        while (done < typed.size()) {
            ssize_t n = write(master, typed.data() + done, typed.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    });
    ReadResult result = read_stream(fdopen(terminal, "r"));
    // The thread still writes to `master`, perhaps keys that come after the end of the text, so it
    // has to finish before the descriptor is closed.
    keys.join();
    close(master);
    return result;
}

} // namespace

// Reading stops at the first read that finds the end, as cat does: at a terminal, one
// end-of-file key ends the text, and what is typed after it is not read. (Two more keys end
// each case, so that a read past the first end fails the case instead of waiting.)
TEST(DynStr, ReadStopsAtTheFirstEnd) {
    std::string lines;
    // Lines of 100 bytes, 700 of them, keep each line well below the length that a terminal in
    // line mode accepts.
    while (lines.size() < 70000) // more than the first read takes
        lines += std::string(99, 'a') + "\n";
    // The third literal is in two pieces because 'c' and 'd' are hex digits and would be read as
    // part of the escape. There the key comes in the middle of a line, where it only hands over
    // "ab" and does not end the text: "abcd\n" is expected.
    const std::string texts[] = {"", "abc\n",
                                 "ab\x04"
                                 "cd\n",
                                 lines};
    for (const std::string &text : texts) {
        std::string want = text;
        // The terminal acts on the end-of-file key and does not deliver it as a byte, so the
        // expected text goes without it.
        want.erase(std::remove(want.begin(), want.end(), '\x04'), want.end());
        SCOPED_TRACE(std::to_string(want.size()) + " bytes before the end");
        // The texts are empty or end in a line feed, so the key added here comes at the start of a
        // line and makes a read return zero bytes, which is the end. If "later" shows up in the
        // result, the reading went past it.
        ReadResult got = read_typed(text + "\x04later\n\x04\x04");
        EXPECT_EQ(got.error, 0);
        EXPECT_TRUE(got.text == want)
            << got.text.size() << " bytes read, " << want.size() << " typed before the end";
    }
}

// No stream counts as an empty text, not as an error, and gives the same one byte of storage as
// str_new.
TEST(DynStr, ReadNullStreamIsEmpty) {
    ReadResult got = read_stream(nullptr);
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(got.text, "");
    EXPECT_EQ(got.capacity, 1u);
    DynStr text = str_from_file(nullptr);
    EXPECT_EQ(text.length, 0u);
    str_dealloc(&text);
}

TEST(DynStr, ReadErrors) {
    // A directory can be opened for reading on Linux; it is the read that fails, so the error must
    // come out of the reading itself.
    FILE *directory = fopen("/tmp", "r");
    ASSERT_NE(directory, nullptr);
    ReadResult got = read_stream(directory);
    EXPECT_EQ(got.error, EISDIR);
    EXPECT_EQ(got.text, "");

    // A file larger than a string can hold is refused from its size, before any reading.
    FILE *huge = tmpfile();
    // Extending the file by ftruncate gives it the size without writing its data. The limit is
    // made an off_t before 1 is added, so the sum is worked out in the wider type.
    ASSERT_EQ(ftruncate(fileno(huge), off_t{str_max_length} + 1), 0);
    got = read_stream(huge);
    EXPECT_EQ(got.error, EFBIG);
    EXPECT_EQ(got.text, "");

    DynStr text = str_from_file(fopen("/tmp", "r"));
    EXPECT_EQ(text.length, 0u) << "str_from_file takes a failure as an empty text";
    str_dealloc(&text);
}

namespace {

// Edits the lines of a consumed text at random, against copies kept as std::string, then
// releases them in a random order. The lines share the text's storage until they grow, so an
// edit of one must never show in another.
void edit_consumed_lines(DynStr text, uint32_t seed) {
    // Taken before the text is consumed, while it is still whole. Both ways of splitting drop
    // blank lines, so the two lists must match line for line.
    std::vector<std::string> expected = split_all(text_of(text), '\n');
    int32_t count = 0;
    DynStr *lines = str_lines_consume(&text, &count);
    // Everything below uses one index for both lists, so a differing count has to stop the test
    // here.
    ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
    for (int32_t i = 0; i < count; i++)
        EXPECT_EQ(lines[i].length, lines[i].capacity);
    // The seed is fixed by the caller, so a failing step can be reached again by running the same
    // case.
    std::mt19937 rng(seed);
    for (int step = 0; step < 4000; step++) {
        // Needs at least one line, as a count of zero would divide by zero; the contents passed in
        // all have one.
        uint32_t i = rng() % static_cast<uint32_t>(count);
        DynStr *line = &lines[i];
        std::string *want = &expected[i];
        // The range includes the length itself: the end is a valid place to insert, and for a
        // remove it is the case that must be refused with -1 and change nothing.
        int32_t at = static_cast<int32_t>(rng() % (want->size() + 1));
        switch (rng() % 6) {
        case 0:
            EXPECT_EQ(str_insert(line, at, 'i'), 0);
            want->insert(static_cast<size_t>(at), 1, 'i');
            break;
        case 5:
            EXPECT_EQ(str_insert_bytes(line, at, "bulk", 4), 0);
            want->insert(static_cast<size_t>(at), "bulk");
            break;
        case 1:
            EXPECT_EQ(str_remove(line, at), at < static_cast<int32_t>(want->size()) ? 0 : -1);
            if (at < static_cast<int32_t>(want->size()))
                want->erase(static_cast<size_t>(at), 1);
            break;
        case 2:
            EXPECT_EQ(str_push(line, 'p'), 0);
            *want += 'p';
            break;
        case 3:
            str_push_str(line, "ss");
            *want += "ss";
            break;
        case 4:
            // The expected byte is read from the copy before the copy is shortened; a line that
            // has become empty must give zero and stay empty.
            EXPECT_EQ(str_pop(line), want->empty() ? '\0' : want->back());
            if (!want->empty())
                want->pop_back();
            break;
        }
        // The neighbours are where an edit in shared storage would leak to.
        for (uint32_t j = i > 0 ? i - 1 : 0; j <= i + 1 && j < static_cast<uint32_t>(count); j++)
            ASSERT_EQ(text_of(lines[j]), expected[j]) << "line " << j << " at step " << step;
    }
    // The steps look only at the edited line and its neighbours; this pass finds a change that
    // reached a line further away.
    for (int32_t i = 0; i < count; i++)
        EXPECT_EQ(text_of(lines[i]), expected[i]) << "line " << i;
    std::vector<int32_t> order(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++)
        order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    // By now some lines may have grown into storage of their own while others still lie in the
    // text's, so a release must leave the lines not yet released usable and work in whatever order
    // it comes.
    for (int32_t i : order)
        str_dealloc(&lines[i]);
    str_table_free(lines);
}

} // namespace

TEST(DynStr, ConsumedLinesAreEditedApart) {
    struct Case {
        const char *what;
        std::string content;
        bool from_file; // read through str_read_file, as the editor's text is
    };
    std::string big; // large enough to be read into storage of its own
    // Runs until 1572864 bytes are reached, with line lengths going from 0 to 69 and round again.
    // Each 70th line is blank, so dropping blank lines is tried at this size too.
    for (int i = 0; big.size() < (size_t{3} << 19); i++)
        big += std::string(static_cast<size_t>(i % 70), static_cast<char>('a' + i % 26)) + "\n";
    const Case cases[] = {
        {"short lines", "a\nbc\n\ndef\ng\0h\nij"s, false},
        {"one line", "only", false},
        {"file of short lines", "a\nbc\n\ndef\n", true},
        {"large file", big, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.from_file) {
            // The string is handed over for good: edit_consumed_lines releases its storage through
            // the lines.
            edit_consumed_lines(make(c.content), 7);
            continue;
        }
        FILE *file = tmpfile();
        fwrite(c.content.data(), 1, c.content.size(), file);
        rewind(file);
        DynStr text;
        ASSERT_EQ(str_read_file(file, &text), 0);
        // Text read from a file has no spare room at its end, so the last line cannot grow in
        // place any more than the others.
        EXPECT_EQ(text.capacity, text.length);
        EXPECT_TRUE(text_of(text) == c.content);
        // Passed by value, so `text` here still holds the old pointer; it has been consumed and
        // must be neither used nor released after this call.
        edit_consumed_lines(text, 11);
    }
}
