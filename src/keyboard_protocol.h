// Keys under kitty's keyboard protocol with its first flag, "disambiguate escape codes": the
// key a parsed control sequence reports, given as the code the legacy encoding gives the same
// key, so that the dispatch need not know the protocol. Knows the protocol's rules and the
// keypad's text keys; the functional keys' forms are the key table's (keys.h), the bytes
// control_sequence.h's.
//
// Under the protocol the key reader hands each complete CSI sequence to keyboard_protocol_key
// before the terminal description's bindings:
//   true:  *code is the key. A code below 256 is the byte the terminal sends for that key with
//          the protocol off (Ctrl+a is 1, Enter 13, Ctrl+[ 27), which the reader then decodes
//          as it decodes that byte when it comes alone, so that it is Enter, Escape or
//          Backspace exactly as the legacy key is. Other codes are the terminal library's
//          (KEY_UP, KEY_F(5), KEY_ENTER for keypad Enter, KEY_B2 for keypad Begin),
//          key_ctrl_home, key_ctrl_end, or key_unbound for a key that has no legacy code nib
//          acts on: any chord with Alt, Super, Hyper or Meta, a Ctrl chord with no control
//          byte, a modified functional key, a code the protocol does not give a key nib knows;
//   false: the sequence is no key of the protocol (a paste marker, a focus report, a mouse
//          report, an answer, SS3): the bindings decide, as without the protocol.
// SPDX-License-Identifier: MIT
#pragma once

#include "control_sequence.h"
#include "keys.h"

// The functional keys are the rows of `keys` (nib's: key_table) that have the sequence's form
// and modifiers; a form some row has with other modifiers is key_unbound.
bool keyboard_protocol_key(const KeyTable *keys, const ControlSequence *sequence, int *code);
