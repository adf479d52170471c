// The byte string that holds all of nib's text, reading a file into one, and cutting one into
// lines. Knows nothing of the screen or the editor; the only unit that calls the C allocator.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A growable byte string. The text is the first `length` bytes of `storage`; there is no
// terminating zero and zero bytes are ordinary text. Storage is sized exactly and never shrinks.
// Copies of the record share one storage, of which exactly one may be released.
struct DynStr {
    uint32_t length;
    uint32_t capacity;
    char *storage;
};

// The largest text a string (and so a file) may hold: what the 32-bit positions can address.
inline constexpr uint32_t str_max_length = 2147483647u;

DynStr str_with_capacity(int32_t size);
DynStr str_new();
DynStr str_from_chars(const char *s);
// Copies exactly `size` bytes from `source`, zero bytes included.
DynStr str_from_slice(const char *source, int32_t size);
int str_dealloc(DynStr *s);

// Appends a byte: 0 when it is stored, -1 (the string unchanged) when the string is already
// at str_max_length.
int str_push(DynStr *s, char c);
void str_push_str(DynStr *s, const char *t);
// Appends `n` bytes by length; grows the storage to exactly the new length when it must.
void str_push_bytes(DynStr *s, const char *bytes, uint32_t n);
char str_pop(DynStr *s);
// 0 on success, -1 when the position is out of range (or the string is at its largest).
int str_insert(DynStr *s, int32_t position, char c);
// Inserts `n` bytes at `position` (the bytes must not lie in the string's own storage), growing
// the storage to exactly the new length when it must. 0 on success; -1, the string unchanged,
// when the position is out of range or the result would be longer than str_max_length.
int str_insert_bytes(DynStr *s, int32_t position, const char *bytes, uint32_t n);
int str_remove(DynStr *s, int32_t position);

uint32_t str_len(const DynStr *s);
char *to_chars(const DynStr *s);

// Writes `value` in decimal at `out`, as "%u" does, without a terminating zero; gives the end.
char *str_put_decimal(char *out, uint32_t value);

// Reads the whole stream and closes it. 0 on success, otherwise an errno value: the read
// failed (the error of the read), or the content is larger than str_max_length (EFBIG). On
// failure *out is an empty string. A null stream gives an empty text and 0.
int str_read_file(FILE *stream, DynStr *out);
// The same, for callers that take any failure as an empty text.
DynStr str_from_file(FILE *stream);

// The maximal runs of bytes other than `delimiter`, each a fresh exact-sized copy, in one table
// that the caller owns; their number goes to *count. Goes by length: zero bytes are text.
DynStr *str_split(const DynStr *s, int32_t *count, char delimiter);
DynStr *str_lines(const DynStr *s, int32_t *count);
// str_lines for a text that is not needed afterwards: releases the text, as it goes where it
// can, so that the text and its lines are not both held whole at once.
DynStr *str_lines_consume(DynStr *text, int32_t *count);

// A table of strings resized to `new_count` records; records past the old count are left for the
// caller to set. The table itself is released with str_table_free.
DynStr *str_table_resize(DynStr *table, uint32_t new_count);
void str_table_free(DynStr *table);

// Called when the heap cannot satisfy a request; it must not return. The default writes a
// message to standard error and exits with status 1; the front end installs one that first
// gives the terminal back.
using str_alloc_failure_fn = void (*)(size_t bytes);
void str_on_alloc_failure(str_alloc_failure_fn handler);
