// The keyboard protocol's key events read as legacy keys: its modifier bits, its functional and
// keypad key numbers, and the control bytes a Ctrl chord stands for. Leaves bytes that come
// alone, and bindings, to the key reader.
// SPDX-License-Identifier: MIT
#include "keyboard_protocol.h"

#include "keys.h"

#include <cstdint>
#include <curses.h>

namespace {

// Modifier bits, one less than the number the protocol sends.
constexpr uint32_t shift = 1;
constexpr uint32_t ctrl = 4;
constexpr uint32_t alt_super_hyper_meta = 2 | 8 | 16 | 32;
constexpr uint32_t locks = 64 | 128; // Caps Lock and Num Lock change no key
constexpr uint32_t release = 3;      // the event type of a key let go

constexpr uint32_t escape_key = 27;
constexpr uint32_t enter_key = 13;
constexpr uint32_t tab_key = 9;
constexpr uint32_t backspace_key = 127;
constexpr uint32_t keypad_first = 57399; // keypad 0
constexpr uint32_t keypad_enter = 57414;
constexpr uint32_t keypad_begin = 57427;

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

// A functional key's legacy code with modifiers: the legacy modified keys have no rows, but
// for Ctrl+Home and Ctrl+End.
int with_modifiers(int key, uint32_t bits) {
    if (bits == 0)
        return key;
    if (bits == ctrl && key == KEY_HOME)
        return key_ctrl_home;
    if (bits == ctrl && key == KEY_END)
        return key_ctrl_end;
    return key_unbound;
}

// The keypad's keys, from keypad 0 on: text bytes, or the functional key they are.
int keypad_key(uint32_t key, uint32_t bits) {
    static const char text[] = "0123456789./*-+";
    if (key < keypad_enter)
        return bits == 0 ? text[key - keypad_first] : key_unbound;
    if (key == keypad_enter)
        return bits == 0 ? KEY_ENTER : key_unbound;
    if (key == keypad_enter + 1 || key == keypad_enter + 2) // equal and separator
        return bits == 0 ? (key == keypad_enter + 1 ? '=' : ',') : key_unbound;
    static const int moves[] = {KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN, KEY_PPAGE, KEY_NPAGE,
                                KEY_HOME, KEY_END,   KEY_IC, KEY_DC,   KEY_B2};
    return with_modifiers(moves[key - (keypad_enter + 3)], bits);
}

// CSI key ; modifiers u: a key by its number.
int numbered_key(uint32_t key, uint32_t bits) {
    if ((bits & alt_super_hyper_meta) != 0)
        return key_unbound;
    if (key >= keypad_first && key <= keypad_begin)
        return keypad_key(key, bits);
    // Enter, Tab, Backspace and Escape with Shift or Ctrl give what they give without the
    // protocol.
    switch (key) {
    case escape_key:
    case enter_key:
        return static_cast<int>(key);
    case tab_key:
        return (bits & shift) != 0 ? key_unbound : tab_key;
    case backspace_key:
        return (bits & ctrl) != 0 ? 8 : backspace_key;
    default:
        break;
    }
    if ((bits & ctrl) != 0) {
        int byte = ctrl_byte(key);
        return byte >= 0 ? byte : key_unbound;
    }
    return bits == 0 && key >= ' ' && key <= '~' ? static_cast<int>(key) : key_unbound;
}

// CSI n ~: the editing keys and the function keys by number; 0 for a number that is none.
int tilde_key(uint32_t number) {
    switch (number) {
    case 2:
        return KEY_IC;
    case 3:
        return KEY_DC;
    case 5:
        return KEY_PPAGE;
    case 6:
        return KEY_NPAGE;
    case 1:
    case 7:
        return KEY_HOME;
    case 4:
    case 8:
        return KEY_END;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return KEY_F(number - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return KEY_F(number - 11);
    case 23:
    case 24:
        return KEY_F(number - 12);
    case keypad_begin:
        return KEY_B2;
    default:
        return 0;
    }
}

// CSI 1 ; modifiers X: the keys named by a final letter; 0 for a letter that is none.
int lettered_key(unsigned char final) {
    switch (final) {
    case 'A':
        return KEY_UP;
    case 'B':
        return KEY_DOWN;
    case 'C':
        return KEY_RIGHT;
    case 'D':
        return KEY_LEFT;
    case 'E':
        return KEY_B2;
    case 'F':
        return KEY_END;
    case 'H':
        return KEY_HOME;
    case 'P':
        return KEY_F(1);
    case 'Q':
        return KEY_F(2);
    case 'S':
        return KEY_F(4);
    default:
        return 0;
    }
}

} // namespace

bool keyboard_protocol_key(const ControlSequence *sequence, int *code) {
    if (sequence->introducer != '[' || sequence->marker != 0 || sequence->intermediate_count != 0)
        return false;
    int key;
    if (sequence->final == 'u') {
        key = -1;
    } else if (sequence->final == '~') {
        key = tilde_key(sequence_value(sequence, 0, 0, 0));
    } else {
        // The number is 1, or left out with the modifiers.
        key = sequence_value(sequence, 0, 0, 1) == 1 ? lettered_key(sequence->final) : 0;
    }
    if (key == 0)
        return false;
    Modifiers modifiers = modifiers_of(sequence);
    if (!modifiers.pressed)
        *code = key_unbound;
    else if (key < 0)
        *code = numbered_key(sequence_value(sequence, 0, 0, 0), modifiers.bits);
    else
        *code = with_modifiers(key, modifiers.bits);
    return true;
}
