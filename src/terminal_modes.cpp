// The list of the modes nib has turned on in the terminal, each recorded with the terminal unit
// before it is first sent, the questions sent at start, and what the answers turn on.
// SPDX-License-Identifier: MIT
#include "terminal_modes.h"

#include "terminal.h"

#include <cstring>

namespace {

// A mode the editor turns on while it runs (bracketed paste, kitty's keyboard protocol): what
// turns it on, what turns it off on every way out and for a stop, and what is sent again after
// a continue that followed no stop of nib's own, when the mode is still on in the terminal's
// eyes but whoever ran meanwhile may have reset it (a shell turns bracketed paste off).
struct Mode {
    PrebuiltBytes enter;
    PrebuiltBytes leave;
    PrebuiltBytes again;
    bool kept_on; // the terminal had it on before nib came: left on at every way out
};
constexpr size_t most_modes = 4;
Mode modes[most_modes];
size_t mode_count = 0;
// The modes' sequences joined, as the terminal unit writes them: on in the order they were
// turned on, off in the reverse order, again in the order they went on.
PrebuiltBytes modes_on;
PrebuiltBytes modes_off;
PrebuiltBytes modes_again;
// The paste mode among them; -1 while there is none.
int paste_mode = -1;
bool pastes_marked_as_described = false;
// The terminal was asked what it can do (standard input and output are the same terminal).
bool questions_sent = false;
bool protocol_tried = false;   // the keyboard protocol's push was tried
bool protocol_on = false;      // and it was recorded and sent
bool paste_mode_noted = false; // the paste mode's report was acted on
// When the reading began, the questions already sent, or the last answer came.
int64_t answers_heard_ms = 0;

void append(PrebuiltBytes *to, const PrebuiltBytes *more) {
    append_prebuilt(to, more->bytes, more->length);
}

void set_bytes(PrebuiltBytes *bytes, const char *text) {
    bytes->length = 0;
    append_prebuilt(bytes, text, strlen(text));
}

// The modes' sequences joined again after a change to the modes, and handed to the terminal
// unit.
void join_modes() {
    modes_on.length = modes_off.length = modes_again.length = 0;
    for (size_t i = 0; i < mode_count; i++) {
        append(&modes_on, &modes[i].enter);
        append(&modes_again, &modes[i].again);
    }
    for (size_t i = mode_count; i > 0; i--)
        if (!modes[i - 1].kept_on)
            append(&modes_off, &modes[i - 1].leave);
    terminal_set_modes(&modes_on, &modes_off, &modes_again);
}

// Records a mode turned on while the editor runs, such as one the terminal was found to have
// from its answers, before its `enter` is sent the first time: `enter` is sent again whenever
// the terminal is taken back after a stop of nib's own, `again` after a continue that
// followed no such stop, and `leave` on every way out and for a stop; the modes go off in the
// reverse order they went on. The mode's number, or -1 and nothing recorded when it does not
// fit.
int record_mode(const Mode *mode) {
    size_t room = sizeof modes_on.bytes;
    if (mode_count == most_modes || modes_on.length + mode->enter.length > room ||
        modes_off.length + mode->leave.length > room ||
        modes_again.length + mode->again.length > room)
        return -1;
    modes[mode_count++] = *mode;
    join_modes();
    return static_cast<int>(mode_count - 1);
}

// A mode of fixed sequences, recorded as record_mode does.
int record_fixed_mode(Mode *mode, const char *enter, const char *leave, const char *again) {
    set_bytes(&mode->enter, enter);
    set_bytes(&mode->leave, leave);
    set_bytes(&mode->again, again);
    return record_mode(mode);
}

bool usable_paste_markers(const char *start, const char *end) {
    return strcmp(start, end) != 0 && strlen(start) <= longest_paste_marker &&
           strlen(end) <= longest_paste_marker;
}

// Recorded, then sent. After a continue the entry is still on the stack: its flags are set
// again, not pushed.
bool push_keyboard_protocol() {
    Mode protocol = {};
    if (record_fixed_mode(&protocol, "\033[>1u", "\033[<u", "\033[=1;1u") < 0)
        return false;
    terminal_write(protocol.enter.bytes, protocol.enter.length);
    return true;
}

void keep_paste_mode_on() {
    if (paste_mode < 0)
        return;
    modes[paste_mode].kept_on = true;
    join_modes();
}

} // namespace

void start_terminal_modes() {
    // Bracketed paste only where the description names all of it: the switches and both
    // markers (extended capabilities, which the terminal library reads by these names), with
    // markers the key reader can tell apart and hold.
    pastes_marked_as_described =
        terminal_capability("BE") != nullptr && terminal_capability("BD") != nullptr &&
        terminal_capability("PS") != nullptr && terminal_capability("PE") != nullptr &&
        usable_paste_markers(terminal_capability("PS"), terminal_capability("PE"));
    if (pastes_marked_as_described) {
        Mode paste = {};
        terminal_append_capability(&paste.enter, "BE");
        terminal_append_capability(&paste.leave, "BD");
        terminal_append_capability(&paste.again, "BE");
        paste_mode = record_mode(&paste);
    }
    // The questions go out behind the switch to the editor's screen (the terminal library has
    // written it out by now, with the keypad's mode) and before the first paint, whose clear
    // wipes whatever a terminal shows of a question it does not know; and before any of the
    // modes asked about is switched, so that the answers tell how the terminal was found. Keys
    // from elsewhere would never bring the answers.
    questions_sent = terminal_keys_from_screen();
    if (questions_sent)
        terminal_write(terminal_questions, strlen(terminal_questions));
    // With keys and screen one terminal, pastes are marked with xterm's switch where the
    // description has no switch of its own: a terminal that does not know the mode ignores
    // it, and tmux and screen, which answer no question about it, mark pastes so.
    if (questions_sent && paste_mode < 0) {
        Mode paste = {};
        paste_mode = record_fixed_mode(&paste, "\033[?2004h", "\033[?2004l", "\033[?2004h");
    }
    terminal_write(modes_on.bytes, modes_on.length);
}

bool terminal_marks_pastes_as_described() {
    return pastes_marked_as_described;
}

bool terminal_asked() {
    return questions_sent;
}

bool act_on_answers(const TerminalAnswers *answers) {
    if (!protocol_tried && terminal_has_keyboard_protocol(answers)) {
        protocol_tried = true;
        protocol_on = push_keyboard_protocol();
    }
    note_paste_mode(answers);
    return protocol_on;
}

void note_paste_mode(const TerminalAnswers *answers) {
    if (paste_mode_noted || !answers->paste_mode_reported)
        return;
    paste_mode_noted = true;
    if (paste_mode_was_on(answers))
        keep_paste_mode_on();
}

void answers_heard(int64_t now_ms) {
    answers_heard_ms = now_ms;
}

bool answers_awaited(const TerminalAnswers *answers, int64_t now_ms) {
    return answers_expected(answers) && now_ms - answers_heard_ms < answers_silence_ms;
}
