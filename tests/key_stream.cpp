// Streams of bytes decoded as the key reader decodes them, with pauses between pieces; the
// test bindings, made by the key table's loader, and key names.
// SPDX-License-Identifier: MIT
#include "key_stream.h"

#include "keys.h"

#include <cstring>
#include <curses.h>

namespace {

// Decodes input without a terminal or a clock: decode_stream hands the decoder what has come so
// far and settles each wait by looking at the Pause of the next piece. Bindings are a plain map
// that bind_description fills, first from a description and then through bind_keys, whose
// callbacks reach the map by the two pointers below, set just for that call. binding_in serves
// both those callbacks and the lookups of the finished map. key_code_name and head_names turn the
// outcome into text.
const std::vector<DescribedKey> xterm_like = {
    {"kcuu1", "\x1bOA", KEY_UP},         {"kcud1", "\x1bOB", KEY_DOWN},
    {"kcuf1", "\x1bOC", KEY_RIGHT},      {"kcub1", "\x1bOD", KEY_LEFT},
    {"khome", "\x1bOH", KEY_HOME},       {"kend", "\x1bOF", KEY_END},
    {"kent", "\x1bOM", KEY_ENTER},       {"kf1", "\x1bOP", KEY_F(1)},
    {"kich1", "\x1b[2~", KEY_IC},        {"kdch1", "\x1b[3~", KEY_DC},
    {"kpp", "\x1b[5~", KEY_PPAGE},       {"knp", "\x1b[6~", KEY_NPAGE},
    {"kf5", "\x1b[15~", KEY_F(5)},       {"kHOM5", "\x1b[1;5H", KEY_MAX + 1},
    {"kEND5", "\x1b[1;5F", KEY_MAX + 2}, {"kf1 of the Linux console", "\x1b[[A", KEY_F(1)},
    {"kmous", "\x1b[<", KEY_MOUSE},      {"PS", "\x1b[200~", key_paste_start},
    {"PE", "\x1b[201~", key_paste_end},  {"kbs", "\x08", KEY_BACKSPACE},
};

// What bind_keys works on while bind_description runs.
const std::vector<DescribedKey> *describing = nullptr;
Bindings *binding = nullptr;

// The pointer returned lies in the description's own string. Names are compared whole, so "kf1"
// finds the xterm row and not the Linux console's.
const char *described_capability(const char *name) {
    for (const DescribedKey &key : *describing)
        if (key.bytes.size() > 0 && strcmp(key.capability, name) == 0)
            return key.bytes.c_str();
    return nullptr;
}

int bound_so_far(const char *bytes) {
    return binding_in(*binding, bytes);
}

// As define_key does: the bytes' old binding dropped, then the new one made unless the bytes
// begin a longer binding or run past a shorter one.
int bind(const char *bytes, int code) {
    // The old binding goes first, or the lookup below would find the bytes themselves; it stays
    // gone when ERR is returned.
    binding->erase(bytes);
    if (binding_in(*binding, bytes) != 0)
        return ERR;
    (*binding)[bytes] = code;
    return OK;
}

bool joins(Pause pause, bool answer_may_follow) {
    return pause == Pause::none || (pause == Pause::past_escape_delay && answer_may_follow);
}

} // namespace

DecodedStream decode_stream(KeyDecoder *decoder, const std::vector<Piece> &pieces,
                            BindingLookup bound) {
    DecodedStream out;
    std::string bytes; // what has come so far
    size_t next = 0;   // the next piece to come
    // Offset of the next head; bytes is never trimmed, so this is also the offset in the whole
    // stream.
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
        // Taken before the call, which may start or end a skip.
        bool in_skip = key_decoder_skipping(decoder);
        KeyHead got = decode_key_head(
            decoder, reinterpret_cast<const unsigned char *>(bytes.data()) + at, n, final, bound);
        if (got.kind == HeadKind::wait) {
            // More bytes could never settle such a wait, and the loop would go round for ever.
            if (final || n >= control_sequence_longest) {
                out.problem = "a wait that no byte can end, at " + std::to_string(at);
                return out;
            }
            // A piece that comes too late stays queued, and the decoder is asked again about the
            // same bytes with final set.
            if (next < pieces.size() && joins(pieces[next].before, got.answer_may_follow))
                bytes += pieces[next++].bytes;
            else
                final = true; // the wait ran out
            continue;
        }
        // A length of 0 would never move on, and one above n would step past the bytes that have
        // come.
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

Bindings bind_description(const KeyTable *keys, const std::vector<DescribedKey> &description) {
    Bindings bindings;
    for (const DescribedKey &key : description)
        bindings[key.bytes] = key.code;
    // The callbacks take no context argument, hence the shared pointers; they are cleared before
    // the map they point to is returned.
    describing = &description;
    binding = &bindings;
    const KeyBinder binder = {described_capability, bound_so_far, bind};
    bind_keys(keys, &binder);
    describing = nullptr;
    binding = nullptr;
    return bindings;
}

int binding_in(const Bindings &bindings, const char *bytes) {
    std::string whole = bytes;
    // The longest head of the bytes that some binding begins with.
    size_t walked = 0;
    // With xterm_like alone, ESC [ 9 walks 2 bytes, since bindings begin with ESC [ but none with
    // ESC [ 9.
    for (size_t length = whole.size(); length > 0 && walked == 0; length--) {
        auto next = bindings.lower_bound(whole.substr(0, length));
        if (next != bindings.end() && next->first.compare(0, length, whole, 0, length) == 0)
            walked = length;
    }
    if (walked == whole.size()) {
        auto exact = bindings.find(whole);
        // Sorted order puts longer sequences with this beginning right after it. ESC [ 1 is
        // unbound but begins ESC [ 1 5 ~, so it gives -1.
        auto after = exact != bindings.end() ? std::next(exact) : bindings.lower_bound(whole);
        bool longer = after != bindings.end() && after->first.compare(0, whole.size(), whole) == 0;
        return longer ? -1 : exact->second;
    }
    // ESC [ 3 ~ x walks 4 bytes and gives KEY_DC, the code of its bound head.
    for (size_t length = walked; length > 0; length--) {
        auto head = bindings.find(whole.substr(0, length));
        if (head != bindings.end())
            return head->second;
    }
    return 0;
}

int test_binding(const char *bytes) {
    // Built at the first call and kept for the later ones.
    static const Bindings bindings = bind_description(&key_table, xterm_like);
    return binding_in(bindings, bytes);
}

std::string key_code_name(int code) {
    for (size_t i = 0; i < key_table.count; i++)
        if (key_table.rows[i].code == code)
            return key_table.rows[i].name;
    // Looked at before the control range, so 10 is "enter" and not "^J".
    const struct {
        int code;
        const char *name;
    } named[] = {
        {KEY_BTAB, "back-tab"}, {KEY_LL, "home-down"},    {KEY_SHOME, "shift-home"},
        {KEY_MOUSE, "mouse"},   {key_unbound, "unbound"}, {10, "enter"},
        {32, "space"},
    };
    for (const auto &key : named)
        if (key.code == code)
            return key.name;
    // 1 + 64 is 65, so code 1 becomes "^A".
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
        // An answer or a key between two skipped heads ends the run, and "skipped" is then written
        // again.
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
