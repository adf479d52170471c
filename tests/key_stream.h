// A stream of input bytes decoded key by key as the key reader does it, for unit tests and the
// fuzzer: the bytes come in pieces, each after a pause, and the decoder's waits are answered by
// the next piece when it comes within the wait, else by running out. Also bindings made as the
// program makes them (a description's keys, then the key table's through bind_keys) and looked
// up as the terminal library looks them up, and names for key codes, the table's first. Knows
// nothing of the terminal library's own tables or of a real terminal.
// SPDX-License-Identifier: MIT
#pragma once

#include "key_decoder.h"

#include <map>
#include <string>
#include <vector>

// How long before a piece comes: within the Escape delay, past it but within the wait for an
// answer's end, or past that too.
enum class Pause : uint8_t { none, past_escape_delay, past_answer_wait };

struct Piece {
    Pause before;
    std::string bytes;
};

struct Decoded {
    HeadKind kind; // key, answer or skipped
    int code;      // with key
    size_t at;     // where in the whole stream it began
    size_t length;
    bool in_skip; // the decoder was already skipping when it began
};

struct DecodedStream {
    std::vector<Decoded> heads;
    std::string problem; // empty, or the first thing the decoder did that a reader cannot take
};

// Decodes all of the pieces, in order.
DecodedStream decode_stream(KeyDecoder *decoder, const std::vector<Piece> &pieces,
                            BindingLookup bound);

// A key of a terminal description: its capability, its sequence and the code the terminal
// library binds it to (KEY_MAX and past for the extended ones, as the library numbers them).
struct DescribedKey {
    const char *capability;
    std::string bytes;
    int code;
};

// Sequences and the codes they are bound to.
using Bindings = std::map<std::string, int>;

// The bindings the program makes for `description`: each of its keys as the library binds it,
// then the table's own (bind_keys with `keys`).
Bindings bind_description(const KeyTable *keys, const std::vector<DescribedKey> &description);
// key_defined's contract over `bindings` (key_decoder.h), the code of the longest bound head for
// bytes that run past every binding included.
int binding_in(const Bindings &bindings, const char *bytes);

// The bindings of a description like xterm's in keypad mode, with a few of other terminals'
// (the Linux console's F1 is ESC [ [ A; Backspace is byte 8; xterm's kmous, ESC [ <; the paste
// markers), and nib's key table's, under key_defined's contract.
int test_binding(const char *bytes);

// A short name for a key code: the key table's name for it ("up", "escape", "paste-start"),
// else "a", "^A", "unbound", "mouse"...
std::string key_code_name(int code);
// The names of the heads, "answer" for an answer, "skipped" for each run of skipped heads,
// joined by spaces.
std::string head_names(const DecodedStream &stream);
