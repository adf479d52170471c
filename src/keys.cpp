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
    move_by_pages(editor, pages);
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
    {KEY_RESIZE, "resize", run<resize_view>},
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
    {KEY_PPAGE, "page up", page<-1>},
    {KEY_NPAGE, "page down", page<+1>},
    {KEY_DC, "delete", run<delchar>},
    {KEY_BACKSPACE, "backspace", run<backspace>},
    {127, "backspace (DEL byte)", run<backspace>},
    {8, "backspace (BS byte)", run<backspace>},
    {KEY_RESIZE, "resize", run<resize_view>},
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
