// Deciding what the head of the key queue is, from the bytes there, the bindings and what the
// terminal answered: answers first, then whole control sequences, then the legacy decoding.
// Never waits itself: it says when the head needs more bytes.
// SPDX-License-Identifier: MIT
#include "key_decoder.h"

#include "control_sequence.h"
#include "keyboard_protocol.h"
#include "keys.h"

#include <cstring>

namespace {

constexpr unsigned char escape = 0x1b;

KeyHead key(size_t length, int code) {
    return {HeadKind::key, false, length, code};
}

KeyHead wait(bool answer_may_follow) {
    return {HeadKind::wait, answer_may_follow, 0, 0};
}

// A key of no bytes: the bindings make nothing of the head.
constexpr KeyHead no_binding = {HeadKind::key, false, 0, 0};

// A byte as the terminal library decodes it when it comes alone: its binding, else the byte.
int byte_key(int byte, BindingLookup bound) {
    if (byte == 0)
        return 0; // no binding holds byte 0
    const char alone[2] = {static_cast<char>(byte), '\0'};
    int code = bound(alone);
    return code > 0 ? code : lone_byte_key(static_cast<unsigned char>(byte));
}

// The code of the binding of prefix[0, length) when the bytes also begin a longer binding, else
// 0. key_defined gives such bytes -1 whether they are bound or not, and gives bytes that run
// past every binding the code of their longest bound head: the bytes and one more that no
// binding continues (0xff, never part of a key) tell. `prefix` has room for two bytes more.
int bound_as_head(char *prefix, size_t length, BindingLookup bound) {
    prefix[length] = '\xff';
    prefix[length + 1] = '\0';
    int code = bound(prefix);
    prefix[length] = '\0';
    return code > 0 ? code : 0;
}

// The first binding that bytes[0, length) make for a length past `from`, the bytes before
// `from` already beginning one: that key, a wait while the bytes so far still begin a binding
// and more may come, else no_binding. Bytes that are bound and also begin a longer binding
// (hp2392's Page Down, ESC u, and its F6, ESC u CR) are that key when no longer one comes.
KeyHead first_binding(const unsigned char *bytes, size_t n, size_t from, bool final,
                      BindingLookup bound) {
    char prefix[longest_key_binding + 2];
    for (size_t i = 0; i < from && i < longest_key_binding; i++)
        prefix[i] = static_cast<char>(bytes[i]);
    KeyHead shorter = no_binding; // the longest bound head so far that begins longer ones
    if (from > 0 && from < longest_key_binding) {
        int code = bound_as_head(prefix, from, bound);
        if (code > 0)
            shorter = key(from, code);
    }
    for (size_t length = from; length < longest_key_binding; length++) {
        if (length == n)
            return final ? shorter : wait(false);
        if (bytes[length] == 0)
            return shorter;
        prefix[length] = static_cast<char>(bytes[length]);
        prefix[length + 1] = '\0';
        int code = bound(prefix);
        // The code of a shorter bound head, given for bytes that run past the bindings, is
        // that head's key.
        if (code > 0)
            return shorter.length > 0 && code == shorter.code ? shorter : key(length + 1, code);
        if (code == 0)
            return shorter;
        int own = bound_as_head(prefix, length + 1, bound);
        if (own > 0 && own != shorter.code)
            shorter = key(length + 1, own);
    }
    return shorter;
}

// The terminal library's decoding: the first binding the head makes, else its first byte.
KeyHead legacy_key(const unsigned char *bytes, size_t n, bool final, BindingLookup bound) {
    KeyHead found = first_binding(bytes, n, 0, final, bound);
    if (found.kind == HeadKind::wait || found.length > 0)
        return found;
    return key(1, bytes[0] == 0 ? 0 : lone_byte_key(bytes[0]));
}

// A complete control sequence of `length` bytes, as one key.
KeyHead sequence_key(const KeyDecoder *decoder, const unsigned char *bytes, size_t n, size_t length,
                     bool final, BindingLookup bound) {
    ControlSequence sequence;
    int code = 0;
    if (decoder->keyboard_protocol && control_sequence_parse(bytes, length, &sequence) &&
        keyboard_protocol_key(decoder->keys, &sequence, &code))
        return key(length, code < 256 ? byte_key(code, bound) : code);
    char text[control_sequence_longest + 1];
    memcpy(text, bytes, length);
    text[length] = '\0';
    int whole = bound(text);
    if (whole > 0)
        return key(length, whole);
    if (whole < 0) { // it begins a longer binding (the Linux console's F1 is ESC [ [ A)
        KeyHead longer = first_binding(bytes, n, length, final, bound);
        if (longer.kind == HeadKind::wait || longer.length > 0)
            return longer;
    }
    // A binding that ends before the sequence does stands for all of it.
    for (size_t head = length - 1; head >= 2; head--) {
        text[head] = '\0';
        code = bound(text);
        if (code > 0)
            return key(length, code);
    }
    return key(length, key_unbound);
}

KeyHead skipped(size_t length) {
    return {HeadKind::skipped, false, length, 0};
}

// Begins the skip of a runaway whose first `length` bytes are at the head.
KeyHead start_skip(KeyDecoder *decoder, const unsigned char *bytes, size_t length) {
    decoder->skip = control_skip_start(bytes[1]);
    return skipped(length);
}

} // namespace

bool key_decoder_skipping(const KeyDecoder *decoder) {
    return decoder->skip.until != SkipUntil::none;
}

void key_decoder_paused(KeyDecoder *decoder) {
    decoder->skip = ControlSkip{};
}

int lone_byte_key(unsigned char byte) {
    return byte == '\r' ? '\n' : byte;
}

KeyHead decode_key_head(KeyDecoder *decoder, const unsigned char *bytes, size_t n, bool final,
                        BindingLookup bound) {
    if (n == 0)
        return wait(false);
    if (key_decoder_skipping(decoder))
        return skipped(control_skip(&decoder->skip, bytes, n));
    if (bytes[0] != escape)
        return legacy_key(bytes, n, final, bound);
    AnswerHead answer = take_answer_head(&decoder->answers, bytes, n, final);
    if (answer.scan == AnswerScan::answer)
        return {HeadKind::answer, false, answer.length, 0};
    if (answer.scan == AnswerScan::wait)
        return wait(true);
    StringHead string = control_string_scan(bytes, n);
    if (string.scan == StringScan::complete)
        return key(string.length, key_unbound);
    // Only a terminal that is also the screen sends strings of its own (or other programs'
    // answers): from a pipe, a file or another terminal the bytes are keys as they come.
    if (string.scan == StringScan::runaway && decoder->answers.asked)
        return start_skip(decoder, bytes, string.length);
    if (string.scan == StringScan::incomplete && !final)
        return wait(false);
    SequenceHead head = control_sequence_scan(bytes, n);
    if (head.scan == SequenceScan::complete)
        return sequence_key(decoder, bytes, n, head.length, final, bound);
    if (head.scan == SequenceScan::incomplete && !final)
        return wait(false);
    if (head.scan == SequenceScan::not_sequence && n >= 3 && bytes[2] == '?') {
        size_t runaway = control_sequence_runaway(bytes, n);
        if (runaway > 0) // an answer too long to hold, or holding control bytes
            return start_skip(decoder, bytes, runaway);
    }
    return legacy_key(bytes, n, final, bound);
}
