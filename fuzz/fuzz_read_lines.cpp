// Fuzzes reading a file and cutting it into lines: any bytes, read both from a stream that
// cannot say its size and from a regular file that can, must come back as exactly the
// non-empty newline-separated runs of the input, each sized exactly.
// SPDX-License-Identifier: MIT
#include "dynstr.h"
#include "utf8_locale.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void require(bool holds, const char *what) {
    if (!holds) {
        fprintf(stderr, "fuzz_read_lines: %s\n", what);
        abort();
    }
}

std::vector<std::string> expected_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos)
            stop = text.size();
        if (stop > start)
            lines.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return lines;
}

void check_table(const DynStr *table, int32_t count, const std::vector<std::string> &want) {
    require(count >= 0 && static_cast<size_t>(count) == want.size(), "wrong number of lines");
    for (int32_t i = 0; i < count; i++) {
        const DynStr *line = &table[i];
        require(line->length == line->capacity, "line not sized exactly");
        require(std::string(to_chars(line), line->length) == want[i], "line bytes differ");
    }
}

void release_table(DynStr *table, int32_t count) {
    for (int32_t i = 0; i < count; i++)
        str_dealloc(&table[i]);
    str_table_free(table);
}

void check_text(const DynStr *text, const std::string &input) {
    require(std::string(to_chars(text), text->length) == input, "text read differs from file");
    require(text->capacity == (input.empty() ? 1 : input.size()), "text not sized exactly");

    std::vector<std::string> want = expected_lines(input);
    int32_t count = -1;
    DynStr *table = str_lines(text, &count);
    check_table(table, count, want);
    release_table(table, count);
}

// A stream with no size to ask for: it is read until it ends.
FILE *memory_stream(const std::string &input) {
    if (input.empty())
        return fopen("/dev/null", "r");
    return fmemopen(const_cast<char *>(input.data()), input.size(), "r");
}

// A regular file that reports its size, without touching the disk.
FILE *regular_file(const std::string &input) {
    int fd = memfd_create("fuzz_read_lines", 0);
    require(fd >= 0, "memfd_create failed");
    require(write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()),
            "writing the file failed");
    lseek(fd, 0, SEEK_SET);
    return fdopen(fd, "r");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_utf8_locale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    for (FILE *(*open_stream)(const std::string &) : {memory_stream, regular_file}) {
        FILE *stream = open_stream(input);
        require(stream != nullptr, "cannot open the input");
        DynStr text;
        require(str_read_file(stream, &text) == 0, "reading failed");
        check_text(&text, input);

        // The editor's way: the text is consumed while it is split.
        std::vector<std::string> want = expected_lines(input);
        int32_t count = -1;
        DynStr *table = str_lines_consume(&text, &count);
        check_table(table, count, want);
        release_table(table, count);
    }
    return 0;
}
