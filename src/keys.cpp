// The key tables of the two modes, one row per key, and the dispatch through them.
#include "keys.h"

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

bool resize(Editor *editor, int) {
    resize_view(editor);
    return true;
}

bool down(Editor *editor, int) {
    move_cursor(editor, 0, +1);
    return true;
}

bool up(Editor *editor, int) {
    move_cursor(editor, 0, -1);
    return true;
}

bool left(Editor *editor, int) {
    move_cursor(editor, -1, 0);
    return true;
}

bool right(Editor *editor, int) {
    move_cursor(editor, +1, 0);
    return true;
}

bool line_start(Editor *editor, int) {
    move_to_line_start(editor);
    return true;
}

bool line_end(Editor *editor, int) {
    move_to_line_end(editor);
    return true;
}

bool page_up(Editor *editor, int) {
    move_by_pages(editor, -1);
    return true;
}

bool page_down(Editor *editor, int) {
    move_by_pages(editor, +1);
    return true;
}

bool delete_under(Editor *editor, int) {
    delchar(editor);
    return true;
}

bool delete_before(Editor *editor, int) {
    backspace(editor);
    return true;
}

// A byte code is inserted as that byte; other codes without a row (function keys and the
// like) are not text and are ignored.
bool insert_byte(Editor *editor, int code) {
    if (code >= 0 && code <= 255)
        addchar(editor, static_cast<char>(code));
    return true;
}

const KeyRow normal_rows[] = {
    {'i', "insert mode", enter_insert_mode},
    {'q', "quit", quit},
    {KEY_RESIZE, "resize", resize},
};

const KeyRow insert_rows[] = {
    {27, "normal mode", leave_insert_mode},
    {KEY_DOWN, "down", down},
    {KEY_UP, "up", up},
    {KEY_LEFT, "left", left},
    {KEY_RIGHT, "right", right},
    {KEY_ENTER, "keypad enter", right},
    {KEY_HOME, "line start", line_start},
    {KEY_END, "line end", line_end},
    {KEY_PPAGE, "page up", page_up},
    {KEY_NPAGE, "page down", page_down},
    {KEY_DC, "delete", delete_under},
    {KEY_BACKSPACE, "backspace", delete_before},
    {127, "backspace (DEL byte)", delete_before},
    {8, "backspace (BS byte)", delete_before},
    {KEY_RESIZE, "resize", resize},
};

} // namespace

const KeyMode normal_mode_keys = {normal_rows, sizeof normal_rows / sizeof normal_rows[0], ignore};
const KeyMode insert_mode_keys = {insert_rows, sizeof insert_rows / sizeof insert_rows[0],
                                  insert_byte};

const KeyRow *find_key(const KeyMode *mode, int code) {
    for (size_t i = 0; i < mode->row_count; i++)
        if (mode->rows[i].code == code)
            return &mode->rows[i];
    return nullptr;
}

bool handle_key(Editor *editor, int code) {
    const KeyMode *mode = editor->insert_mode ? &insert_mode_keys : &normal_mode_keys;
    const KeyRow *row = find_key(mode, code);
    return row != nullptr ? row->action(editor, code) : mode->unbound(editor, code);
}
