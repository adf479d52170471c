// The key table: what each key does in normal and in insert mode. Knows the editor's
// operations; knows nothing of the terminal or of where the keys come from.
// SPDX-License-Identifier: MIT
#pragma once

#include "editor.h"

#include <cstddef>
#include <cstdint>
#include <curses.h>

// nib's own key codes. The terminal library numbers the extra keys a description names (kitty's
// Alt+Begin, say) from just past KEY_MAX, so nib's start well beyond any description's count,
// and below the 16 bits the library keeps a code in.
constexpr int nib_keys_base = KEY_MAX + 4096;
// The markers a terminal puts around pasted text (bracketed paste), given to the library with
// define_key.
constexpr int key_paste_start = nib_keys_base + 1;
constexpr int key_paste_end = nib_keys_base + 2;
// Ctrl+Home and Ctrl+End, which the terminal library has no codes for.
constexpr int key_ctrl_home = nib_keys_base + 3;
constexpr int key_ctrl_end = nib_keys_base + 4;
// A key that no table names, so that it does nothing in either mode: a control sequence the
// terminal's description does not bind, a chord with Alt, a key without a legacy code.
constexpr int key_unbound = nib_keys_base + 5;

// An action gets the editor and the key code; it gives false when the editor is to be left.
using KeyAction = bool (*)(Editor *editor, int code);
// An action on many bytes at once.
using BytesAction = void (*)(Editor *editor, const char *bytes, uint32_t n);

struct KeyRow {
    int code;
    const char *name;
    KeyAction action;
};

// The rows of one mode, what a key that has no row does there, what a run of such keys does
// at once (null: each goes to `unbound` on its own), and what the bytes between a paste's
// markers do.
struct KeyMode {
    const KeyRow *rows;
    size_t row_count;
    KeyAction unbound;
    BytesAction unbound_run;
    BytesAction pasted;
};

extern const KeyMode normal_mode_keys;
extern const KeyMode insert_mode_keys;

// The row for `code` in `mode`, or null when the key has none.
const KeyRow *find_key(const KeyMode *mode, int code);

// Acts on one key in the editor's current mode, the view following the cursor; false when the
// editor is to be left.
bool handle_key(Editor *editor, int code);

// True when `code` is a byte that the current mode takes as part of a run of unbound keys.
bool key_joins_run(const Editor *editor, int code);
// Acts on bytes whose keys each join a run, with the result of handling them one by one, the
// view included.
void handle_run(Editor *editor, const char *bytes, uint32_t n);
// Acts on the bytes between a paste's markers as the current mode takes pasted text.
void handle_paste(Editor *editor, const char *bytes, uint32_t n);
