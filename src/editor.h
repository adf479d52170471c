// The buffer being edited: its table of lines, the cursor in buffer coordinates, the mode, and
// the operations that move the cursor and edit the text. How the buffer looks on screen is the
// view's business (view.h); which key does what is the key table's (keys.h).
// SPDX-License-Identifier: MIT
#pragma once

#include "dynstr.h"
#include "view.h"

#include <cstddef>
#include <cstdint>

// The cursor ranges over rows 0 to line_count (line_count being the virtual line just past the
// last one, which has no entry and counts as empty) and over columns 0 to its line's length.
struct Editor {
    uint32_t line_count;
    int32_t cursor_row;
    int32_t cursor_col;
    bool insert_mode;
    DynStr *lines;
    View view;
};

// Splits the whole text into lines (consuming it) and draws what the window shows.
Editor editor_from(DynStr text);
// An empty buffer; draws nothing.
Editor new_editor();

// Releases every line and the table. The editor itself never does (its buffer lives until the
// program ends); tests and tools that make many editors do.
void editor_release(Editor *editor);

// Length of buffer line `row`; 0 for the virtual line.
uint32_t line_length(const Editor *editor, int32_t row);

// One step left, right, up or down, wrapping between lines and clamping to line ends.
void move_cursor(Editor *editor, int32_t dx, int32_t dy);
// One step right, as keypad Enter moves in insert mode. Unused: the key table takes that step
// itself, and Enter goes in as a byte; kept, its name being part of the design.
void pressed_enter(Editor *editor);
void move_to_line_start(Editor *editor);
void move_to_line_end(Editor *editor);
// The start of the first line; the end of the last line, or (0, 0) in an empty buffer.
void move_to_buffer_start(Editor *editor);
void move_to_buffer_end(Editor *editor);
// `pages` window heights up (negative) or down, stopping at the first and the virtual line.
void move_by_pages(Editor *editor, int32_t pages);
// Puts the cursor at the start of line `line` as the gutter numbers it (1-based; past the last
// line, the last line; in an empty buffer, the first place), half a window below the first
// shown line where the buffer allows (see centre_view_on_cursor).
void jump_to_line(Editor *editor, uint32_t line);

// Inserts a byte at the cursor and steps past it; on the virtual line, makes a new line first.
void addchar(Editor *editor, char c);
// Inserts the n bytes at the cursor with exactly the outcome of n addchar calls in a row
// (buffer, cursor, view, screen and new-line trace), but with one string operation for the
// line and one drawing of what changed. The bytes beyond the largest line are refused.
void insert_bytes(Editor *editor, const char *bytes, uint32_t n);
// Removes the byte under the cursor, if any; the cursor stays.
void delchar(Editor *editor);
// Removes the byte before the cursor: a step left, then delchar. Nothing at the very start.
void backspace(Editor *editor);

// Where the new-line trace goes (standard error unless a test says otherwise), and whether
// that stream is the terminal the editor draws on, so the screen must be repainted after it.
void set_trace_stream(FILE *stream, bool is_screen);

// Checks what must hold between two keys: the cursor in range, the line table consistent, the
// view showing the cursor. Null when all holds, otherwise what does not.
const char *editor_check(const Editor *editor);
