// What the bytes at the head of the key queue are: one key and how many bytes it takes, an
// answer of the terminal's (taken, never a key), bytes of a runaway string skipped (never
// keys), or a head that must wait for more bytes. The rules of the legacy decoding (the
// description's bindings, as the terminal library's own reader applies them), of control
// sequences and of the keyboard protocol meet here; bytes, waits and clock are the reader's.
//
// The key reader calls, for a head that starts with a byte that begins a binding or Escape:
//   KeyHead got = decode_key_head(&decoder, queue + head, tail - head, final, key_defined);
// with `final` false at first. On wait it waits for more bytes, the Escape delay, or when
// answer_may_follow answer_gap_ms for the next byte and answer_wait_ms for the whole head,
// and calls again with what came, or with `final` true once the wait ran out. Then it takes
// got.length bytes off the queue: an answer or skipped bytes are no key; a key is got.code.
// While the decoder skips (key_decoder_skipping), every byte goes to it, and a pause past the
// Escape delay with the queue empty is told with key_decoder_paused. In order:
//   - the bytes of a runaway string or answer being skipped are skipped, up to its end;
//   - an answer, while answers are expected, is taken (an ESC [ ? head waits for its end, and
//     so do ESC and ESC [ while answers are awaited);
//   - a complete control sequence is one key: under the protocol the key it reports (a
//     control byte it stands for decoded as that byte alone, Ctrl+m as Enter); else
//     the binding of the whole sequence, or of a longer one it begins; else the binding of its
//     longest proper head (xterm's kmous, ESC [ <, takes the whole mouse report); else
//     key_unbound, a key with no row;
//   - a control string (DCS, OSC, APC, PM, SOS) whose end came is one key, key_unbound; one
//     still incomplete waits, then once `final` goes the legacy way (ESC P is Alt+Shift+p);
//     a runaway one, or a runaway ESC [ ? head (an answer too long or holding control bytes),
//     begins a skip;
//   - a sequence still incomplete waits, then once `final` goes the legacy way;
//   - anything else goes the legacy way: the first binding its bytes make, else its first byte
//     alone (so Escape and a plain byte are Escape, then the byte).
// SPDX-License-Identifier: MIT
#pragma once

#include "keys.h"
#include "terminal_answers.h"

#include <cstddef>
#include <cstdint>

// The longest binding the legacy decoding looks for.
constexpr size_t longest_key_binding = 64;

// key_defined's contract: the code bound to exactly `bytes` (> 0), 0 when no binding begins
// with them, or < 0 when they begin a longer binding (bound themselves or not); for bytes that
// run past every binding, the code of their longest bound head, or 0.
using BindingLookup = int (*)(const char *bytes);

struct KeyDecoder {
    TerminalAnswers answers;
    bool keyboard_protocol;            // its first flag was pushed
    const KeyTable *keys = &key_table; // whose rows the protocol's functional keys are
    ControlSkip skip;                  // the runaway string or answer being skipped
};

enum class HeadKind : uint8_t { key, answer, skipped, wait };

struct KeyHead {
    HeadKind kind;
    bool answer_may_follow; // with wait: the head may be an answer, which may wait longer
    size_t length;          // with key, answer and skipped: the bytes it takes, at least 1
    int code;               // with key
};

// The head of bytes[0, n), n at least 1. `final`: no more bytes are to be waited for.
KeyHead decode_key_head(KeyDecoder *decoder, const unsigned char *bytes, size_t n, bool final,
                        BindingLookup bound);

// True while a runaway string or answer is being skipped: every byte then goes to the decoder.
bool key_decoder_skipping(const KeyDecoder *decoder);
// No byte came for longer than the Escape delay: a skip ends.
void key_decoder_paused(KeyDecoder *decoder);

// The key a byte is when it comes alone and no binding is made of it alone: the byte, but a
// carriage return, which is Enter, byte 10 (the terminal library's newline mode).
int lone_byte_key(unsigned char byte);
