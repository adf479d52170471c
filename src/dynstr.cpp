// The byte string: exact-sized storage on the C heap, file reading and line splitting.
// Every allocation of the program's text goes through the few helpers at the top of this file.
// SPDX-License-Identifier: MIT
#include "dynstr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// The leak checker reads the heap, not private mappings: a mapped table that holds pointers to
// heap storage is shown to it, or that storage would look leaked.
#if defined(__SANITIZE_ADDRESS__)
#define NIB_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define NIB_LEAK_CHECKED 1
#endif
#endif
#ifdef NIB_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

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

// Shared blocks. A large text read from a file, and a large table of strings, is mapped from
// the system on its own, with huge pages where the system offers them, so that filling it costs
// few page faults. The lines split from a consumed text are not copies: each one's storage is
// its run of bytes inside the text's block, and the block goes back when its last user lets go.
// String storage inside a block is never resized in place; growing it moves it to the heap. A
// table is the only user of its block and is remapped when resized.
struct Block {
    char *start;
    size_t size;
    size_t users; // strings whose storage lies inside the block
    bool mapped;  // from mmap (otherwise from the heap)
};

void show_to_leak_checker(const Block &b, bool shown) {
#ifdef NIB_LEAK_CHECKED
    if (!b.mapped)
        return;
    if (shown)
        __lsan_register_root_region(b.start, b.size);
    else
        __lsan_unregister_root_region(b.start, b.size);
#else
    (void)b;
    (void)shown;
#endif
}

Block *blocks = nullptr; // sorted by start; blocks never overlap
size_t block_count = 0;
size_t block_room = 0;

constexpr size_t huge_page = size_t{2} << 20;
// Below this a text or table stays on the heap: a mapping of its own would cost more than it
// saves.
constexpr size_t mapped_text_threshold = size_t{1} << 20;

size_t whole_pages(size_t size) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

// How many blocks start at or before `p`.
size_t blocks_up_to(const char *p) {
    size_t low = 0, high = block_count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        if (blocks[mid].start <= p)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// The block that holds `p`, or null.
Block *find_block(const char *p) {
    size_t before = p != nullptr ? blocks_up_to(p) : 0;
    if (before == 0)
        return nullptr;
    Block *b = &blocks[before - 1];
    return p < b->start + b->size ? b : nullptr;
}

void add_block(Block block) {
    if (block_count == block_room) {
        block_room = block_room == 0 ? 8 : block_room * 2;
        blocks = reinterpret_cast<Block *>(
            resized_bytes(reinterpret_cast<char *>(blocks), block_room * sizeof(Block)));
    }
    size_t at = blocks_up_to(block.start);
    memmove(&blocks[at + 1], &blocks[at], (block_count - at) * sizeof(Block));
    blocks[at] = block;
    block_count++;
    show_to_leak_checker(block, true);
}

void remove_block(Block *b) {
    show_to_leak_checker(*b, false);
    size_t at = static_cast<size_t>(b - blocks);
    memmove(&blocks[at], &blocks[at + 1], (block_count - at - 1) * sizeof(Block));
    block_count--;
}

// One user of the block lets go; the last one gives the block back.
void leave_block(Block *b) {
    if (--b->users > 0)
        return;
    Block gone = *b;
    remove_block(b);
    if (gone.mapped)
        munmap(gone.start, gone.size);
    else
        free(gone.start);
}

// A block of its own for `size` bytes of text, aligned to huge pages; zero-filled.
char *mapped_bytes(size_t size) {
    // Whole small pages: the part after the last whole huge page stays in small pages
    // instead of a huge page that would be mostly empty.
    size_t rounded = whole_pages(size);
    void *area = mmap(nullptr, rounded + huge_page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        out_of_memory(size);
    // Trim the area to start on a huge page.
    char *raw = static_cast<char *>(area);
    char *start = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(raw) + huge_page - 1) /
                                           huge_page * huge_page);
    if (start > raw)
        munmap(raw, static_cast<size_t>(start - raw));
    size_t tail = static_cast<size_t>(raw + rounded + huge_page - (start + rounded));
    if (tail > 0)
        munmap(start + rounded, tail);
    madvise(start, rounded, MADV_HUGEPAGE);
    add_block(Block{start, rounded, 1, true});
    return start;
}

// A mapped block that has one user, resized to `size` bytes (not 0), moved if it must be;
// the bytes are kept.
char *remapped_bytes(Block *b, size_t size) {
    size_t rounded = whole_pages(size);
    if (rounded == b->size)
        return b->start;
    void *moved = mremap(b->start, b->size, rounded, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        out_of_memory(size);
    remove_block(b);
    add_block(Block{static_cast<char *>(moved), rounded, 1, true});
    return static_cast<char *>(moved);
}

// Releases storage, wherever it lives.
void release_bytes(char *p) {
    Block *b = find_block(p);
    if (b != nullptr)
        leave_block(b);
    else
        free(p);
}

// Storage of `old_size` bytes resized to `size` bytes, the common bytes kept.
char *regrown_bytes(char *p, size_t old_size, size_t size) {
    Block *b = p != nullptr ? find_block(p) : nullptr; // fresh storage is in no block
    if (b == nullptr)
        return resized_bytes(p, size);
    char *q = resized_bytes(nullptr, size);
    memcpy(q, p, old_size < size ? old_size : size);
    leave_block(b);
    return q;
}

// Grows the storage to exactly `capacity` bytes.
void grow_to(DynStr *s, uint32_t capacity) {
    s->storage = regrown_bytes(s->storage, s->capacity, capacity);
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

DynStr str_new() {
    return str_with_capacity(1);
}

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
    release_bytes(s->storage);
    return 0;
}

int str_push(DynStr *s, char c) {
    if (s->length == s->capacity) {
        if (s->capacity == str_max_length)
            return -1;
        grow_to(s, s->capacity + 1);
    }
    s->storage[s->length++] = c;
    return 0;
}

void str_push_bytes(DynStr *s, const char *bytes, uint32_t n) {
    uint64_t needed = static_cast<uint64_t>(s->length) + n;
    if (needed > str_max_length)
        out_of_memory(needed);
    if (needed > s->capacity)
        grow_to(s, static_cast<uint32_t>(needed));
    if (n > 0)
        memcpy(s->storage + s->length, bytes, n);
    s->length += n;
}

void str_push_str(DynStr *s, const char *t) {
    size_t n = strlen(t);
    if (n > str_max_length)
        out_of_memory(n);
    str_push_bytes(s, t, static_cast<uint32_t>(n));
}

char str_pop(DynStr *s) {
    if (s->length == 0)
        return 0;
    return s->storage[--s->length];
}

int str_insert(DynStr *s, int32_t position, char c) {
    return str_insert_bytes(s, position, &c, 1);
}

int str_insert_bytes(DynStr *s, int32_t position, const char *bytes, uint32_t n) {
    uint32_t at = static_cast<uint32_t>(position);
    uint64_t needed = uint64_t{s->length} + n;
    if (at > s->length || needed > str_max_length)
        return -1;
    if (needed > s->capacity)
        grow_to(s, static_cast<uint32_t>(needed));
    if (n == 0)
        return 0;
    memmove(s->storage + at + n, s->storage + at, s->length - at);
    memcpy(s->storage + at, bytes, n);
    s->length += n;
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

uint32_t str_len(const DynStr *s) {
    return s->length;
}

char *to_chars(const DynStr *s) {
    return s->storage;
}

char *str_put_decimal(char *out, uint32_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

int str_read_file(FILE *stream, DynStr *out) {
    *out = str_new();
    if (stream == nullptr)
        return 0;

    // A regular file says how large it is: read it with one sized request. Others (pipes,
    // devices, files under /proc that report 0) grow as they are read.
    uint64_t limit = str_max_length;
    size_t capacity = size_t{64} * 1024;
    bool sized = false;
    struct stat st;
    if (fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (static_cast<uint64_t>(st.st_size) > limit) {
            fclose(stream);
            return EFBIG;
        }
        capacity = static_cast<size_t>(st.st_size);
        sized = true;
    }

    char *text = nullptr;
    size_t length = 0;
    size_t allocated = 0;
    int error = 0;
    char probe[64 * 1024];
    // No read follows one that saw the end (or failed), as with cat: at a terminal another
    // read would wait for a second end-of-file key.
    bool ended = false;
    while (!ended) {
        if (length == allocated) {
            // Full: look for more before growing, so that a file of the size it reported is
            // never given more storage than it needs.
            size_t got = 0;
            if (allocated != 0) {
                got = fread(probe, 1, sizeof probe, stream);
                ended = feof(stream) || ferror(stream);
                if (got == 0)
                    break;
            }
            if (length + got > limit) {
                error = EFBIG;
                break;
            }
            size_t wanted = allocated == 0 ? capacity : allocated * 2;
            if (wanted > limit)
                wanted = static_cast<size_t>(limit);
            if (wanted < length + got)
                wanted = length + got;
            if (allocated == 0 && sized && wanted >= mapped_text_threshold)
                text = mapped_bytes(wanted);
            else
                text = regrown_bytes(text, allocated, wanted);
            allocated = wanted;
            memcpy(text + length, probe, got);
            length += got;
            continue;
        }
        length += fread(text + length, 1, allocated - length, stream);
        ended = feof(stream) || ferror(stream);
    }
    if (error == 0 && ferror(stream))
        error = errno != 0 ? errno : EIO;
    fclose(stream);

    if (error != 0 || length == 0) {
        release_bytes(text);
        return error;
    }
    // A file that came out shorter than it said keeps its mapped block: the text is exact
    // all the same, and moving it would cost a copy.
    if (allocated != length && find_block(text) == nullptr)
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
        if (stop == nullptr) {
            emit(p, static_cast<uint32_t>(end - p));
            break;
        }
        if (stop > p)
            emit(p, static_cast<uint32_t>(stop - p));
        p = stop + 1; // at most one past the end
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

DynStr *str_lines(const DynStr *s, int32_t *count) {
    return str_split(s, count, '\n');
}

DynStr *str_lines_consume(DynStr *text, int32_t *count) {
    // One pass: the table grows as lines are found (a large one is remapped, not copied) and
    // is cut to size at the end. Each line borrows its bytes from the text's block.
    size_t room = text->length / 64 + 16;
    DynStr *table = str_table_resize(nullptr, static_cast<uint32_t>(room));
    size_t n = 0;
    for_each_token(text->storage, text->length, '\n', [&](const char *start, uint32_t size) {
        if (n == room) {
            room *= 2;
            table = str_table_resize(table, static_cast<uint32_t>(room));
        }
        table[n++] = DynStr{size, size, const_cast<char *>(start)};
    });
    table = str_table_resize(table, static_cast<uint32_t>(n));
    *count = static_cast<int32_t>(n);
    if (n > 0) {
        // Looked up only now: resizing a mapped table moves the records of the blocks.
        Block *block = text->storage != nullptr ? find_block(text->storage) : nullptr;
        if (block == nullptr) {
            add_block(Block{text->storage, text->capacity, 0, false});
            block = find_block(text->storage);
            block->users = 1;
        }
        block->users += n;
    }
    str_dealloc(text); // the text's own hold on the block
    return table;
}

DynStr *str_table_resize(DynStr *table, uint32_t new_count) {
    // Where size_t has 32 bits, the size of a large table would wrap.
    uint64_t bytes = uint64_t{sizeof(DynStr)} * new_count;
    if (bytes > SIZE_MAX)
        out_of_memory(SIZE_MAX);
    size_t size = static_cast<size_t>(bytes);
    char *p = reinterpret_cast<char *>(table);
    Block *b = p != nullptr ? find_block(p) : nullptr;
    if (b != nullptr) {
        if (size > 0)
            return reinterpret_cast<DynStr *>(remapped_bytes(b, size));
        leave_block(b);
        return nullptr;
    }
    if (p == nullptr && size >= mapped_text_threshold)
        return reinterpret_cast<DynStr *>(mapped_bytes(size));
    return reinterpret_cast<DynStr *>(resized_bytes(p, size));
}

void str_table_free(DynStr *table) {
    release_bytes(reinterpret_cast<char *>(table));
}
