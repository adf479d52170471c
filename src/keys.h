// The key table: one row per key nib knows, with all that makes it that key: its code and
// name, the terminal description's capability for it and the other sequences it is read from,
// its place in kitty's keyboard protocol, and what it does in each mode. The bindings, the
// protocol's keys and the dispatch are all read from it, so that adding a key is adding a row.
// Knows the editor's operations and the names of the terminal's sequences; reads and writes
// no terminal itself (the terminal's upkeep hands it the description, KeyBinder).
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

// A key's form under kitty's keyboard protocol: CSI number ; modifiers final, where the final
// is u, ~ or a letter (whose number is 1, mostly left out). Number 0: no form.
struct ProtocolKey {
    uint32_t number;
    unsigned char final;
};

struct ProtocolForms {
    ProtocolKey keys[4];
};

// The protocol's modifier bits, one less than the number it sends.
constexpr uint32_t protocol_shift = 1;
constexpr uint32_t protocol_ctrl = 4;

// The fields go in the order a row of the table reads; the table is a few dozen rows, so its
// padding costs nothing.
struct KeyRow { // NOLINT(clang-analyzer-optin.performance.Padding)
    int code;
    const char *name;
    // The description's name for the key's sequence, or null. Its sequence is bound to `code`
    // where the terminal library has no code of its own for it (kHOM5, which it numbers past
    // KEY_MAX, is key_ctrl_home).
    const char *capability = nullptr;
    // Sequences the key is also read from, bound where the description binds them to no key.
    const char *forms[4] = {};
    // Its forms under the protocol, sent with exactly the modifier bits `modifiers` (locks
    // aside). A key that is a byte (Escape, Backspace, text) comes as its byte by the
    // protocol's own rules (keyboard_protocol.h) and needs none.
    ProtocolForms protocol = {};
    uint32_t modifiers = 0;
    // What it does in each mode; null: what a key with no row does there.
    KeyAction normal = nullptr;
    KeyAction insert = nullptr;
};

struct KeyTable {
    const KeyRow *rows;
    size_t count;
};

// nib's keys.
extern const KeyTable key_table;

// What a key with no row does in one mode, what a run of such keys does at once (null: each
// goes to `unbound` on its own), and what the bytes between a paste's markers do.
struct KeyMode {
    bool insert; // which of a row's actions is this mode's
    KeyAction unbound;
    BytesAction unbound_run;
    BytesAction pasted;
};

extern const KeyMode normal_mode_keys;
extern const KeyMode insert_mode_keys;

// The row for `code` in `keys` that has an action in `mode`, or null when the key has none.
const KeyRow *find_key(const KeyTable *keys, const KeyMode *mode, int code);
// The action of `row` in `mode`, or null.
KeyAction key_action(const KeyRow *row, const KeyMode *mode);

// Acts on one key in the editor's current mode, by the rows of `keys`, the view following the
// cursor; false when the editor is to be left. handle_key does it by nib's keys.
bool handle_key_in(const KeyTable *keys, Editor *editor, int code);
bool handle_key(Editor *editor, int code);
// True when `code` is a byte that the current mode takes as part of a run of unbound keys.
bool key_joins_run(const Editor *editor, int code);
// Acts on bytes whose keys each join a run, with the result of handling them one by one, the
// view included.
void handle_run(Editor *editor, const char *bytes, uint32_t n);
// Acts on the bytes between a paste's markers as the current mode takes pasted text.
void handle_paste(Editor *editor, const char *bytes, uint32_t n);

// How the table's bindings reach the terminal library: a capability of the description (its
// value, or null when the description has none), the bindings so far (key_defined's contract,
// key_decoder.h) and the way to add one (define_key).
struct KeyBinder {
    const char *(*capability)(const char *name);
    int (*bound)(const char *bytes);
    int (*bind)(const char *bytes, int code);
};

// Binds the keys of `keys`: first each capability's sequence where the library has no code of
// its own for it, then each key's other forms where the description binds them to no key, so
// that a description that binds one of them to another key, even one with no row, wins.
void bind_keys(const KeyTable *keys, const KeyBinder *binder);
