// The key tables of the two modes, one row per key, and the dispatch through them: after each
// key, run or paste the view follows the cursor as that moved it, and a debug build checks
// what must hold between two keys.
// SPDX-License-Identifier: MIT
#include "keys.h"

#include "render.h"

#include <curses.h>

namespace {

bool enter_insert_mode(Editor *editor, int) {
    editor->insert_mode = true;
    return true;
}

bool leave_insert_mode(Editor *editor, int) {
    editor->insert_mode = false;
    return true;
}

bool quit(Editor *, int) {
    return false;
}

bool ignore(Editor *, int) {
    return true;
}

// Actions that always keep the editor running, made from the editor's operations.
template <void (*operation)(Editor *)> bool run(Editor *editor, int) {
    operation(editor);
    return true;
}

template <int32_t dx, int32_t dy> bool step(Editor *editor, int) {
    move_cursor(editor, dx, dy);
    return true;
}

template <int32_t pages> bool page(Editor *editor, int) {
    move_by_pages(editor, pages, editor->view.rows);
    return true;
}

// A byte code is inserted as that byte; other codes without a row (function keys and the
// like) are not text and are ignored.
bool insert_byte(Editor *editor, int code) {
    if (code >= 0 && code <= 255)
        addchar(editor, static_cast<char>(code));
    return true;
}

// In normal mode no character of a paste is a command.
void ignore_pasted(Editor *, const char *, uint32_t) {}

// The markers themselves do nothing: the key reader takes the bytes between them to
// handle_paste. A stray end marker is ignored.
const KeyRow normal_rows[] = {
    {'i', "insert mode", enter_insert_mode},
    {'q', "quit", quit},
    {KEY_RESIZE, "resize", run<resize_view>},
    {key_paste_start, "paste start (the text is ignored)", ignore},
    {key_paste_end, "paste end", ignore},
};

const KeyRow insert_rows[] = {
    {27, "normal mode", leave_insert_mode},
    {KEY_DOWN, "down", step<0, +1>},
    {KEY_UP, "up", step<0, -1>},
    {KEY_LEFT, "left", step<-1, 0>},
    {KEY_RIGHT, "right", step<+1, 0>},
    {KEY_ENTER, "keypad enter", step<+1, 0>},
    {KEY_HOME, "line start", run<move_to_line_start>},
    {KEY_END, "line end", run<move_to_line_end>},
    {key_ctrl_home, "buffer start", run<move_to_buffer_start>},
    {key_ctrl_end, "buffer end", run<move_to_buffer_end>},
    {KEY_PPAGE, "page up", page<-1>},
    {KEY_NPAGE, "page down", page<+1>},
    {KEY_DC, "delete", run<delchar>},
    {KEY_BACKSPACE, "backspace", run<backspace>},
    {127, "backspace (DEL byte)", run<backspace>},
    {8, "backspace (BS byte)", run<backspace>},
    {KEY_RESIZE, "resize", run<resize_view>},
    {key_paste_start, "paste start (the text is inserted)", ignore},
    {key_paste_end, "paste end", ignore},
};

const KeyMode *current_mode(const Editor *editor) {
    return editor->insert_mode ? &insert_mode_keys : &normal_mode_keys;
}

} // namespace

// A run of typed bytes and a paste's bytes in insert mode go in as their keys one by one would
// insert them. A carriage return in a paste arrives as byte 10, as Enter does: the key
// reader's newline translation sees to both.
const KeyMode normal_mode_keys = {normal_rows, sizeof normal_rows / sizeof normal_rows[0], ignore,
                                  nullptr, ignore_pasted};
const KeyMode insert_mode_keys = {insert_rows, sizeof insert_rows / sizeof insert_rows[0],
                                  insert_byte, insert_bytes, insert_bytes};

const KeyRow *find_key(const KeyMode *mode, int code) {
    for (size_t i = 0; i < mode->row_count; i++)
        if (mode->rows[i].code == code)
            return &mode->rows[i];
    return nullptr;
}

bool handle_key(Editor *editor, int code) {
    const KeyMode *mode = current_mode(editor);
    const KeyRow *row = find_key(mode, code);
    bool stays = row != nullptr ? row->action(editor, code) : mode->unbound(editor, code);
    view_follow_step(&editor->view, cursor_target(editor));
    editor_assert(editor, false);
    return stays;
}

bool key_joins_run(const Editor *editor, int code) {
    const KeyMode *mode = current_mode(editor);
    return code >= 0 && code <= 255 && mode->unbound_run != nullptr &&
           find_key(mode, code) == nullptr;
}

void handle_run(Editor *editor, const char *bytes, uint32_t n) {
    const KeyMode *mode = current_mode(editor);
    int32_t from_col = editor->cursor_col;
    if (mode->unbound_run != nullptr) {
        mode->unbound_run(editor, bytes, n);
    } else {
        for (uint32_t i = 0; i < n; i++) // a mode without runs takes the bytes one by one
            mode->unbound(editor, static_cast<unsigned char>(bytes[i]));
    }
    view_follow_typing(&editor->view, from_col, cursor_target(editor));
    editor_assert(editor, false);
}

void handle_paste(Editor *editor, const char *bytes, uint32_t n) {
    int32_t from_col = editor->cursor_col;
    current_mode(editor)->pasted(editor, bytes, n);
    view_follow_typing(&editor->view, from_col, cursor_target(editor));
    editor_assert(editor, false);
}
