// The head of the key queue at the byte level, as the key reader meets it: one key per control
// sequence, the legacy decoding where there is none, the keyboard protocol's keys, the
// terminal's answers taken out wherever they come, cut by pauses or not, and control strings
// (one key that does nothing, or skipped when they run away).
// SPDX-License-Identifier: MIT
#include "key_decoder.h"
#include "key_stream.h"
#include "keys.h"
#include "printed_values.h"
#include "screen_fixture.h"

#include <gtest/gtest.h>

#include <curses.h>
#include <string>
#include <vector>

namespace {

// What a terminal might send back to the questions: a report on mode 2004, in kitty's case the
// keyboard protocol's flags, and the device attributes last. Kitty's three sequences should name
// three answers. The xterm string has no flags report, so it should name two. The order matters:
// the device attributes end the answers, and a report placed after them would be decoded as an
// unbound sequence.
const std::string kitty_answers = "\x1b[?2004;2$y\x1b[?0u\x1b[?62;c";
const std::string xterm_answers = "\x1b[?2004;2$y\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

// The pause in a Piece comes before its bytes, so the first piece of a stream is normally `now`
// and a later piece says how long the decoder was left with what it already held.
Piece now(const std::string &bytes) {
    return {Pause::none, bytes};
}
// This pause settles a head that may be a key, but leaves one that can only be an answer waiting:
// ESC then late "OA" gives "escape O A", while ESC [ ? 20 then late "04;2$y" is still one answer.
Piece late(const std::string &bytes) { // past the Escape delay
    return {Pause::past_escape_delay, bytes};
}
// Here even an answer's head is given up and its bytes become keys, so ESC [ ? 62 then later ";c"
// gives "escape [ ? 6 2 ; c".
Piece later(const std::string &bytes) { // past the wait for an answer too
    return {Pause::past_answer_wait, bytes};
}

// The names of keys that are each a byte of `text`.
std::string names_of(const std::string &text) {
    // Spells out long expected strings: "111" becomes "1 1 1", the form in which head_names joins
    // the keys. The separator goes in only when a name is already there, so empty text gives an
    // empty string and there is no leading space.
    std::string names;
    for (char byte : text) {
        if (!names.empty())
            names += ' ';
        // The cast keeps a byte of 0x80 or more from turning into a negative code where char is
        // signed.
        names += key_code_name(static_cast<unsigned char>(byte));
    }
    return names;
}

// One stream and what it should decode to. `keys` holds a name for each head in order, separated
// by spaces, and that includes heads that are not keys: "answer" for a terminal's answer and
// "skipped" for a runaway.
struct StreamCase {
    const char *what;
    std::vector<Piece> pieces;
    std::string keys;
};

// Each case on a decoder that has `protocol` on and has asked (or not) the questions.
void expect_streams(const std::vector<StreamCase> &cases, bool protocol, bool asked) {
    for (const StreamCase &c : cases) {
        // A new decoder for each case, because taking the device attributes changes what later
        // bytes mean; a shared one would make a result depend on the cases before it.
        KeyDecoder decoder{};
        decoder.keyboard_protocol = protocol;
        decoder.answers.asked = asked;
        // EXPECT rather than ASSERT, so that one failing row of the table doesn't hide the rows
        // after it.
        EXPECT_EQ(head_names(decode_stream(&decoder, c.pieces, test_binding)), c.keys) << c.what;
    }
}

// A CSI sequence ends at its first final byte: in ESC [ 1;5Dquick that is D, so "quick" stays
// text, while in ESC [ 2 q the space is an intermediate byte and q belongs to the sequence. A
// longer binding is preferred to a shorter whole sequence, hence ESC [ [ A is F1 although ESC [ [
// is complete. When the delay cuts a mouse report, the bound head ESC [ < still gives "mouse" and
// the remaining bytes are read as typed text.
TEST(KeyDecoder, WithoutTheProtocolEachControlSequenceIsOneKey) {
    const std::string csi = "\x1b[";
    expect_streams(
        {
            {"a bound key", {now("\x1bOA")}, "up"},
            {"a bound key in pieces within the Escape delay",
             {now("\x1b"), now("O"), now("A")},
             "up"},
            {"Escape, then O and A typed after the delay", {now("\x1b"), late("OA")}, "escape O A"},
            {"Ctrl+Left, then text (tmux's screen)", {now(csi + "1;5Dquick")}, "unbound q u i c k"},
            {"a cursor-style sequence", {now(csi + "2 q")}, "unbound"},
            {"F10 where the description lacks it", {now(csi + "21~q")}, "unbound q"},
            {"a focus report", {now(csi + "Ii")}, "unbound i"},
            {"an unbound SS3 sequence", {now("\x1bOxq")}, "unbound q"},
            {"a bound sequence behind an unbound one",
             {now(csi + "25~" + csi + "3~")},
             "unbound delete"},
            {"an SGR mouse report, whole", {now(csi + "<0;10;5Mx")}, "mouse x"},
            {"an SGR mouse report in pieces", {now(csi + "<0;1"), now("0;5"), now("M")}, "mouse"},
            {"a mouse report cut by the Escape delay",
             {now(csi + "<0;10"), late(";5M")},
             "mouse 0 ; 1 0 ; 5 M"},
            {"the Linux console's F1, which begins with a whole sequence", {now(csi + "[A")}, "f1"},
            {"its head, and no more", {now(csi + "["), late("x")}, "unbound x"},
            {"its head with another byte", {now(csi + "[x")}, "unbound x"},
            {"paste markers", {now(csi + "200~ab" + csi + "201~")}, "paste-start a b paste-end"},
            {"Ctrl+Home where it is bound", {now(csi + "1;5H")}, "ctrl-home"},
        },
        false, false);
}

// When the bytes after ESC form no sequence, only the Escape is taken as a key and decoding
// resumes at the next byte. That is why two Escapes before O A give "escape up": the second one
// begins a bound key. The line feed in ESC [ 1 LF can't be part of a sequence, so the bytes come
// out one by one. Byte 0 is built with a count because a plain literal would end at it.
TEST(KeyDecoder, WithoutASequenceTheLegacyDecodingStands) {
    expect_streams(
        {
            {"Escape and a letter (an Alt chord)", {now("\x1bq")}, "escape q"},
            {"a script of keys", {now("iabc\x1bq")}, "i a b c escape q"},
            {"Escape alone", {now("\x1b")}, "escape"},
            {"two Escapes, then a key", {now("\x1b\x1bOA")}, "escape up"},
            {"Escape [ and a line feed", {now("\x1b[1\n")}, "escape [ 1 enter"},
            {"Escape O and a digit", {now("\x1bO5")}, "escape O 5"},
            {"Escape O after the delay", {now("\x1bO"), late("A")}, "escape O A"},
            {"Escape [ cut by the delay", {now("\x1b["), late("A")}, "escape [ A"},
            {"a carriage return is Enter", {now("a\rb")}, "a enter b"},
            {"a byte bound alone", {now("\x08")}, "backspace"},
            {"byte 0", {now(std::string(1, '\0'))}, "^@"},
            {"a head longer than any sequence",
             {now("\x1b[" + std::string(200, '1') + "x")},
             "escape [ " + names_of(std::string(200, '1')) + " x"},
        },
        false, false);
}

// In CSI code;modifiers u the modifier field is one more than the sum of its bits: 5 is Ctrl (4),
// 3 is Alt (2), 129 is Num Lock (128). Ctrl with a letter should come out as its control byte, so
// 97;5 gives 1, shown as ^A, and 109;5 gives 13, which is Enter. Ctrl+1 has no legacy byte to
// become and Alt+q is one unbound key, unlike the two keys that ESC q gives without the protocol.
TEST(KeyDecoder, UnderTheProtocolKeysAreTheLegacyKeys) {
    const std::string csi = "\x1b[";
    expect_streams(
        {
            {"Escape", {now(csi + "27u")}, "escape"},
            {"Escape, then O and A at once", {now(csi + "27uOA")}, "escape O A"},
            {"Ctrl+a", {now(csi + "97;5u")}, "^A"},
            {"Ctrl+m is Enter", {now(csi + "109;5u")}, "enter"},
            {"Ctrl+j is Enter", {now(csi + "106;5u")}, "enter"},
            {"Ctrl+h is its byte, as bound", {now(csi + "104;5u")}, "backspace"},
            {"Ctrl+[ is Escape", {now(csi + "91;5u")}, "escape"},
            {"Ctrl+space", {now(csi + "32;5u")}, "^@"},
            {"Alt+q", {now(csi + "113;3u")}, "unbound"},
            {"Ctrl+1", {now(csi + "49;5u")}, "unbound"},
            {"keypad Enter", {now(csi + "57414u")}, "keypad-enter"},
            {"Enter", {now("\r")}, "enter"},
            {"keypad 7 with Num Lock", {now(csi + "57406;129u")}, "7"},
            {"Ctrl+Home", {now(csi + "1;5H")}, "ctrl-home"},
            {"Ctrl+End", {now(csi + "1;5F")}, "ctrl-end"},
            {"Ctrl+Left", {now(csi + "1;5D")}, "unbound"},
            {"editing keys",
             {now(csi + "A" + csi + "3~" + csi + "5~" + csi + "H")},
             "up delete page-up home"},
            {"a key in pieces", {now(csi + "9"), now("7;"), now("5u")}, "^A"},
            {"paste markers, which are no keys of the protocol",
             {now(csi + "200~x" + csi + "201~")},
             "paste-start x paste-end"},
            {"a sequence that is neither", {now(csi + "1;5Rq")}, "unbound q"},
            {"a lone Escape byte", {now("\x1b")}, "escape"},
            {"a lone Escape byte, then a letter after the delay",
             {now("\x1b"), late("q")},
             "escape q"},
            {"SS3 keys from the description", {now("\x1bOA")}, "up"},
        },
        true, false);
}

TEST(KeyDecoder, EscapeUnderTheProtocolNeedsNoWait) {
    KeyDecoder decoder{};
    decoder.keyboard_protocol = true;
    const std::string escape = "\x1b[27u";
    // Calls the decoder directly, with no pause reported, to show that the five bytes ESC [ 2 7 u
    // are enough to decide. A lone ESC byte would have to wait, as it may begin a longer sequence.
    KeyHead got = decode_key_head(&decoder, reinterpret_cast<const unsigned char *>(escape.data()),
                                  escape.size(), false, test_binding);
    EXPECT_EQ(got.kind, HeadKind::key);
    EXPECT_EQ(got.code, 27);
    // The length tells how many bytes the key used up; anything short of all five would leave the
    // tail to be read as typed characters.
    EXPECT_EQ(got.length, escape.size());
    // Without the protocol the same bytes are one key with no row, also at once.
    decoder.keyboard_protocol = false;
    got = decode_key_head(&decoder, reinterpret_cast<const unsigned char *>(escape.data()),
                          escape.size(), false, test_binding);
    EXPECT_EQ(got.kind, HeadKind::key);
    EXPECT_EQ(got.code, key_unbound);
}

// ESC [ ? begins no key, so such a head may outlast the Escape delay. ESC [ alone may begin one,
// and as `awaited` is not set here it is cut like a key: compare the same pieces in
// WhileAnswersAreAwaitedAnEscapeMayBeginOne, which give "answer". An answer cannot split a key
// either, since the halves of Ctrl+Home are joined before the answers behind them are read.
TEST(KeyDecoder, AnswersAreTakenWheneverTheyCome) {
    const std::string da1 = "\x1b[?62;c";
    expect_streams(
        {
            {"kitty's, at start", {now(kitty_answers + "i")}, "answer answer answer i"},
            {"xterm's", {now(xterm_answers)}, "answer answer"},
            {"after typing began",
             {now("ix"), later(kitty_answers), now("y")},
             "i x answer answer answer y"},
            {"between two halves of a key",
             {now("\x1b[1;5"), now("H" + kitty_answers)},
             "ctrl-home answer answer answer"},
            {"cut after their head, past the Escape delay",
             {now("\x1b[?20"), late("04;2$y"), late("\x1b[?"), late("0u"), now(da1)},
             "answer answer answer"},
            {"cut byte by byte, past the Escape delay",
             {now("\x1b[?"), late("6"), late("2"), late(";"), late("c")},
             "answer"},
            {"cut after Escape [, which may be a key: the rule for keys holds",
             {now("\x1b["), late("?62;c")},
             "escape [ ? 6 2 ; c"},
            {"cut past the wait for an answer",
             {now("\x1b[?62"), later(";c")},
             "escape [ ? 6 2 ; c"},
            {"a head of an answer broken by a key", {now("\x1b[?62\x1bOA")}, "escape [ ? 6 2 up"},
            {"an answer-like sequence after the end mark",
             {now(da1 + "\x1b[?0u")},
             "answer unbound"},
            {"a key among them", {now("\x1b[?2004;2$y\x1bOA" + da1)}, "answer up answer"},
        },
        false, true);
    // With no questions asked the same bytes are just a complete control sequence without a
    // binding, so they make one unbound key.
    expect_streams({{"answers that were not asked for", {now(da1)}, "unbound"}}, false, false);
}

// These strings run to ST (ESC \), or to BEL for an OSC. The limit of 128 counts the introducer
// and the terminator: ESC P is 2 bytes, 124 letters follow and ST is 2 more, which makes 128 and
// still fits; one more letter makes 129 and the string is skipped. Bytes of 0x80 and above, as in
// UTF-8 titles, don't break a string.
TEST(KeyDecoder, ControlStringsThatEndAreOneKeyThatDoesNothing) {
    const std::string st = "\x1b\\";
    const std::string version = "\x1bP>|kitty(0.26.5)" + st;
    // The outcome must not depend on the keyboard protocol, so the whole table is run both ways;
    // the trace names the mode in which a case failed.
    for (bool protocol : {false, true}) {
        SCOPED_TRACE(protocol ? "under the protocol" : "without the protocol");
        expect_streams(
            {
                {"a DCS, kitty's version", {now(version + "x")}, "unbound x"},
                {"an OSC ended by BEL", {now("\x1b]0;title\x07x")}, "unbound x"},
                {"an OSC ended by ST", {now("\x1b]11;rgb:0/0/0" + st)}, "unbound"},
                {"an APC, a PM and an SOS",
                 {now("\x1b_Gi=1;OK" + st + "\x1b^note" + st + "\x1bXtext" + st)},
                 "unbound unbound unbound"},
                {"a DCS in pieces within the delay",
                 {now("\x1bP>|kit"), now("ty(0.26.5)\x1b"), now("\\x")},
                 "unbound x"},
                {"an empty DCS", {now("\x1bP" + st)}, "unbound"},
                {"a DCS of 128 bytes, the longest held",
                 {now("\x1bP" + std::string(124, 'a') + st + "x")},
                 "unbound x"},
                {"a DCS of 129 bytes, skipped",
                 {now("\x1bP" + std::string(125, 'a') + st + "x")},
                 "skipped x"},
                {"UTF-8 in an OSC", {now("\x1b]2;\xc3\xa9t\xc3\xa9\x07")}, "unbound"},
            },
            protocol, true);
    }
}

// ESC P and ESC ] are also what Alt chords send, so a string that a pause cuts short must give its
// bytes back as keys. An ESC that doesn't go on to ST ends the attempt and is decoded afresh: ESC
// P a b ESC O A gives "escape P a b up". The last three rows depend on `asked` being false; with
// it true, such input is skipped.
TEST(KeyDecoder, ControlStringsCutOrBrokenAreEscapeAndTheirBytes) {
    expect_streams(
        {
            {"Alt+Shift+p", {now("\x1bP")}, "escape P"},
            {"Alt+Shift+p, then p after the delay", {now("\x1bP"), late("p")}, "escape P p"},
            {"Alt+] and a letter", {now("\x1b]"), late("x")}, "escape ] x"},
            {"a DCS cut by a pause",
             {now("\x1bP>|k"), late("y\x1b\\")},
             "escape P > | k y escape \\"},
            {"an Escape in it that is no ST", {now("\x1bPab\x1bOA")}, "escape P a b up"},
            {"an OSC in pieces cut by a pause before BEL",
             {now("\x1b]0;t"), late("\x07")},
             "escape ] 0 ; t ^G"},
            // Keys from a pipe, a file or another terminal bring no strings: what would run
            // away in the screen's own terminal is keys too.
            {"Alt+Shift+p, Enter and keys", {now("\x1bP\riab")}, "escape P enter i a b"},
            {"Alt+] and a tab", {now("\x1b]\tx\x1bq")}, "escape ] ^I x escape q"},
            {"Alt+Shift+p and 130 bytes",
             {now("\x1bP" + std::string(130, 'a'))},
             "escape P " + names_of(std::string(130, 'a'))},
        },
        false, false);
}

// A string runs away when it outgrows 128 bytes or holds a control byte that doesn't belong in it,
// such as a line feed, or a BEL in a DCS. From then on its bytes are dropped up to ST, CAN, SUB, a
// pause, or BEL for an OSC, and the text behind that is read as keys again. Some literals are
// split in two because a hex escape would swallow hex digits after it: "\x07cd" is not BEL, c, d.
TEST(KeyDecoder, RunawayStringsAndAnswersAreSkippedUpToTheirEnd) {
    const std::string st = "\x1b\\";
    const std::string long_text(300, 'a');
    // 3 + 150 + 3 = 156 bytes, past the limit of 128 although it is otherwise formed like a device
    // attributes answer.
    const std::string long_answer = "\x1b[?" + std::string(150, '1') + ";2c";
    // Strings come only from the screen's own terminal, which was asked the questions.
    expect_streams(
        {
            {"a DCS longer than 128 bytes", {now("\x1bP" + long_text + st + "x")}, "skipped x"},
            {"a long one in pieces, ST cut in two",
             {now("\x1bP" + long_text), now(long_text + "\x1b"), now("\\x")},
             "skipped x"},
            {"a long one ended by a pause", {now("\x1bP" + long_text), late("xy")}, "skipped x y"},
            {"a long OSC ended by BEL", {now("\x1b]2;" + long_text + "\x07x")}, "skipped x"},
            {"a BEL in a DCS, which it does not end",
             {now("\x1bPab\x07"
                  "cd" +
                  st + "x")},
             "skipped x"},
            {"a line feed in a DCS", {now("\x1bPa\nb" + st + "x")}, "skipped x"},
            {"an Escape inside a runaway is skipped with it",
             {now("\x1bPa\nb\x1bOA" + st + "x")},
             "skipped x"},
            {"CAN ends a runaway", {now("\x1bPa\rb\x18x")}, "skipped x"},
            {"SUB ends a runaway OSC", {now("\x1b]0;a\tb\x1ax")}, "skipped x"},
        },
        false, true);
    // Unlike strings, overlong or broken answers are skipped whether or not questions were asked.
    // The bytes must still have been a possible sequence when the control byte came: in ESC [ ? 5
    // ' = the = may not follow the intermediate byte ', so these are keys already and CAN is
    // simply ^X.
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        expect_streams(
            {
                {"an answer longer than 128 bytes", {now(long_answer + "x")}, "skipped x"},
                {"an answer holding a line feed",
                 {now("\x1b[?62\n;c" + std::string("x"))},
                 "skipped x"},
                {"a head that was no sequence before its control byte came",
                 {now("\x1b[?5'=\x18")},
                 "escape [ ? 5 ' = ^X"},
                {"an answer holding a line feed, cut by a pause",
                 {now("\x1b[?6\n2"), late(";cx")},
                 "skipped ; c x"},
            },
            false, asked);
    }
    // A runaway is read for no answer: the device attributes still to come are taken.
    KeyDecoder decoder{};
    decoder.answers.asked = true;
    // The first sequence looks like device attributes with two control bytes inside. If it counted
    // as the real ones, the answers would be over and the two after it would come out as unbound.
    DecodedStream stream = decode_stream(&decoder,
                                         {now("\x1b[?6\x14\x15"
                                              "c\x1b[?2004;0$y\x1b[?62;c")},
                                         test_binding);
    EXPECT_EQ(head_names(stream), "skipped answer answer");
    EXPECT_FALSE(answers_expected(&decoder.answers));
}

// While answers are awaited a lone ESC or ESC [ waits as an answer's head does; once the
// device attributes have come, a lone Escape waits the Escape delay again.
TEST(KeyDecoder, WhileAnswersAreAwaitedAnEscapeMayBeginOne) {
    // The device attributes end the waiting, so in the last case the ESC after them is a key once
    // the Escape delay has passed, and the late "[A" is plain text instead of the rest of an arrow
    // key.
    const std::string da1 = "\x1b[?62;c";
    const std::vector<StreamCase> cases = {
        {"cut after Escape", {now("\x1b"), late("[?62;c")}, "answer"},
        {"cut after Escape [", {now("\x1b["), late("?62;c")}, "answer"},
        {"cut after Escape, then after Escape [",
         {now("\x1b"), late("["), late("?62;c")},
         "answer"},
        {"cut past the wait for a byte", {now("\x1b"), later("[?62;c")}, "escape [ ? 6 2 ; c"},
        {"Escape typed, then a letter", {now("\x1b"), late("q")}, "escape q"},
        {"Escape typed just before the answers", {now("\x1b"), late(da1)}, "escape answer"},
        {"after the device attributes", {now(da1 + "\x1b"), late("[A")}, "answer escape [ A"},
    };
    for (const StreamCase &c : cases) {
        KeyDecoder decoder{};
        decoder.answers.asked = true;
        // This is what sets these cases apart from AnswersAreTakenWheneverTheyCome, where `asked`
        // alone is set and ESC [ is given up after the Escape delay.
        decoder.answers.awaited = true;
        EXPECT_EQ(head_names(decode_stream(&decoder, c.pieces, test_binding)), c.keys) << c.what;
    }
}

TEST(KeyDecoder, AnswersSetWhatTheDecoderKnows) {
    KeyDecoder decoder{};
    decoder.answers.asked = true;
    // The answers come after a typed key and a wait that has run out, and must still be recorded.
    // In the mode report 1 means set, hence both "knows" and "was on"; the flags report shows the
    // protocol exists even though its flags are 0; the device attributes leave nothing more to
    // expect.
    DecodedStream stream = decode_stream(
        &decoder, {now("a"), later("\x1b[?2004;1$y"), now("\x1b[?0u"), now("\x1b[?62;c")},
        test_binding);
    EXPECT_EQ(head_names(stream), "a answer answer answer");
    EXPECT_TRUE(terminal_knows_paste_mode(&decoder.answers));
    EXPECT_TRUE(paste_mode_was_on(&decoder.answers));
    EXPECT_TRUE(terminal_has_keyboard_protocol(&decoder.answers));
    EXPECT_FALSE(answers_expected(&decoder.answers));
}

// The descriptions where a binding also begins a longer one, which key_defined gives -1 whether
// it is bound or not, decoded through the terminal library's own bindings: the shorter key
// where no longer one follows within the Escape delay.
TEST(KeyDecoder, ABindingThatBeginsALongerOneIsItsKey) {
    // The terminal description is part of the case, because the same bytes are different keys
    // under different descriptions: ESC O is back-tab for att4426 but only a prefix elsewhere.
    struct DescriptionCase {
        const char *term;
        StreamCase stream;
    };
    // For hp2392, ESC u is Page Down and ESC u CR is F6. With CR at once the longer binding is F6;
    // with x, or with CR only after the delay, Page Down is given and the next byte is a key of
    // its own. The vip literal is split before A, since "\x1bA" would be read as one hex escape.
    const DescriptionCase cases[] = {
        {"hp2392", {"Page Down, ESC u, alone", {now("\x1bu")}, "page-down"}},
        {"hp2392", {"F6, ESC u CR, which Page Down begins", {now("\x1bu\r")}, "f6"}},
        {"hp2392", {"Page Down, then a letter", {now("\x1bux")}, "page-down x"}},
        {"hp2392",
         {"Page Down, then Enter past the delay", {now("\x1bu"), late("\r")}, "page-down enter"}},
        {"hp2392", {"Page Up, then Page Down", {now("\x1bv\x1bu")}, "page-up page-down"}},
        {"hp2392", {"F7, which Page Up begins", {now("\x1bv\r")}, "f7"}},
        {"vip",
         {"Shift+Home, ESC H (its Home too: the library keeps kHOM), then a letter",
          {now("\x1bHa")},
          "shift-home a"}},
        {"vip",
         {"Home Down, which Home begins",
          {now("\x1bH\x1b"
               "A")},
          "home-down"}},
        {"p8gl", {"Home, the byte ^A", {now("\x01")}, "home"}},
        {"p8gl", {"F1, which Home begins", {now("\x01@\r")}, "f1"}},
        {"att4426", {"back-tab, ESC O, which the SS3 keys begin", {now("\x1bO")}, "back-tab"}},
        {"att4426", {"F1, ESC O P", {now("\x1bOP")}, "f1"}},
        {"att4418", {"keypad Enter, ESC [", {now("\x1b[")}, "keypad-enter"}},
    };
    for (const DescriptionCase &c : cases) {
        // key_defined looks in the bindings of the current screen, so each case needs a screen
        // opened for its own description.
        ScreenFixture screen = open_screen(24, 80, c.term);
        // ASSERT, since the calls below need a screen; returning here skips close_screen only when
        // none was opened.
        ASSERT_NE(screen.screen, nullptr) << c.term << " is not installed (ncurses-term)";
        // ncurses loads the description's keys when the keypad is first turned on; without this
        // call key_defined would find no bindings.
        keypad(stdscr, TRUE);
        KeyDecoder decoder{};
        EXPECT_EQ(head_names(decode_stream(&decoder, c.stream.pieces, key_defined)), c.stream.keys)
            << c.term << ": " << c.stream.what;
        // Closed before the next case opens its screen; the check above is an EXPECT so that a
        // wrong result still gets here.
        close_screen(&screen);
    }
}

} // namespace
