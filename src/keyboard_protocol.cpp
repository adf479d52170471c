// The keyboard protocol's key events read as legacy keys: its modifier bits, the functional
// keys by the key table's forms, the keypad's text keys, and the control bytes a Ctrl chord
// stands for. Leaves bytes that come alone, and bindings, to the key reader.
// SPDX-License-Identifier: MIT
#include "keyboard_protocol.h"

#include "keys.h"

#include <cstdint>
#include <curses.h>

namespace {

// Modifier bits, one less than the number the protocol sends (Shift and Ctrl in keys.h).
constexpr uint32_t alt_super_hyper_meta = 2 | 8 | 16 | 32;
constexpr uint32_t locks = 64 | 128; // Caps Lock and Num Lock change no key
constexpr uint32_t release = 3;      // the event type of a key let go

constexpr uint32_t escape_key = 27;
constexpr uint32_t enter_key = 13;
constexpr uint32_t tab_key = 9;
constexpr uint32_t backspace_key = 127;
constexpr uint32_t keypad_first = 57399;     // keypad 0
constexpr uint32_t keypad_separator = 57416; // the last of the keypad's text keys
constexpr uint32_t keypad_enter = 57414;     // a key of the table's, between them

// The modifier bits that count, and whether the event is a press (or a repeat).
struct Modifiers {
    uint32_t bits;
    bool pressed;
};

Modifiers modifiers_of(const ControlSequence *sequence) {
    uint32_t sent = sequence_value(sequence, 1, 0, 1);
    uint32_t bits = sent > 0 ? sent - 1 : 0;
    return {bits & ~locks, sequence_value(sequence, 1, 1, 1) != release};
}

// The byte a terminal sends for Ctrl and the key `key` with the protocol off, or -1 when it
// sends no control byte for it (Ctrl+1, Ctrl+.).
int ctrl_byte(uint32_t key) {
    if (key >= 'a' && key <= 'z')
        return static_cast<int>(key - 'a' + 1);
    if (key >= '3' && key <= '7')
        return static_cast<int>(key - '3' + 27);
    switch (key) {
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '_':
        return static_cast<int>(key & 0x1f);
    case ' ':
    case '2':
        return 0;
    case '/':
        return 31;
    case '8':
    case '?':
        return 127;
    case '~':
        return 30;
    default:
        return -1;
    }
}

// The keypad's text keys, from keypad 0 on, as their bytes.
int keypad_text(uint32_t key, uint32_t bits) {
    static const char text[] = "0123456789./*-+\0=,";
    return bits == 0 ? text[key - keypad_first] : key_unbound;
}

// CSI key ; modifiers u: a key by its number.
int numbered_key(uint32_t key, uint32_t bits) {
    if ((bits & alt_super_hyper_meta) != 0)
        return key_unbound;
    if (key >= keypad_first && key <= keypad_separator && key != keypad_enter)
        return keypad_text(key, bits);
    // Enter, Tab, Backspace and Escape with Shift or Ctrl give what they give without the
    // protocol.
    switch (key) {
    case escape_key:
    case enter_key:
        return static_cast<int>(key);
    case tab_key:
        return (bits & protocol_shift) != 0 ? key_unbound : tab_key;
    case backspace_key:
        return (bits & protocol_ctrl) != 0 ? 8 : backspace_key;
    default:
        break;
    }
    if ((bits & protocol_ctrl) != 0) {
        int byte = ctrl_byte(key);
        return byte >= 0 ? byte : key_unbound;
    }
    return bits == 0 && key >= ' ' && key <= '~' ? static_cast<int>(key) : key_unbound;
}

// The row of `keys` with the protocol form `number` `final` and the modifiers `bits`, or null;
// *known when any row has that form, with whatever modifiers.
const KeyRow *protocol_row(const KeyTable *keys, uint32_t number, unsigned char final,
                           uint32_t bits, bool *known) {
    *known = false;
    for (size_t i = 0; i < keys->count; i++) {
        const KeyRow &row = keys->rows[i];
        for (const ProtocolKey &form : row.protocol.keys) {
            if (form.number == 0 || form.number != number || form.final != final)
                continue;
            *known = true;
            if (row.modifiers == bits)
                return &row;
        }
    }
    return nullptr;
}

} // namespace

bool keyboard_protocol_key(const KeyTable *keys, const ControlSequence *sequence, int *code) {
    if (sequence->introducer != '[' || sequence->marker != 0 || sequence->intermediate_count != 0)
        return false;
    // A letter's number is 1, or left out with the modifiers.
    bool numbered = sequence->final == 'u' || sequence->final == '~';
    uint32_t number = sequence_value(sequence, 0, 0, numbered ? 0 : 1);
    Modifiers modifiers = modifiers_of(sequence);
    bool known = false;
    const KeyRow *row = protocol_row(keys, number, sequence->final, modifiers.bits, &known);
    if (!known && sequence->final != 'u')
        return false;
    if (modifiers.pressed && row != nullptr)
        *code = row->code;
    else if (!modifiers.pressed || known) // or a functional key with modifiers no row has
        *code = key_unbound;
    else
        *code = numbered_key(number, modifiers.bits);
    return true;
}
