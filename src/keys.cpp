// nib's key table, one row per key, the dispatch through it and the bindings made from it.
// After each key, run or paste the view follows the cursor as that moved it, and a debug
// build checks what must hold between two keys.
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

// The protocol's forms of Home and End, with and without Ctrl: CSI H, CSI 1 ~ and 7 ~ (F,
// 4 ~ and 8 ~), and the keypad's.
constexpr ProtocolForms home_forms = {{{1, 'H'}, {1, '~'}, {7, '~'}, {57423, 'u'}}};
constexpr ProtocolForms end_forms = {{{1, 'F'}, {4, '~'}, {8, '~'}, {57424, 'u'}}};

// The cursor keys reset to their other mode send the CSI forms where keypad transmit gives the
// SS3 ones (and the other way round), and Home and End come as CSI 1 ~ and 7 ~, 4 ~ and 8 ~
// from the rxvt family and the Linux console. Some descriptions (tmux's own among them) do not
// name keypad Enter, whose sequence in keypad-transmit mode is the same everywhere, nor
// Ctrl+Home and Ctrl+End (xterm's forms). The paste markers are bound by the key reader, as
// the terminal marks pastes. The keys with no action (Insert, Begin, the function keys) are
// here so that the protocol gives them their legacy codes. The order of the rows with an
// action in a mode is part of the random model test's seeds, which pick keys by their place.
const KeyRow rows[] = {
    {.code = 'i', .name = "i", .normal = enter_insert_mode},
    {.code = 'q', .name = "q", .normal = quit},
    {.code = 27, .name = "escape", .insert = leave_insert_mode},
    {.code = KEY_DOWN,
     .name = "down",
     .capability = "kcud1",
     .forms = {"\033[B", "\033OB"},
     .protocol = {{{1, 'B'}, {57420, 'u'}}},
     .insert = step<0, +1>},
    {.code = KEY_UP,
     .name = "up",
     .capability = "kcuu1",
     .forms = {"\033[A", "\033OA"},
     .protocol = {{{1, 'A'}, {57419, 'u'}}},
     .insert = step<0, -1>},
    {.code = KEY_LEFT,
     .name = "left",
     .capability = "kcub1",
     .forms = {"\033[D", "\033OD"},
     .protocol = {{{1, 'D'}, {57417, 'u'}}},
     .insert = step<-1, 0>},
    {.code = KEY_RIGHT,
     .name = "right",
     .capability = "kcuf1",
     .forms = {"\033[C", "\033OC"},
     .protocol = {{{1, 'C'}, {57418, 'u'}}},
     .insert = step<+1, 0>},
    {.code = KEY_ENTER,
     .name = "keypad-enter",
     .capability = "kent",
     .forms = {"\033OM"},
     .protocol = {{{57414, 'u'}}},
     .insert = step<+1, 0>},
    {.code = KEY_HOME,
     .name = "home",
     .capability = "khome",
     .forms = {"\033[H", "\033OH", "\033[1~", "\033[7~"},
     .protocol = home_forms,
     .insert = run<move_to_line_start>},
    {.code = KEY_END,
     .name = "end",
     .capability = "kend",
     .forms = {"\033[F", "\033OF", "\033[4~", "\033[8~"},
     .protocol = end_forms,
     .insert = run<move_to_line_end>},
    {.code = key_ctrl_home,
     .name = "ctrl-home",
     .capability = "kHOM5",
     .forms = {"\033[1;5H"},
     .protocol = home_forms,
     .modifiers = protocol_ctrl,
     .insert = run<move_to_buffer_start>},
    {.code = key_ctrl_end,
     .name = "ctrl-end",
     .capability = "kEND5",
     .forms = {"\033[1;5F"},
     .protocol = end_forms,
     .modifiers = protocol_ctrl,
     .insert = run<move_to_buffer_end>},
    {.code = KEY_PPAGE,
     .name = "page-up",
     .capability = "kpp",
     .protocol = {{{5, '~'}, {57421, 'u'}}},
     .insert = page<-1>},
    {.code = KEY_NPAGE,
     .name = "page-down",
     .capability = "knp",
     .protocol = {{{6, '~'}, {57422, 'u'}}},
     .insert = page<+1>},
    {.code = KEY_DC,
     .name = "delete",
     .capability = "kdch1",
     .protocol = {{{3, '~'}, {57426, 'u'}}},
     .insert = run<delchar>},
    {.code = KEY_BACKSPACE, .name = "backspace", .capability = "kbs", .insert = run<backspace>},
    {.code = 127, .name = "del", .insert = run<backspace>},
    {.code = 8, .name = "^H", .insert = run<backspace>},
    {.code = KEY_RESIZE, .name = "resize", .normal = run<resize_view>, .insert = run<resize_view>},
    // The markers themselves do nothing: the key reader takes the bytes between them to
    // handle_paste (ignored in normal mode, inserted in insert mode). A stray end marker is
    // ignored.
    {.code = key_paste_start, .name = "paste-start", .normal = ignore, .insert = ignore},
    {.code = key_paste_end, .name = "paste-end", .normal = ignore, .insert = ignore},
    {.code = KEY_IC,
     .name = "insert",
     .capability = "kich1",
     .protocol = {{{2, '~'}, {57425, 'u'}}}},
    {.code = KEY_B2,
     .name = "begin",
     .capability = "kb2",
     .protocol = {{{1, 'E'}, {57427, '~'}, {57427, 'u'}}}},
    {.code = KEY_F(1), .name = "f1", .capability = "kf1", .protocol = {{{1, 'P'}, {11, '~'}}}},
    {.code = KEY_F(2), .name = "f2", .capability = "kf2", .protocol = {{{1, 'Q'}, {12, '~'}}}},
    {.code = KEY_F(3), .name = "f3", .capability = "kf3", .protocol = {{{13, '~'}}}},
    {.code = KEY_F(4), .name = "f4", .capability = "kf4", .protocol = {{{1, 'S'}, {14, '~'}}}},
    {.code = KEY_F(5), .name = "f5", .capability = "kf5", .protocol = {{{15, '~'}}}},
    {.code = KEY_F(6), .name = "f6", .capability = "kf6", .protocol = {{{17, '~'}}}},
    {.code = KEY_F(7), .name = "f7", .capability = "kf7", .protocol = {{{18, '~'}}}},
    {.code = KEY_F(8), .name = "f8", .capability = "kf8", .protocol = {{{19, '~'}}}},
    {.code = KEY_F(9), .name = "f9", .capability = "kf9", .protocol = {{{20, '~'}}}},
    {.code = KEY_F(10), .name = "f10", .capability = "kf10", .protocol = {{{21, '~'}}}},
    {.code = KEY_F(11), .name = "f11", .capability = "kf11", .protocol = {{{23, '~'}}}},
    {.code = KEY_F(12), .name = "f12", .capability = "kf12", .protocol = {{{24, '~'}}}},
};

const KeyMode *current_mode(const Editor *editor) {
    return editor->insert_mode ? &insert_mode_keys : &normal_mode_keys;
}

// The library's own codes for the keys a description names stay; the codes it gives the
// extended capabilities (past KEY_MAX) say nothing nib knows.
bool library_code(int code) {
    return code > 0 && code <= KEY_MAX;
}

} // namespace

const KeyTable key_table = {rows, sizeof rows / sizeof rows[0]};

// A run of typed bytes and a paste's bytes in insert mode go in as their keys one by one would
// insert them. A carriage return in a paste arrives as byte 10, as Enter does: the key
// reader's newline translation sees to both.
const KeyMode normal_mode_keys = {false, ignore, nullptr, ignore_pasted};
const KeyMode insert_mode_keys = {true, insert_byte, insert_bytes, insert_bytes};

KeyAction key_action(const KeyRow *row, const KeyMode *mode) {
    return mode->insert ? row->insert : row->normal;
}

const KeyRow *find_key(const KeyTable *keys, const KeyMode *mode, int code) {
    for (size_t i = 0; i < keys->count; i++)
        if (keys->rows[i].code == code)
            return key_action(&keys->rows[i], mode) != nullptr ? &keys->rows[i] : nullptr;
    return nullptr;
}

bool handle_key_in(const KeyTable *keys, Editor *editor, int code) {
    const KeyMode *mode = current_mode(editor);
    const KeyRow *row = find_key(keys, mode, code);
    bool stays = row != nullptr ? key_action(row, mode)(editor, code) : mode->unbound(editor, code);
    view_follow_step(&editor->view, cursor_target(editor));
    editor_assert(editor, false);
    return stays;
}

bool handle_key(Editor *editor, int code) {
    return handle_key_in(&key_table, editor, code);
}

bool key_joins_run(const Editor *editor, int code) {
    const KeyMode *mode = current_mode(editor);
    return code >= 0 && code <= 255 && mode->unbound_run != nullptr &&
           find_key(&key_table, mode, code) == nullptr;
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

void bind_keys(const KeyTable *keys, const KeyBinder *binder) {
    for (size_t i = 0; i < keys->count; i++) {
        const KeyRow &key = keys->rows[i];
        const char *value =
            key.capability != nullptr ? binder->capability(key.capability) : nullptr;
        // A sequence that also begins a longer binding (-1) stays as the library loaded it.
        int now = value != nullptr ? binder->bound(value) : -1;
        if (now >= 0 && now != key.code && !library_code(now))
            binder->bind(value, key.code);
    }
    for (size_t i = 0; i < keys->count; i++)
        for (const char *form : keys->rows[i].forms)
            if (form != nullptr && binder->bound(form) == 0)
                binder->bind(form, keys->rows[i].code);
}
