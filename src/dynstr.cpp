// The byte string: exact-sized storage on the C heap, file reading and line splitting.
// Every allocation of the program's text goes through the few helpers at the top of this file.
#include "dynstr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void default_alloc_failure(size_t bytes) {
    fprintf(stderr, "nib: out of memory (asked for %zu bytes)\n", bytes);
    exit(1);
}

str_alloc_failure_fn alloc_failure = default_alloc_failure;

// The handler must not return; should one do so anyway, the program stops here rather than
// go on with a null pointer.
[[noreturn]] void out_of_memory(size_t bytes) {
    alloc_failure(bytes);
    abort();
}

// The allocation helpers never return null for a non-zero size: a failure ends the program
// through the installed handler, so callers need not check.
char *zeroed_bytes(size_t size) {
    if (size == 0)
        return nullptr;
    char *p = static_cast<char *>(calloc(size, 1));
    if (p == nullptr)
        out_of_memory(size);
    return p;
}

char *resized_bytes(char *p, size_t size) {
    if (size == 0) {
        free(p);
        return nullptr;
    }
    char *q = static_cast<char *>(realloc(p, size));
    if (q == nullptr)
        out_of_memory(size);
    return q;
}

// Grows the storage to exactly `capacity` bytes.
void grow_to(DynStr *s, uint32_t capacity) {
    s->storage = resized_bytes(s->storage, capacity);
    s->capacity = capacity;
}

} // namespace

void str_on_alloc_failure(str_alloc_failure_fn handler) {
    alloc_failure = handler != nullptr ? handler : default_alloc_failure;
}

DynStr str_with_capacity(int32_t size) {
    uint32_t capacity = size > 0 ? static_cast<uint32_t>(size) : 0;
    return DynStr{0, capacity, zeroed_bytes(capacity)};
}

DynStr str_new() { return str_with_capacity(1); }

DynStr str_from_chars(const char *s) {
    size_t n = strlen(s);
    return str_from_slice(s, n > str_max_length ? static_cast<int32_t>(str_max_length)
                                                : static_cast<int32_t>(n));
}

DynStr str_from_slice(const char *source, int32_t size) {
    DynStr s = str_with_capacity(size);
    if (s.capacity > 0)
        memcpy(s.storage, source, s.capacity);
    s.length = s.capacity;
    return s;
}

int str_dealloc(DynStr *s) {
    free(s->storage);
    return 0;
}

int str_push(DynStr *s, char c) {
    if (s->length == s->capacity) {
        if (s->capacity == str_max_length)
            return 0;
        grow_to(s, s->capacity + 1);
    }
    s->storage[s->length++] = c;
    return 0;
}

void str_push_bytes(DynStr *s, const char *bytes, uint32_t n) {
    uint64_t needed = static_cast<uint64_t>(s->length) + n;
    if (needed > str_max_length)
        alloc_failure(needed);
    if (needed > s->capacity)
        grow_to(s, static_cast<uint32_t>(needed));
    if (n > 0)
        memcpy(s->storage + s->length, bytes, n);
    s->length += n;
}

void str_push_str(DynStr *s, const char *t) {
    size_t n = strlen(t);
    if (n > str_max_length)
        alloc_failure(n);
    str_push_bytes(s, t, static_cast<uint32_t>(n));
}

char str_pop(DynStr *s) {
    if (s->length == 0)
        return 0;
    return s->storage[--s->length];
}

int str_insert(DynStr *s, int32_t position, char c) {
    uint32_t at = static_cast<uint32_t>(position);
    if (at > s->length || s->length == str_max_length)
        return -1;
    if (s->length == s->capacity)
        grow_to(s, s->capacity + 1);
    memmove(s->storage + at + 1, s->storage + at, s->length - at);
    s->storage[at] = c;
    s->length++;
    return 0;
}

int str_remove(DynStr *s, int32_t position) {
    uint32_t at = static_cast<uint32_t>(position);
    if (at >= s->length)
        return -1;
    memmove(s->storage + at, s->storage + at + 1, s->length - at - 1);
    s->length--;
    return 0;
}

uint32_t str_len(const DynStr *s) { return s->length; }

char *to_chars(const DynStr *s) { return s->storage; }

int str_read_file(FILE *stream, DynStr *out) {
    *out = str_new();
    if (stream == nullptr)
        return 0;

    // A regular file says how large it is: read it with one sized request. Others (pipes,
    // devices, files under /proc that report 0) grow as they are read.
    uint64_t limit = str_max_length;
    size_t capacity = size_t{64} * 1024;
    struct stat st;
    if (fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (static_cast<uint64_t>(st.st_size) > limit) {
            fclose(stream);
            return EFBIG;
        }
        capacity = static_cast<size_t>(st.st_size);
    }

    char *text = nullptr;
    size_t length = 0;
    size_t allocated = 0;
    int error = 0;
    char probe[64 * 1024];
    for (;;) {
        if (length == allocated) {
            // Full: look for more before growing, so that a file of the size it reported is
            // never given more storage than it needs.
            size_t got = allocated == 0 ? 0 : fread(probe, 1, sizeof probe, stream);
            if (allocated != 0 && got == 0)
                break;
            if (length + got > limit) {
                error = EFBIG;
                break;
            }
            size_t wanted = allocated == 0 ? capacity : allocated * 2;
            if (wanted > limit)
                wanted = static_cast<size_t>(limit);
            if (wanted < length + got)
                wanted = length + got;
            text = resized_bytes(text, wanted);
            allocated = wanted;
            memcpy(text + length, probe, got);
            length += got;
            continue;
        }
        size_t got = fread(text + length, 1, allocated - length, stream);
        length += got;
        if (got == 0)
            break;
    }
    if (error == 0 && ferror(stream))
        error = errno != 0 ? errno : EIO;
    fclose(stream);

    if (error != 0 || length == 0) {
        free(text);
        return error;
    }
    if (allocated != length)
        text = resized_bytes(text, length);
    str_dealloc(out);
    *out = DynStr{static_cast<uint32_t>(length), static_cast<uint32_t>(length), text};
    return 0;
}

DynStr str_from_file(FILE *stream) {
    DynStr text;
    str_read_file(stream, &text);
    return text;
}

namespace {

// Calls emit(start, size) for each maximal run of bytes other than d, in order.
template <typename Emit> void for_each_token(const char *text, uint32_t length, char d, Emit emit) {
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        const char *stop = static_cast<const char *>(memchr(p, d, static_cast<size_t>(end - p)));
        if (stop == nullptr)
            stop = end;
        if (stop > p)
            emit(p, static_cast<uint32_t>(stop - p));
        p = stop + 1;
    }
}

} // namespace

DynStr *str_split(const DynStr *s, int32_t *count, char delimiter) {
    int32_t n = 0;
    for_each_token(s->storage, s->length, delimiter, [&](const char *, uint32_t) { n++; });
    DynStr *table = str_table_resize(nullptr, static_cast<uint32_t>(n));
    int32_t i = 0;
    for_each_token(s->storage, s->length, delimiter, [&](const char *start, uint32_t size) {
        table[i++] = str_from_slice(start, static_cast<int32_t>(size));
    });
    *count = n;
    return table;
}

DynStr *str_lines(const DynStr *s, int32_t *count) { return str_split(s, count, '\n'); }

DynStr *str_lines_consume(DynStr *text, int32_t *count) {
    DynStr *table = str_lines(text, count);
    str_dealloc(text);
    return table;
}

DynStr *str_table_resize(DynStr *table, uint32_t new_count) {
    return reinterpret_cast<DynStr *>(
        resized_bytes(reinterpret_cast<char *>(table), sizeof(DynStr) * size_t{new_count}));
}

void str_table_free(DynStr *table) { free(table); }
