// Keys of the keyboard protocol (its first flag) at the byte level: each sequence kitty sends
// for a key, read as the code the legacy encoding gives that key, and the sequences that are no
// key of the protocol.
// SPDX-License-Identifier: MIT
#include "control_sequence.h"
#include "keyboard_protocol.h"
#include "keys.h"
#include "printed_values.h"
#include "screen_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <curses.h>
#include <string>

namespace {

// Runs literal escape sequences through the scanner, the parser and keyboard_protocol_key, then
// compares the code that comes out with the one in the row. Three kinds of outcome are kept apart:
// a key code, key_unbound for a sequence the protocol claims but gives no action, and not_a_key
// for one it declines. Rows are checked independently and share no state, so they may be added in
// any order. The sentinel has to lie outside the real codes; 0 would not do, because Ctrl+space
// decodes to 0.
constexpr int not_a_key = INT_MIN; // the protocol leaves the sequence to the bindings

struct KeyCase {
    // A hex escape takes in every hex digit that follows it, so "\x1b[" and "\x1bO" are fine, but
    // a row whose byte after ESC is a hex digit would need a split literal.
    const char *bytes;
    int code;
    const char *what;
};

// The sequence parsed and decoded: its code, or not_a_key.
int decode(const std::string &bytes) {
    // The pointer is into the string's own buffer, so it holds only while bytes is unchanged and
    // in scope.
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.data());
    SequenceHead head = control_sequence_scan(data, bytes.size());
    EXPECT_EQ(head.scan, SequenceScan::complete) << escaped_bytes(bytes);
    // The scan must take in the whole string. If it stopped early, the row would be testing a
    // prefix and could still give the expected code.
    EXPECT_EQ(head.length, bytes.size()) << escaped_bytes(bytes);
    ControlSequence sequence;
    EXPECT_TRUE(control_sequence_parse(data, head.length, &sequence)) << escaped_bytes(bytes);
    int code = not_a_key;
    // The return value, not the content of code, tells whether the protocol took the sequence, so
    // key_unbound comes back as a code while a refusal becomes not_a_key.
    return keyboard_protocol_key(&key_table, &sequence, &code) ? code : not_a_key;
}

// Takes a pointer and a count because the tables differ in length; callers use std::size while
// cases is still an array. EXPECT_EQ does not stop the loop, so one run reports each row that
// fails, with its name and escaped bytes.
void expect_keys(const KeyCase *cases, size_t count) {
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(decode(cases[i].bytes), cases[i].code)
            << cases[i].what << " (" << escaped_bytes(cases[i].bytes) << ")";
}

// The second parameter is 1 plus a sum of bits: Shift 1, Alt 2, Ctrl 4, Super 8, Hyper 16, Meta
// 32, Caps Lock 64, Num Lock 128. So 5 is Ctrl, 65 is 1 + 64, Caps Lock alone, and a missing
// parameter means the same as 1. The later tables use the same sum.
TEST(KeyboardProtocol, EscapeIsEscapeWithShiftCtrlOrTheLocks) {
    const KeyCase cases[] = {
        {"\x1b[27u", 27, "Escape"},
        {"\x1b[27;1u", 27, "Escape, no modifiers written out"},
        {"\x1b[27;2u", 27, "Shift+Escape"},
        {"\x1b[27;5u", 27, "Ctrl+Escape"},
        {"\x1b[27;65u", 27, "Escape with Caps Lock"},
        {"\x1b[27;129u", 27, "Escape with Num Lock"},
        {"\x1b[27;3u", key_unbound, "Alt+Escape"},
        {"\x1b[27;9u", key_unbound, "Super+Escape"},
    };
    expect_keys(cases, std::size(cases));
}

TEST(KeyboardProtocol, CtrlWithATextKeyIsItsControlByte) {
    // Digits, / and ? do not follow the mask: 50 & 31 would be 18, yet Ctrl+2 is 0, and 63 & 31
    // would be 31, yet Ctrl+? is 127. The capital A is here because the mask alone would make it
    // 1. Locks and Shift drop out: 133 is 1 + 4 + 128 and still gives 1.
    const KeyCase cases[] = {
        {"\x1b[97;5u", 1, "Ctrl+a"},
        {"\x1b[122;5u", 26, "Ctrl+z"},
        {"\x1b[113;5u", 17, "Ctrl+q"},
        {"\x1b[97;6u", 1, "Ctrl+Shift+a"},
        {"\x1b[97;69u", 1, "Ctrl+a with Caps Lock"},
        {"\x1b[97;133u", 1, "Ctrl+a with Num Lock"},
        {"\x1b[109;5u", 13, "Ctrl+m (a carriage return)"},
        {"\x1b[106;5u", 10, "Ctrl+j"},
        {"\x1b[104;5u", 8, "Ctrl+h"},
        {"\x1b[105;5u", 9, "Ctrl+i"},
        {"\x1b[91;5u", 27, "Ctrl+["},
        {"\x1b[92;5u", 28, "Ctrl+\\"},
        {"\x1b[93;5u", 29, "Ctrl+]"},
        {"\x1b[94;5u", 30, "Ctrl+^"},
        {"\x1b[95;5u", 31, "Ctrl+_"},
        {"\x1b[32;5u", 0, "Ctrl+space"},
        {"\x1b[64;5u", 0, "Ctrl+@"},
        {"\x1b[50;5u", 0, "Ctrl+2"},
        {"\x1b[51;5u", 27, "Ctrl+3"},
        {"\x1b[55;5u", 31, "Ctrl+7"},
        {"\x1b[56;5u", 127, "Ctrl+8"},
        {"\x1b[47;5u", 31, "Ctrl+/"},
        {"\x1b[63;5u", 127, "Ctrl+?"},
        {"\x1b[126;5u", 30, "Ctrl+~"},
        {"\x1b[49;5u", key_unbound, "Ctrl+1 (no control byte)"},
        {"\x1b[48;5u", key_unbound, "Ctrl+0"},
        {"\x1b[57;5u", key_unbound, "Ctrl+9"},
        {"\x1b[46;5u", key_unbound, "Ctrl+."},
        {"\x1b[59;5u", key_unbound, "Ctrl+;"},
        {"\x1b[65;5u", key_unbound, "Ctrl and a capital, which the protocol never sends"},
        {"\x1b[233;5u", key_unbound, "Ctrl+e with an acute accent"},
    };
    expect_keys(cases, std::size(cases));
}

// One of these four modifiers is enough to unbind a key, whatever else is held: 7 is 1 + 2 + 4,
// Alt beside Ctrl, and must not fall back to the control byte 17.
TEST(KeyboardProtocol, AltSuperHyperAndMetaChordsHaveNoRow) {
    // 67 is 1 + 2 + 64, so dropping the lock bit must still leave Alt. The answer is key_unbound,
    // not not_a_key, so these chords do not go on to the bindings.
    const KeyCase cases[] = {
        {"\x1b[113;3u", key_unbound, "Alt+q"},
        {"\x1b[113;4u", key_unbound, "Alt+Shift+q"},
        {"\x1b[113;7u", key_unbound, "Ctrl+Alt+q"},
        {"\x1b[113;67u", key_unbound, "Alt+q with Caps Lock"},
        {"\x1b[113;9u", key_unbound, "Super+q"},
        {"\x1b[113;17u", key_unbound, "Hyper+q"},
        {"\x1b[113;33u", key_unbound, "Meta+q"},
        {"\x1b[105;3u", key_unbound, "Alt+i"},
        {"\x1b[91;3u", key_unbound, "Alt+["},
        {"\x1b[13;3u", key_unbound, "Alt+Enter"},
        {"\x1b[1;3A", key_unbound, "Alt+Up"},
        {"\x1b[57414;3u", key_unbound, "Alt+keypad Enter"},
        // Enter, Backspace and Ctrl with a letter are their bytes with Shift or Ctrl alone.
        {"\x1b[13;33u", key_unbound, "Meta+Enter"},
        {"\x1b[97;37u", key_unbound, "Ctrl+Meta+a"},
        {"\x1b[127;33u", key_unbound, "Meta+Backspace"},
        {"\x1b[13;9u", key_unbound, "Super+Enter"},
        {"\x1b[97;13u", key_unbound, "Ctrl+Super+a"},
        {"\x1b[127;9u", key_unbound, "Super+Backspace"},
        {"\x1b[13;17u", key_unbound, "Hyper+Enter"},
        {"\x1b[97;21u", key_unbound, "Ctrl+Hyper+a"},
        {"\x1b[127;17u", key_unbound, "Hyper+Backspace"},
    };
    expect_keys(cases, std::size(cases));
}

// Enter ignores Shift and Ctrl, but the other two do not: Shift turns Tab into an unbound key, and
// Ctrl turns Backspace from 127 into 8, the same code as Ctrl+h.
TEST(KeyboardProtocol, EnterTabAndBackspaceStayTheirBytes) {
    const KeyCase cases[] = {
        {"\x1b[13u", 13, "Enter"},
        {"\x1b[13;2u", 13, "Shift+Enter"},
        {"\x1b[13;5u", 13, "Ctrl+Enter"},
        {"\x1b[9u", 9, "Tab"},
        {"\x1b[9;5u", 9, "Ctrl+Tab"},
        {"\x1b[9;2u", key_unbound, "Shift+Tab (a back-tab, which has no row)"},
        {"\x1b[127u", 127, "Backspace"},
        {"\x1b[127;2u", 127, "Shift+Backspace"},
        {"\x1b[127;5u", 8, "Ctrl+Backspace"},
        {"\x1b[127;6u", 8, "Ctrl+Shift+Backspace"},
    };
    expect_keys(cases, std::size(cases));
}

// Any code ending in u belongs to the protocol, even with no number, so the unknown ones are
// key_unbound.
TEST(KeyboardProtocol, TextKeysAndOtherCodes) {
    // 4294967295 is the largest 32-bit value and 99999999999 does not fit in 32 bits, so the
    // parser must not wrap it round to some smaller code. Modifiers 0 must count as none: taking 1
    // from it would otherwise set every modifier bit.
    const KeyCase cases[] = {
        {"\x1b[97u", 'a', "a, as a code"},
        {"\x1b[32u", ' ', "space, as a code"},
        {"\x1b[97;2u", key_unbound, "Shift+a, as a code"},
        {"\x1b[233u", key_unbound, "e with an acute accent, as a code"},
        {"\x1b[57376u", key_unbound, "F13"},
        {"\x1b[57358u", key_unbound, "Caps Lock itself"},
        {"\x1b[57441u", key_unbound, "left Shift itself"},
        {"\x1b[57428u", key_unbound, "a media key"},
        {"\x1b[1u", key_unbound, "a code below space"},
        {"\x1b[0u", key_unbound, "code 0"},
        {"\x1b[u", key_unbound, "no code"},
        {"\x1b[4294967295u", key_unbound, "the largest code"},
        {"\x1b[99999999999;5u", key_unbound, "a code past the largest"},
        {"\x1b[97;0u", 'a', "modifiers 0, which no terminal sends"},
    };
    expect_keys(cases, std::size(cases));
}

// The event type follows the modifiers after a colon: 1 press, 2 repeat, 3 release. The modifiers
// have to be written to carry it, hence 1:3 for a plain key. A release taken for a press would
// make each key act twice.
TEST(KeyboardProtocol, ReleasesDoNothingRepeatsArePresses) {
    const KeyCase cases[] = {
        {"\x1b[97;5:1u", 1, "Ctrl+a pressed"},
        {"\x1b[97;5:2u", 1, "Ctrl+a repeated"},
        {"\x1b[97;5:3u", key_unbound, "Ctrl+a let go"},
        {"\x1b[27;1:3u", key_unbound, "Escape let go"},
        {"\x1b[1;1:3A", key_unbound, "Up let go"},
        {"\x1b[3;1:3~", key_unbound, "Delete let go"},
    };
    expect_keys(cases, std::size(cases));
}

// Several spellings lead to one code, since terminals differ: Home is H, 1~ or 7~. A lettered form
// without a number reads as if it had 1.
TEST(KeyboardProtocol, FunctionalKeysAreTheLegacyKeys) {
    // F3 is present only as 13~, because a final R is also a cursor position report. The tilde
    // numbers are not contiguous: 15 is F5 but 17 is F6, and 21 is F10 but 23 is F11.
    const KeyCase cases[] = {
        {"\x1b[A", KEY_UP, "Up"},
        {"\x1b[B", KEY_DOWN, "Down"},
        {"\x1b[C", KEY_RIGHT, "Right"},
        {"\x1b[D", KEY_LEFT, "Left"},
        {"\x1b[H", KEY_HOME, "Home"},
        {"\x1b[F", KEY_END, "End"},
        {"\x1b[E", KEY_B2, "keypad Begin"},
        {"\x1b[1;1H", KEY_HOME, "Home, no modifiers written out"},
        {"\x1b[1;129A", KEY_UP, "Up with Num Lock"},
        {"\x1b[2~", KEY_IC, "Insert"},
        {"\x1b[3~", KEY_DC, "Delete"},
        {"\x1b[5~", KEY_PPAGE, "Page Up"},
        {"\x1b[6~", KEY_NPAGE, "Page Down"},
        {"\x1b[1~", KEY_HOME, "Home as 1~"},
        {"\x1b[7~", KEY_HOME, "Home as 7~"},
        {"\x1b[4~", KEY_END, "End as 4~"},
        {"\x1b[8~", KEY_END, "End as 8~"},
        {"\x1b[P", KEY_F(1), "F1"},
        {"\x1b[Q", KEY_F(2), "F2"},
        {"\x1b[13~", KEY_F(3), "F3"},
        {"\x1b[S", KEY_F(4), "F4"},
        {"\x1b[11~", KEY_F(1), "F1 as 11~"},
        {"\x1b[12~", KEY_F(2), "F2 as 12~"},
        {"\x1b[14~", KEY_F(4), "F4 as 14~"},
        {"\x1b[15~", KEY_F(5), "F5"},
        {"\x1b[17~", KEY_F(6), "F6"},
        {"\x1b[18~", KEY_F(7), "F7"},
        {"\x1b[19~", KEY_F(8), "F8"},
        {"\x1b[20~", KEY_F(9), "F9"},
        {"\x1b[21~", KEY_F(10), "F10"},
        {"\x1b[23~", KEY_F(11), "F11"},
        {"\x1b[24~", KEY_F(12), "F12"},
    };
    expect_keys(cases, std::size(cases));
}

// Ctrl must be the only modifier once the locks are dropped: 69 is 1 + 4 + 64 and matches, while 6
// is 1 + 1 + 4 and does not. This is stricter than for letters, where Ctrl+Shift still gives the
// control byte.
TEST(KeyboardProtocol, ModifiedFunctionalKeysHaveNoRowButCtrlHomeAndEnd) {
    const KeyCase cases[] = {
        {"\x1b[1;5H", key_ctrl_home, "Ctrl+Home"},
        {"\x1b[1;5F", key_ctrl_end, "Ctrl+End"},
        {"\x1b[7;5~", key_ctrl_home, "Ctrl+Home as 7~"},
        {"\x1b[8;5~", key_ctrl_end, "Ctrl+End as 8~"},
        {"\x1b[1;69H", key_ctrl_home, "Ctrl+Home with Caps Lock"},
        {"\x1b[1;6H", key_unbound, "Ctrl+Shift+Home"},
        {"\x1b[1;7F", key_unbound, "Ctrl+Alt+End"},
        {"\x1b[1;2H", key_unbound, "Shift+Home"},
        {"\x1b[1;5D", key_unbound, "Ctrl+Left"},
        {"\x1b[1;2C", key_unbound, "Shift+Right"},
        {"\x1b[3;5~", key_unbound, "Ctrl+Delete"},
        {"\x1b[5;2~", key_unbound, "Shift+Page Up"},
        {"\x1b[1;5P", key_unbound, "Ctrl+F1"},
        {"\x1b[15;2~", key_unbound, "Shift+F5"},
        {"\x1b[1;5E", key_unbound, "Ctrl+keypad Begin"},
    };
    expect_keys(cases, std::size(cases));
}

// Keypad digits run in order from 57399, so 57404 is 5. Enter gives KEY_ENTER here, not the 13 of
// the main key.
TEST(KeyboardProtocol, KeypadKeysAreTheirKeysOrTheirText) {
    // 57398 and 57428 lie just outside the keypad range and catch a bound that is off by one. Text
    // keys lose their text under Shift or Ctrl, but Ctrl with keypad Home or End matches the main
    // keys.
    const KeyCase cases[] = {
        {"\x1b[57399u", '0', "keypad 0"},
        {"\x1b[57404u", '5', "keypad 5"},
        {"\x1b[57408u", '9', "keypad 9"},
        {"\x1b[57399;129u", '0', "keypad 0 with Num Lock"},
        {"\x1b[57409u", '.', "keypad decimal point"},
        {"\x1b[57410u", '/', "keypad divide"},
        {"\x1b[57411u", '*', "keypad multiply"},
        {"\x1b[57412u", '-', "keypad subtract"},
        {"\x1b[57413u", '+', "keypad add"},
        {"\x1b[57415u", '=', "keypad equal"},
        {"\x1b[57416u", ',', "keypad separator"},
        {"\x1b[57414u", KEY_ENTER, "keypad Enter"},
        {"\x1b[57414;129u", KEY_ENTER, "keypad Enter with Num Lock"},
        {"\x1b[57414;2u", key_unbound, "Shift+keypad Enter"},
        {"\x1b[57417u", KEY_LEFT, "keypad Left"},
        {"\x1b[57418u", KEY_RIGHT, "keypad Right"},
        {"\x1b[57419u", KEY_UP, "keypad Up"},
        {"\x1b[57420u", KEY_DOWN, "keypad Down"},
        {"\x1b[57421u", KEY_PPAGE, "keypad Page Up"},
        {"\x1b[57422u", KEY_NPAGE, "keypad Page Down"},
        {"\x1b[57423u", KEY_HOME, "keypad Home"},
        {"\x1b[57424u", KEY_END, "keypad End"},
        {"\x1b[57425u", KEY_IC, "keypad Insert"},
        {"\x1b[57426u", KEY_DC, "keypad Delete"},
        {"\x1b[57427u", KEY_B2, "keypad Begin"},
        {"\x1b[57427~", KEY_B2, "keypad Begin as 57427~"},
        {"\x1b[57423;5u", key_ctrl_home, "Ctrl+keypad Home"},
        {"\x1b[57424;5u", key_ctrl_end, "Ctrl+keypad End"},
        {"\x1b[57419;5u", key_unbound, "Ctrl+keypad Up"},
        {"\x1b[57399;5u", key_unbound, "Ctrl+keypad 0"},
        {"\x1b[57413;2u", key_unbound, "Shift+keypad add"},
        {"\x1b[57398u", key_unbound, "the code before keypad 0 (F35)"},
        {"\x1b[57428u", key_unbound, "the code after keypad Begin"},
    };
    expect_keys(cases, std::size(cases));
}

// Here the decoder must return false. Answering key_unbound instead would claim the sequence and
// keep it from the bindings.
TEST(KeyboardProtocol, OtherSequencesAreLeftToTheBindings) {
    // The final byte alone does not decide: ?0u and >1u end in u but carry a private marker, and
    // 2A ends in a key's letter but its number is not 1. Likewise 9~ is no key although 9u is Tab.
    const KeyCase cases[] = {
        {"\x1b[200~", not_a_key, "the paste start marker"},
        {"\x1b[201~", not_a_key, "the paste end marker"},
        {"\x1b[I", not_a_key, "focus in"},
        {"\x1b[O", not_a_key, "focus out"},
        {"\x1b[<0;10;5M", not_a_key, "an SGR mouse report"},
        {"\x1b[M", not_a_key, "a mouse report's start"},
        {"\x1b[?0u", not_a_key, "the protocol's flags"},
        {"\x1b[>1u", not_a_key, "a push of flags"},
        {"\x1b[?2004;2$y", not_a_key, "a mode report"},
        {"\x1b[?62;c", not_a_key, "device attributes"},
        {"\x1b[2 q", not_a_key, "an intermediate byte"},
        {"\x1b[1;5R", not_a_key, "R, a cursor position report"},
        {"\x1b[Z", not_a_key, "back-tab"},
        {"\x1b[2A", not_a_key, "a lettered key with a number other than 1"},
        {"\x1b[~", not_a_key, "~ without a number"},
        {"\x1b[9~", not_a_key, "~ with a number no key has"},
        {"\x1b[16~", not_a_key, "16~, between F5 and F6"},
        {"\x1bOA", not_a_key, "SS3 Up"},
        {"\x1bOM", not_a_key, "SS3 keypad Enter"},
    };
    expect_keys(cases, std::size(cases));
}

} // namespace
