// Writes a benchmark input file: deterministic printable ASCII lines of 20 to 180 bytes (mean
// about 100), one long line, or UTF-8 lines of the same lengths that mix Latin, Greek,
// Cyrillic, CJK and emoji. The same arguments always give the same bytes.
//
//   nib_bench_gen PATH SIZE lines|line|utf8    SIZE in bytes, or with a K, M or G suffix (x1000)
// SPDX-License-Identifier: MIT
#include "gen_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool parse_size(const char *text, uint64_t *size) {
    char *end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(text, &end, 10);
    if (errno != 0 || end == text)
        return false;
    uint64_t unit = 1;
    if (*end != '\0') {
        if (end[1] != '\0')
            return false;
        switch (*end) {
        case 'K':
            unit = 1000;
            break;
        case 'M':
            unit = uint64_t{1000} * 1000;
            break;
        case 'G':
            unit = uint64_t{1000} * 1000 * 1000;
            break;
        default:
            return false;
        }
    }
    *size = n * unit;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    uint64_t size = 0;
    const char *kinds[] = {"lines", "line", "utf8"}; // in the order of TextKind
    size_t kind = 0;
    while (argc == 4 && kind < 3 && strcmp(argv[3], kinds[kind]) != 0)
        kind++;
    if (argc != 4 || !parse_size(argv[2], &size) || kind == 3) {
        fprintf(stderr, "usage: %s PATH SIZE lines|line|utf8\n", argv[0]);
        return 2;
    }
    FILE *out = fopen(argv[1], "wb");
    if (out == nullptr) {
        fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    TextGen gen = text_gen_new(size, static_cast<TextKind>(kind));
    std::vector<char> chunk(1 << 20);
    for (size_t n; (n = text_gen_fill(&gen, chunk.data(), chunk.size())) > 0;)
        fwrite(chunk.data(), 1, n, out);
    if (fclose(out) != 0) {
        fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    return 0;
}
