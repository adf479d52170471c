// The buffer being edited: its table of lines, the cursor in buffer coordinates, the mode, and
// the operations that move the cursor and edit the text. They change only the buffer and the
// cursor: which part of the buffer the window shows is the view's decision (view.h), drawing
// it the render's (render.h), which key does what the key table's (keys.h). Makes no call to
// the terminal library.
// SPDX-License-Identifier: MIT
#pragma once

#include "dynstr.h"
#include "view.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The cursor ranges over rows 0 to line_count (line_count being the virtual line just past the
// last one, which has no entry and counts as empty) and over columns 0 to its line's length.
struct Editor {
    uint32_t line_count;
    int32_t cursor_row;
    int32_t cursor_col;
    bool insert_mode;
    DynStr *lines;
    // Held here for the key table and the render; set only by view.h's rules, never by the
    // operations below.
    View view;
};

// Splits the whole text into lines (consuming it). The view has no window yet (0 x 0):
// resize_view (render.h) gives it the terminal's.
Editor editor_from(DynStr text);
// An empty buffer.
Editor new_editor();

// Releases every line and the table. The editor itself never does (its buffer lives until the
// program ends); tests and tools that make many editors do.
void editor_release(Editor *editor);

// What the view follows: the cursor and the line count.
inline ViewTarget cursor_target(const Editor *editor) {
    return ViewTarget{editor->cursor_row, editor->cursor_col, editor->line_count};
}

// Length of buffer line `row`; 0 for the virtual line.
uint32_t line_length(const Editor *editor, int32_t row);

// One step left, right, up or down, wrapping between lines and clamping to line ends.
void move_cursor(Editor *editor, int32_t dx, int32_t dy);
// The step forward (one right, wrapping to the next line), kept as a named operation. Unused:
// keypad Enter's row in the key table takes that step itself.
void pressed_enter(Editor *editor);
void move_to_line_start(Editor *editor);
void move_to_line_end(Editor *editor);
// The start of the first line; the end of the last line, or (0, 0) in an empty buffer.
void move_to_buffer_start(Editor *editor);
void move_to_buffer_end(Editor *editor);
// `pages` times `height` rows (the window's, at least 1) up (negative) or down, stopping at
// the first and the virtual line.
void move_by_pages(Editor *editor, int32_t pages, int32_t height);
// Puts the cursor at the start of line `line` as the gutter numbers it (1-based; past the last
// line, the last line; in an empty buffer, the first place). The view then centres on it
// (view_centre).
void jump_to_line(Editor *editor, uint32_t line);

// Inserts a byte at the cursor and steps past it; on the virtual line, makes a new line first.
void addchar(Editor *editor, char c);
// Inserts the n bytes at the cursor with exactly the outcome of n addchar calls in a row
// (buffer, cursor and new-line trace), but with one string operation for the line. The bytes
// beyond the largest line are refused.
void insert_bytes(Editor *editor, const char *bytes, uint32_t n);
// Removes the byte under the cursor, if any; the cursor stays.
void delchar(Editor *editor);
// Removes the byte before the cursor: a step left, then delchar. Nothing at the very start.
void backspace(Editor *editor);

// Where the new-line trace goes (standard error unless a test says otherwise), and whether
// that stream is the terminal the editor draws on, so the screen must be repainted after it.
void set_trace_stream(FILE *stream, bool is_screen);
// How many new-line traces have gone to the terminal the editor draws on so far.
uint64_t traces_on_screen();

// Checks what must hold between two keys: the cursor in range, the line table consistent, the
// view showing the cursor. Null when all holds, otherwise what does not.
const char *editor_check(const Editor *editor);
// The same for the cursor, the view and the cursor's line alone, whatever the buffer's size.
const char *editor_check_cursor(const Editor *editor);

// Debug builds: checks the cursor, the view and the cursor's line, and the whole line table
// too when `whole` or when it has at most 100,000 lines; a broken invariant goes to the
// handler (by default: the message on standard error, then abort). Release builds (NDEBUG)
// check nothing.
#ifdef NDEBUG
inline void editor_assert(const Editor *, bool) {}
#else
void editor_assert(const Editor *editor, bool whole);
#endif
// What a broken invariant calls, with its message; it must not return.
void editor_on_broken_invariant(void (*handler)(const char *message));
