// Fuzzes the key decoder with streams of bytes in pieces: arbitrary bytes, the terminal's
// answers, keys of the keyboard protocol and of the bindings, other programs' control strings,
// cut anywhere, with pauses that the decoder's waits do or do not outlast. Never a crash;
// every head progresses and takes bytes that are there; a key longer than a byte is a binding,
// one whole control sequence or one whole control string (which does nothing); every code is
// one the key tables may get; cutting without pauses changes nothing (but where skipped bytes
// are cut); every answer that comes while one is expected, not cut where a pause ends its
// wait, is taken whole; and every control string that ends and comes without a pause is no
// key but one that does nothing, or skipped, but for a runaway where no questions were asked,
// which is Escape and its bytes.
//
// The input is a little language, so that seeds can be written by hand: a byte of flags (1:
// the protocol is on, 2: the questions were asked, 4: answers are awaited), then records, each
// a control byte c with the pause before it in c & 3 (0 or 3: none, 1: past the Escape delay,
// 2: past the wait for an answer's next byte) and its kind in c >> 2 & 7: 0 bytes (a length,
// then that many bytes), 1 a known answer, 2 a known key (a byte picks it), 3 a made-up
// answer, 4 a made-up key of the protocol (bytes give its parts), 5 a cut of the last piece (a
// byte gives where), 6 a control string (bytes give its kind, length, body and end), 7 text (a
// byte).
// SPDX-License-Identifier: MIT
#include "control_sequence.h"
#include "key_decoder.h"
#include "key_stream.h"
#include "keys.h"
#include "utf8_locale.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail) {
    fprintf(stderr, "fuzz_key_decoder: %s: %s\n", what, detail.c_str());
    abort();
}

const char *const known_answers[] = {
    "\x1b[?2004;2$y", "\x1b[?2004;1$y", "\x1b[?2004;4$y", "\x1b[?2004;0$y",
    "\x1b[?0u",       "\x1b[?1u",       "\x1b[?62;c",     "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
    "\x1b[?1;2c",
};

const char *const known_keys[] = {
    "\x1b[27u", "\x1b[97;5u",    "\x1b[113;3u", "\x1b[57414u", "\x1b[1;5H", "\x1b[1;5F",
    "\x1b[A",   "\x1b[3~",       "\x1b[200~",   "\x1b[201~",   "\x1bOA",    "\x1bOM",
    "\x1b[[A",  "\x1b[<0;10;5M", "\x1b[1;5D",   "\x1b[2 q",    "\x1b[I",    "\x1b",
    "\x1b[",    "\x1bO",         "\r",          "\x7f",        "\x08",      "q",
};

const char protocol_finals[] = "u~ABCDEFHPQRSZuu";

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at;
};

uint8_t next_byte(Input *in) {
    return in->at < in->size ? in->data[in->at++] : 0;
}

std::string number(Input *in) {
    uint8_t shape = next_byte(in);
    if (shape < 128)
        return std::to_string(shape); // small: the keys and values that mean something
    if (shape < 192)
        return std::to_string(57344 + next_byte(in)); // the protocol's own key numbers
    if (shape < 250)
        return "";
    return std::string(next_byte(in) % 32 + 1, '9'); // past any number, saturating
}

std::string made_up_answer(Input *in) {
    uint8_t kind = next_byte(in);
    if (kind % 3 == 0)
        return "\x1b[?2004;" + number(in) + "$y";
    if (kind % 3 == 1)
        return "\x1b[?" + number(in) + "u";
    std::string answer = "\x1b[?";
    int count = next_byte(in) % 24;
    // No longer than a sequence may be: a number adds at most 33 bytes.
    for (int i = 0; i < count && answer.size() + 34 < control_sequence_longest; i++)
        answer += number(in) + (i + 1 < count ? ";" : "");
    return answer + "c";
}

std::string made_up_key(Input *in) {
    std::string key = "\x1b[" + number(in);
    uint8_t form = next_byte(in);
    if (form & 1)
        key += ";" + number(in);
    if (form & 2)
        key += ":" + number(in);
    if (form & 4)
        key += ";" + number(in);
    return key + protocol_finals[(form >> 3) % (sizeof protocol_finals - 1)];
}

// A control string: its introducer, a body of text (with a control byte, or long, when the
// shape says), and its end: ST, BEL, CAN, SUB, or none (then it is not checked). *runaway when
// it holds a control byte that is not its end, or is longer than the longest head held.
std::string control_string(Input *in, bool *ends, bool *runaway) {
    static const char introducers[] = "P]_^X";
    uint8_t shape = next_byte(in);
    std::string string = std::string("\x1b") + introducers[shape % 5];
    size_t length = shape & 0x20 ? 100 + next_byte(in) : next_byte(in) % 24;
    uint8_t body = next_byte(in);
    for (size_t i = 0; i < length; i++)
        string += static_cast<char>(0x20 + (body + i * 7) % 0xe0); // text, UTF-8 bytes among it
    if (shape & 0x40 && !string.empty())
        string.insert(2 + next_byte(in) % (string.size() - 1), 1, "\n\t\r\x01"[shape >> 3 & 3]);
    const char *const endings[] = {"\x1b\\", "\x07", "\x18", "\x1a", ""};
    const char *ending = endings[(shape >> 1 & 3) + (shape & 0x80 ? 1 : 0)];
    // BEL ends an OSC only; in another string it is a control byte, and only ST ends it then.
    if (ending[0] == '\x07' && string[1] != ']')
        ending = endings[0];
    *ends = ending[0] != '\0';
    *runaway = shape & 0x40 || ending[0] == '\x18' || ending[0] == '\x1a' ||
               string.size() + strlen(ending) > control_sequence_longest;
    return string + ending;
}

struct Span {
    size_t begin;
    size_t length;
    bool runaway = false; // a control string's: see control_string
};

struct Stream {
    bool protocol;
    bool asked;
    bool awaited;
    std::vector<Piece> pieces;
    std::string bytes;         // all of the pieces
    std::vector<Span> answers; // where each answer begins, and its length
    std::vector<Span> strings; // each control string that has an end
};

Stream read_stream(const uint8_t *data, size_t size) {
    Input in{data, size, 0};
    Stream stream;
    uint8_t flags = next_byte(&in);
    stream.protocol = flags & 1;
    stream.asked = flags & 2;
    stream.awaited = flags & 4;
    while (in.at < in.size) {
        uint8_t control = next_byte(&in);
        Pause pause = (control & 3) == 1   ? Pause::past_escape_delay
                      : (control & 3) == 2 ? Pause::past_answer_wait
                                           : Pause::none;
        int kind = control >> 2 & 7;
        std::string bytes;
        bool answer = false;
        bool string = false;
        bool runaway = false;
        if (kind == 0) {
            size_t length = next_byte(&in);
            while (length-- > 0 && in.at < in.size)
                bytes += static_cast<char>(next_byte(&in));
        } else if (kind == 1) {
            bytes = known_answers[next_byte(&in) % std::size(known_answers)];
            answer = true;
        } else if (kind == 2) {
            bytes = known_keys[next_byte(&in) % std::size(known_keys)];
        } else if (kind == 3) {
            bytes = made_up_answer(&in);
            answer = true;
        } else if (kind == 4) {
            bytes = made_up_key(&in);
        } else if (kind == 5) {
            uint8_t where = next_byte(&in);
            if (stream.pieces.empty() || stream.pieces.back().bytes.size() < 2)
                continue;
            Piece *last = &stream.pieces.back();
            size_t cut = 1 + where % (last->bytes.size() - 1);
            Piece rest{pause, last->bytes.substr(cut)};
            last->bytes.erase(cut);
            stream.pieces.push_back(rest);
            continue;
        } else if (kind == 6) {
            bytes = control_string(&in, &string, &runaway);
        } else {
            bytes = std::string(1, static_cast<char>(next_byte(&in)));
        }
        if (answer)
            stream.answers.push_back({stream.bytes.size(), bytes.size()});
        if (string)
            stream.strings.push_back({stream.bytes.size(), bytes.size(), runaway});
        stream.bytes += bytes;
        stream.pieces.push_back(Piece{pause, bytes});
    }
    return stream;
}

DecodedStream decode(const Stream &stream, const std::vector<Piece> &pieces) {
    KeyDecoder decoder{};
    decoder.keyboard_protocol = stream.protocol;
    decoder.answers.asked = stream.asked;
    decoder.answers.awaited = stream.awaited;
    DecodedStream decoded = decode_stream(&decoder, pieces, test_binding);
    if (!decoded.problem.empty())
        fail("decoding", decoded.problem);
    return decoded;
}

// The codes the key tables may get from the decoder: bytes, the bindings' codes, the legacy
// codes of the protocol's keys, and the key with no row.
bool allowed_code(int code, bool protocol) {
    if (code >= 0 && code <= 255)
        return code != '\r'; // a carriage return is Enter, byte 10
    static const int bound_codes[] = {
        KEY_UP,        KEY_DOWN,     KEY_LEFT,        KEY_RIGHT,     KEY_HOME,
        KEY_END,       KEY_ENTER,    KEY_F(1),        KEY_F(5),      KEY_IC,
        KEY_DC,        KEY_PPAGE,    KEY_NPAGE,       KEY_MOUSE,     KEY_BACKSPACE,
        key_ctrl_home, key_ctrl_end, key_paste_start, key_paste_end, key_unbound,
    };
    for (int bound : bound_codes)
        if (code == bound)
            return true;
    return protocol && (code == KEY_B2 || (code >= KEY_F(1) && code <= KEY_F(12)));
}

void check_heads(const Stream &stream, const DecodedStream &decoded) {
    size_t covered = 0;
    for (const Decoded &head : decoded.heads) {
        if (head.at != covered)
            fail("heads", "a gap or an overlap at " + std::to_string(head.at));
        covered += head.length;
        std::string bytes = stream.bytes.substr(head.at, head.length);
        const unsigned char *raw = reinterpret_cast<const unsigned char *>(bytes.data());
        if (head.kind == HeadKind::skipped)
            continue; // a runaway's bytes, whatever they are
        if (head.kind == HeadKind::answer) {
            ControlSequence sequence;
            if (bytes.compare(0, 3, "\x1b[?") != 0 ||
                !control_sequence_parse(raw, bytes.size(), &sequence))
                fail("an answer", "taken from bytes that are none");
            continue;
        }
        if (!allowed_code(head.code, stream.protocol))
            fail("a code no table expects", key_code_name(head.code));
        if (head.length == 1 || test_binding(bytes.c_str()) > 0)
            continue;
        StringHead string = control_string_scan(raw, bytes.size());
        if (string.scan == StringScan::complete && string.length == bytes.size()) {
            if (head.code != key_unbound)
                fail("a control string", "a key that does something");
            continue;
        }
        SequenceHead sequence = control_sequence_scan(raw, bytes.size());
        if (sequence.scan != SequenceScan::complete || sequence.length != bytes.size())
            fail("a key of many bytes", "neither a binding nor one control sequence");
    }
    if (covered != stream.bytes.size())
        fail("heads", "the bytes are not all taken");
}

// Whether a pause inside the answer at [begin, begin + length) ends a wait for its end: any
// pause past the wait for an answer's next byte, and, unless answers are awaited, one past the
// Escape delay before the answer's head (ESC [ ?) is whole, while it may still be a key.
bool answer_cut(const std::vector<Piece> &pieces, size_t begin, size_t length, bool awaited) {
    size_t at = 0;
    for (const Piece &piece : pieces) {
        if (at > begin && at < begin + length &&
            (piece.before == Pause::past_answer_wait ||
             (piece.before == Pause::past_escape_delay && at - begin < 3 && !awaited)))
            return true;
        at += piece.bytes.size();
    }
    return false;
}

// Whether any pause comes inside [begin, begin + length).
bool paused_inside(const std::vector<Piece> &pieces, size_t begin, size_t length) {
    size_t at = 0;
    for (const Piece &piece : pieces) {
        if (at > begin && at < begin + length && piece.before != Pause::none)
            return true;
        at += piece.bytes.size();
    }
    return false;
}

void check_answers(const Stream &stream, const DecodedStream &decoded) {
    if (!stream.asked)
        return;
    bool finished = false;
    size_t next = 0; // the next answer put in the stream
    for (const Decoded &head : decoded.heads) {
        while (next < stream.answers.size() && stream.answers[next].begin < head.at)
            next++; // an answer inside an earlier head: that head was no key of many bytes
        if (next < stream.answers.size() && stream.answers[next].begin == head.at && !finished &&
            !head.in_skip &&
            !answer_cut(stream.pieces, head.at, stream.answers[next].length, stream.awaited) &&
            (head.kind != HeadKind::answer || head.length != stream.answers[next].length))
            fail("an answer", "not taken whole at " + std::to_string(head.at));
        if (head.kind == HeadKind::answer && stream.bytes[head.at + head.length - 1] == 'c')
            finished = true;
    }
}

// Each control string with an end that comes without a pause, met at a head of its own: one
// key that does nothing, or bytes skipped, up to its end exactly. A runaway where no questions
// were asked (keys from elsewhere, which bring no strings) is Escape and its bytes instead.
void check_strings(const Stream &stream, const DecodedStream &decoded) {
    size_t next = 0;
    for (size_t i = 0; i < decoded.heads.size(); i++) {
        const Decoded &head = decoded.heads[i];
        while (next < stream.strings.size() && stream.strings[next].begin < head.at)
            next++;
        if (next == stream.strings.size())
            return;
        const Span &string = stream.strings[next];
        if (string.begin != head.at || head.in_skip ||
            paused_inside(stream.pieces, string.begin, string.length))
            continue;
        if (string.runaway && !stream.asked) {
            if (head.kind != HeadKind::key || head.code != 27 || head.length != 1)
                fail("a control string", "no Escape at " + std::to_string(head.at));
            continue;
        }
        size_t end = string.begin + string.length;
        if (head.kind == HeadKind::key) {
            if (head.code != key_unbound || head.length != string.length)
                fail("a control string", "keys at " + std::to_string(head.at));
            continue;
        }
        size_t at = head.at;
        for (size_t j = i; j < decoded.heads.size() && at < end; j++) {
            if (decoded.heads[j].kind != HeadKind::skipped)
                fail("a control string", "not skipped whole at " + std::to_string(head.at));
            at += decoded.heads[j].length;
        }
        if (at != end)
            fail("a control string", "skipped past its end at " + std::to_string(head.at));
    }
}

// The heads with each run of skipped ones joined: how the skipped bytes were cut depends on
// how they came.
std::vector<Decoded> joined_skips(const DecodedStream &decoded) {
    std::vector<Decoded> heads;
    for (const Decoded &head : decoded.heads) {
        if (head.kind == HeadKind::skipped && !heads.empty() &&
            heads.back().kind == HeadKind::skipped && head.in_skip)
            heads.back().length += head.length;
        else
            heads.push_back(head);
    }
    return heads;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_utf8_locale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Stream stream = read_stream(data, size);
    DecodedStream decoded = decode(stream, stream.pieces);
    check_heads(stream, decoded);
    check_answers(stream, decoded);
    check_strings(stream, decoded);

    // Cut the same way but without pauses, or not cut at all, the keys are the same.
    std::vector<Piece> unpaused = stream.pieces;
    for (Piece &piece : unpaused)
        piece.before = Pause::none;
    DecodedStream joined = decode(stream, unpaused);
    DecodedStream whole = decode(stream, {Piece{Pause::none, stream.bytes}});
    std::vector<Decoded> a = joined_skips(joined);
    std::vector<Decoded> b = joined_skips(whole);
    bool same = a.size() == b.size();
    for (size_t i = 0; same && i < b.size(); i++)
        same = a[i].kind == b[i].kind && a[i].code == b[i].code && a[i].length == b[i].length;
    if (!same)
        fail("cuts without pauses", head_names(joined) + " against " + head_names(whole));
    return 0;
}
