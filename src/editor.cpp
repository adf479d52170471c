// The buffer and its cursor: construction from a text, cursor movement, byte insertion and
// deletion, the new-line trace, and the checks of what must hold between two keys.
// SPDX-License-Identifier: MIT
#include "editor.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

FILE *trace_stream = nullptr; // null means standard error
bool trace_is_screen = false;
uint64_t screen_traces = 0;

FILE *trace() {
    return trace_stream != nullptr ? trace_stream : stderr;
}

// Writes the new-line trace: "buffer full\n", "size: %d\n" with the length of every line, then
// "ok!". A big buffer has a line of trace per line, so the bytes are formatted by hand and
// gathered into a few large writes.
void write_new_line_trace(const Editor *editor) {
    static char chunk[1 << 20];
    const size_t longest = sizeof "size: 4294967295\n";
    FILE *out = trace();
    memcpy(chunk, "buffer full\n", 12);
    char *end = chunk + 12;
    for (uint32_t i = 0; i < editor->line_count; i++) {
        if (static_cast<size_t>(chunk + sizeof chunk - end) < longest) {
            fwrite(chunk, 1, static_cast<size_t>(end - chunk), out);
            end = chunk;
        }
        memcpy(end, "size: ", 6);
        end = str_put_decimal(end + 6, editor->lines[i].length);
        *end++ = '\n';
    }
    if (static_cast<size_t>(chunk + sizeof chunk - end) < 3) {
        fwrite(chunk, 1, static_cast<size_t>(end - chunk), out);
        end = chunk;
    }
    memcpy(end, "ok!", 3);
    fwrite(chunk, 1, static_cast<size_t>(end + 3 - chunk), out);
    fflush(out);
    if (trace_is_screen)
        screen_traces++;
}

// Typing on the virtual line: it becomes a real, empty line at the end of the buffer.
void make_line_at_cursor(Editor *editor) {
    editor->line_count++;
    editor->lines = str_table_resize(editor->lines, editor->line_count);
    editor->lines[editor->cursor_row] = str_new();
    write_new_line_trace(editor);
}

void default_broken_invariant(const char *message) {
    fprintf(stderr, "nib: broken invariant: %s\n", message);
    abort();
}

void (*broken_invariant)(const char *message) = default_broken_invariant;

// The line's record agrees with its storage.
const char *line_check(const DynStr *line) {
    if (line->length > line->capacity || line->length > str_max_length)
        return "line longer than its storage";
    if (line->capacity > 0 && line->storage == nullptr)
        return "line without storage";
    return nullptr;
}

} // namespace

void set_trace_stream(FILE *stream, bool is_screen) {
    trace_stream = stream;
    trace_is_screen = is_screen;
}

uint64_t traces_on_screen() {
    return screen_traces;
}

Editor editor_from(DynStr text) {
    Editor editor{0, 0, 0, false, nullptr, View{}};
    int32_t count = 0;
    editor.lines = str_lines_consume(&text, &count);
    editor.line_count = static_cast<uint32_t>(count);
    editor.view = new_view(editor.line_count, 0, 0);
    return editor;
}

Editor new_editor() {
    return editor_from(str_new());
}

void editor_release(Editor *editor) {
    for (uint32_t i = 0; i < editor->line_count; i++)
        str_dealloc(&editor->lines[i]);
    str_table_free(editor->lines);
    editor->lines = nullptr;
    editor->line_count = 0;
}

uint32_t line_length(const Editor *editor, int32_t row) {
    if (row < 0 || static_cast<uint32_t>(row) >= editor->line_count)
        return 0;
    return editor->lines[row].length;
}

void move_cursor(Editor *editor, int32_t dx, int32_t dy) {
    // Targets in 64 bits: a step past a line of the largest length, or past the largest row,
    // must not wrap around to a negative position.
    int64_t target_row = int64_t{editor->cursor_row} + dy;
    if (dy != 0 && target_row >= 0 && target_row <= editor->line_count) {
        editor->cursor_row = static_cast<int32_t>(target_row);
        uint32_t length = line_length(editor, editor->cursor_row);
        if (length < static_cast<uint32_t>(editor->cursor_col))
            editor->cursor_col = static_cast<int32_t>(length);
    } else {
        int64_t target_col = int64_t{editor->cursor_col} + dx;
        if (target_col < 0) {
            if (editor->cursor_row > 0) {
                editor->cursor_row--;
                editor->cursor_col = static_cast<int32_t>(line_length(editor, editor->cursor_row));
            }
        } else if (target_col > line_length(editor, editor->cursor_row)) {
            if (static_cast<uint32_t>(editor->cursor_row) + 1 <= editor->line_count) {
                editor->cursor_row++;
                editor->cursor_col = 0;
            }
        } else if (dx != 0) {
            editor->cursor_col = static_cast<int32_t>(target_col);
        }
    }
}

void jump_to_line(Editor *editor, uint32_t line) {
    uint32_t row = line > 0 ? line - 1 : 0;
    if (row >= editor->line_count)
        row = editor->line_count > 0 ? editor->line_count - 1 : 0;
    editor->cursor_row = static_cast<int32_t>(row);
    editor->cursor_col = 0;
}

void pressed_enter(Editor *editor) {
    // Splits no line: inside a line this is a plain step right, and only at its end does the
    // cursor go to the next row.
    move_cursor(editor, +1, 0);
}

void move_to_line_start(Editor *editor) {
    editor->cursor_col = 0;
}

void move_to_line_end(Editor *editor) {
    editor->cursor_col = static_cast<int32_t>(line_length(editor, editor->cursor_row));
}

void move_to_buffer_start(Editor *editor) {
    editor->cursor_row = 0;
    editor->cursor_col = 0;
}

void move_to_buffer_end(Editor *editor) {
    editor->cursor_row = editor->line_count > 0 ? static_cast<int32_t>(editor->line_count - 1) : 0;
    editor->cursor_col = static_cast<int32_t>(line_length(editor, editor->cursor_row));
}

void move_by_pages(Editor *editor, int32_t pages, int32_t height) {
    int64_t row = editor->cursor_row + int64_t{pages} * (height > 0 ? height : 1);
    if (row < 0)
        row = 0;
    if (row > editor->line_count)
        row = editor->line_count;
    editor->cursor_row = static_cast<int32_t>(row);
    uint32_t length = line_length(editor, editor->cursor_row);
    if (length < static_cast<uint32_t>(editor->cursor_col))
        editor->cursor_col = static_cast<int32_t>(length);
}

void addchar(Editor *editor, char c) {
    insert_bytes(editor, &c, 1);
}

void insert_bytes(Editor *editor, const char *bytes, uint32_t n) {
    if (n == 0)
        return;
    // Typing never leaves its line, so a burst makes at most the one new line.
    if (static_cast<uint32_t>(editor->cursor_row) == editor->line_count)
        make_line_at_cursor(editor);
    DynStr *line = &editor->lines[editor->cursor_row];
    // At the largest line each byte typed is refused: the ones that fit go in, the rest not.
    uint32_t room = str_max_length - line->length;
    uint32_t taken = n < room ? n : room;
    int32_t from = editor->cursor_col;
    if (taken == 0 || str_insert_bytes(line, from, bytes, taken) != 0)
        return; // nothing changes
    editor->cursor_col = static_cast<int32_t>(static_cast<uint32_t>(from) + taken);
}

void delchar(Editor *editor) {
    if (static_cast<uint32_t>(editor->cursor_row) < editor->line_count)
        str_remove(&editor->lines[editor->cursor_row], editor->cursor_col);
}

void backspace(Editor *editor) {
    if (editor->cursor_row == 0 && editor->cursor_col == 0)
        return;
    move_cursor(editor, -1, 0);
    delchar(editor);
}

const char *editor_check_cursor(const Editor *editor) {
    if (editor->line_count > INT32_MAX)
        return "line count beyond the 32-bit cursor";
    if (editor->line_count > 0 && editor->lines == nullptr)
        return "lines missing";
    if (editor->cursor_row < 0 || static_cast<uint32_t>(editor->cursor_row) > editor->line_count)
        return "cursor row out of range";
    if (editor->cursor_col < 0 ||
        static_cast<uint32_t>(editor->cursor_col) > line_length(editor, editor->cursor_row))
        return "cursor column out of range";
    if (static_cast<uint32_t>(editor->cursor_row) < editor->line_count)
        if (const char *broken = line_check(&editor->lines[editor->cursor_row]))
            return broken;
    return view_check(&editor->view, cursor_target(editor));
}

const char *editor_check(const Editor *editor) {
    if (const char *broken = editor_check_cursor(editor))
        return broken;
    for (uint32_t i = 0; i < editor->line_count; i++)
        if (const char *broken = line_check(&editor->lines[i]))
            return broken;
    return nullptr;
}

#ifndef NDEBUG
void editor_assert(const Editor *editor, bool whole) {
    constexpr uint32_t largest_scanned = 100000;
    const char *broken = whole || editor->line_count <= largest_scanned
                             ? editor_check(editor)
                             : editor_check_cursor(editor);
    if (broken != nullptr)
        broken_invariant(broken);
}
#endif

void editor_on_broken_invariant(void (*handler)(const char *message)) {
    broken_invariant = handler != nullptr ? handler : default_broken_invariant;
}
