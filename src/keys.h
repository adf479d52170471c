// The key table: what each key does in normal and in insert mode. Knows the editor's
// operations; knows nothing of the terminal or of where the keys come from.
#pragma once

#include "editor.h"

#include <cstddef>

// An action gets the editor and the key code; it gives false when the editor is to be left.
using KeyAction = bool (*)(Editor *editor, int code);

struct KeyRow {
    int code;
    const char *name;
    KeyAction action;
};

// The rows of one mode, and what a key that has no row does there.
struct KeyMode {
    const KeyRow *rows;
    size_t row_count;
    KeyAction unbound;
};

extern const KeyMode normal_mode_keys;
extern const KeyMode insert_mode_keys;

// The row for `code` in `mode`, or null when the key has none.
const KeyRow *find_key(const KeyMode *mode, int code);

// Acts on one key in the editor's current mode; false when the editor is to be left.
bool handle_key(Editor *editor, int code);
