// Writes a benchmark input file: deterministic printable ASCII lines of 20 to 180 bytes (mean
// about 100), or one long line. The same arguments always give the same bytes.
//
//   nib_bench_gen PATH SIZE lines|line    SIZE in bytes, or with a K, M or G suffix (x1000)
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
    if (argc != 4 || !parse_size(argv[2], &size) ||
        (strcmp(argv[3], "lines") != 0 && strcmp(argv[3], "line") != 0)) {
        fprintf(stderr, "usage: %s PATH SIZE lines|line\n", argv[0]);
        return 2;
    }
    FILE *out = fopen(argv[1], "wb");
    if (out == nullptr) {
        fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    TextGen gen = text_gen_new(size, strcmp(argv[3], "line") == 0);
    std::vector<char> chunk(1 << 20);
    for (size_t n; (n = text_gen_fill(&gen, chunk.data(), chunk.size())) > 0;)
        fwrite(chunk.data(), 1, n, out);
    if (fclose(out) != 0) {
        fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    return 0;
}
