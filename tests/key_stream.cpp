// Streams of bytes decoded as the key reader decodes them, with pauses between pieces; the
// test bindings and key names.
// SPDX-License-Identifier: MIT
#include "key_stream.h"

#include "keys.h"

#include <cstring>
#include <curses.h>

namespace {

struct Binding {
    const char *bytes;
    int code;
};

const Binding test_bindings[] = {
    {"\x1bOA", KEY_UP},           {"\x1bOB", KEY_DOWN},         {"\x1bOC", KEY_RIGHT},
    {"\x1bOD", KEY_LEFT},         {"\x1bOH", KEY_HOME},         {"\x1bOF", KEY_END},
    {"\x1bOM", KEY_ENTER},        {"\x1bOP", KEY_F(1)},         {"\x1b[2~", KEY_IC},
    {"\x1b[3~", KEY_DC},          {"\x1b[5~", KEY_PPAGE},       {"\x1b[6~", KEY_NPAGE},
    {"\x1b[15~", KEY_F(5)},       {"\x1b[1;5H", key_ctrl_home}, {"\x1b[1;5F", key_ctrl_end},
    {"\x1b[[A", KEY_F(1)},        {"\x1b[<", KEY_MOUSE},        {"\x1b[200~", key_paste_start},
    {"\x1b[201~", key_paste_end}, {"\x08", KEY_BACKSPACE},
};

bool joins(Pause pause, bool answer_may_follow) {
    return pause == Pause::none || (pause == Pause::past_escape_delay && answer_may_follow);
}

} // namespace

DecodedStream decode_stream(KeyDecoder *decoder, const std::vector<Piece> &pieces,
                            BindingLookup bound) {
    DecodedStream out;
    std::string bytes; // what has come so far
    size_t next = 0;   // the next piece to come
    size_t at = 0;
    bool final = false;
    for (;;) {
        if (at == bytes.size()) {
            if (next == pieces.size())
                return out;
            // The reader waits for keys as long as it takes; a skip ends at a pause.
            if (key_decoder_skipping(decoder) && pieces[next].before != Pause::none)
                key_decoder_paused(decoder);
            bytes += pieces[next++].bytes;
            continue;
        }
        size_t n = bytes.size() - at;
        bool in_skip = key_decoder_skipping(decoder);
        KeyHead got = decode_key_head(
            decoder, reinterpret_cast<const unsigned char *>(bytes.data()) + at, n, final, bound);
        if (got.kind == HeadKind::wait) {
            if (final || n >= control_sequence_longest) {
                out.problem = "a wait that no byte can end, at " + std::to_string(at);
                return out;
            }
            if (next < pieces.size() && joins(pieces[next].before, got.answer_may_follow))
                bytes += pieces[next++].bytes;
            else
                final = true; // the wait ran out
            continue;
        }
        if (got.length == 0 || got.length > n) {
            out.problem = "a head of " + std::to_string(got.length) + " bytes out of " +
                          std::to_string(n) + ", at " + std::to_string(at);
            return out;
        }
        out.heads.push_back(Decoded{got.kind, got.code, at, got.length, in_skip});
        at += got.length;
        final = false;
    }
}

int test_binding(const char *bytes) {
    size_t length = strlen(bytes);
    bool begins_one = false;
    for (const Binding &binding : test_bindings) {
        if (strcmp(binding.bytes, bytes) == 0)
            return binding.code;
        if (strncmp(binding.bytes, bytes, length) == 0)
            begins_one = true;
    }
    return begins_one ? -1 : 0;
}

std::string key_code_name(int code) {
    const struct {
        int code;
        const char *name;
    } named[] = {
        {KEY_UP, "up"},
        {KEY_DOWN, "down"},
        {KEY_LEFT, "left"},
        {KEY_RIGHT, "right"},
        {KEY_HOME, "home"},
        {KEY_END, "end"},
        {KEY_IC, "insert"},
        {KEY_DC, "delete"},
        {KEY_PPAGE, "page-up"},
        {KEY_NPAGE, "page-down"},
        {KEY_ENTER, "keypad-enter"},
        {KEY_BACKSPACE, "backspace"},
        {KEY_B2, "begin"},
        {KEY_MOUSE, "mouse"},
        {key_paste_start, "paste-start"},
        {key_paste_end, "paste-end"},
        {key_ctrl_home, "ctrl-home"},
        {key_ctrl_end, "ctrl-end"},
        {key_unbound, "unbound"},
        {27, "escape"},
        {10, "enter"},
        {32, "space"},
        {127, "del"},
    };
    for (const auto &key : named)
        if (key.code == code)
            return key.name;
    if (code >= KEY_F(1) && code <= KEY_F(12))
        return std::string("f").append(std::to_string(code - KEY_F(0)));
    if (code >= 0 && code < 32)
        return std::string("^") + static_cast<char>(code + 64);
    if (code > 32 && code < 127)
        return std::string(1, static_cast<char>(code));
    return "code " + std::to_string(code);
}

std::string head_names(const DecodedStream &stream) {
    std::string names;
    for (size_t i = 0; i < stream.heads.size(); i++) {
        const Decoded &head = stream.heads[i];
        if (head.kind == HeadKind::skipped && i > 0 &&
            stream.heads[i - 1].kind == HeadKind::skipped)
            continue;
        if (!names.empty())
            names += ' ';
        names += head.kind == HeadKind::answer    ? "answer"
                 : head.kind == HeadKind::skipped ? "skipped"
                                                  : key_code_name(head.code);
    }
    if (!stream.problem.empty())
        names += " [" + stream.problem + "]";
    return names;
}
