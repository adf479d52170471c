// Reading keys: standard input is read in blocks into a queue of bytes, and the queue's head is
// decoded by the key decoder (the terminal library's key bindings, whole control sequences,
// kitty's keyboard protocol and the terminal's answers), without a system call per byte; what
// the answers turn on is the terminal modes' business (terminal_modes.h). The screen is
// refreshed once, when the waiting input has been taken up. Knows which keys the current mode
// takes in a run, not what any key does.
// SPDX-License-Identifier: MIT
#include "input.h"

#include "key_decoder.h"
#include "keys.h"
#include "render.h"
#include "terminal.h"
#include "terminal_modes.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <poll.h>
#include <term.h>
#include <unistd.h>

namespace {

// Bytes read and not yet taken: queue[head, tail).
unsigned char queue[1 << 16];
size_t head = 0;
size_t tail = 0;
// When the last bytes came in.
int64_t last_input_ms = 0;

// What each byte is when it comes first: its key code, or `starts_binding` when it may begin
// a longer binding. Taken from the library once, so that plain bytes cost a table look-up.
constexpr int starts_binding = -1;
int byte_keys[256];
constexpr unsigned char escape_byte = 0x1b;
// How long the way out waits for the terminal's answers still to come, at most.
constexpr int answers_drain_ms = 100;
// A paste that brings no byte for this long has ended, its end marker lost.
constexpr int paste_silence_ms = 3000;

// Inside a bracketed paste the queue's bytes are its text until the end marker.
bool in_paste = false;
char paste_end[longest_paste_marker + 1];
size_t paste_end_length = 0;
// The markers a paste may start with, each with its end: the description's, and xterm's.
struct PasteMarkers {
    char start[longest_paste_marker + 1];
    char end[longest_paste_marker + 1];
};
PasteMarkers paste_markers[2];
size_t paste_marker_count = 0;

// What the queue's head is, with what the terminal's answers said.
KeyDecoder decoder = {};

enum class Fill { some, none, failed };

int64_t now_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads what standard input holds into the queue, as much as there is room for, waiting up to
// `timeout_ms` (-1: until some comes). failed, errno saying why, when the read failed, the
// input ended (errno 0), the terminal hung up (EIO) or a resize, stop or continue signal came
// (EINTR).
Fill fill(int timeout_ms) {
    if (head > 0) {
        memmove(queue, queue + head, tail - head);
        tail -= head;
        head = 0;
    }
    if (tail == sizeof queue)
        return Fill::some;
    for (;;) {
        // Beside standard input, the terminal, which reports a hang-up even when the keys
        // come from elsewhere, and the wake of a signal: one that came just before the wait
        // began ends it like one that cuts it short. A descriptor of -1 is passed over.
        pollfd waits[3] = {{STDIN_FILENO, POLLIN, 0},
                           {terminal_output_fd(), 0, 0},
                           {terminal_wake_fd(), POLLIN, 0}};
        int ready = poll(waits, 3, timeout_ms);
        if (ready < 0)
            return Fill::failed;
        if (ready == 0)
            return Fill::none;
        if ((waits[1].revents & (POLLHUP | POLLERR)) != 0) {
            errno = EIO;
            return Fill::failed;
        }
        if (waits[2].revents != 0) {
            terminal_clear_wake();
            errno = EINTR;
            return Fill::failed;
        }
        ssize_t n = read(STDIN_FILENO, queue + tail, sizeof queue - tail);
        if (n > 0) {
            tail += static_cast<size_t>(n);
            last_input_ms = now_ms();
            return Fill::some;
        }
        if (n == 0)
            errno = 0;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return Fill::failed;
        // Standard input was left non-blocking by whoever started the editor, and another
        // reader took what poll saw.
        if (timeout_ms >= 0)
            return Fill::none;
    }
}

// Waits until `deadline` for more bytes; false when none came.
bool more_before(int64_t deadline) {
    for (;;) {
        int64_t left = deadline - now_ms();
        Fill got = fill(left > 0 ? static_cast<int>(left) : 0);
        if (got == Fill::some)
            return true;
        if (got == Fill::none || errno != EINTR || left <= 0)
            return false; // a signal cuts the wait short only once the delay is over
    }
}

// The waits for the rest of the head of the queue: `final` once one ran out, and the deadline
// of an answer's head, set at its first wait (-1 until then).
struct HeadWait {
    bool final;
    int64_t answer_deadline;
};

constexpr HeadWait fresh_wait = {false, -1};

// Waits for a byte behind a head that may still grow: the Escape delay for a key's sequence,
// and for an answer's head (`answer_may_follow`) a while for each byte and one deadline for
// the whole head. A signal cuts a wait short only once it is over. Sets `final` when none
// came.
void wait_for_more(bool answer_may_follow, HeadWait *wait) {
    int64_t now = now_ms();
    if (!answer_may_follow) {
        wait->final = !more_before(now + get_escdelay());
        return;
    }
    if (wait->answer_deadline < 0)
        wait->answer_deadline = now + answer_wait_ms;
    int64_t next_byte = now + answer_gap_ms;
    wait->final =
        !more_before(next_byte < wait->answer_deadline ? next_byte : wait->answer_deadline);
}

// Tells the decoder, as a head begins, whether an answer may be on its way: expected, and
// one heard of (or the questions sent) a short while ago. A head that began so keeps it.
void note_answers_awaited() {
    decoder.answers.awaited = answers_awaited(&decoder.answers, now_ms());
}

// Takes the key at the queue's head off it into *code, as the key decoder reads it, waiting
// for the rest of a sequence where it says so; false when it was an answer of the terminal's,
// or skipped bytes, which are no key.
bool take_key(int *code) {
    *code = byte_keys[queue[head]];
    if (*code != starts_binding && !key_decoder_skipping(&decoder)) {
        head++;
        return true;
    }
    HeadWait wait = fresh_wait;
    note_answers_awaited();
    for (;;) {
        KeyHead got = decode_key_head(&decoder, queue + head, tail - head, wait.final, key_defined);
        if (got.kind == HeadKind::wait) {
            wait_for_more(got.answer_may_follow, &wait);
            continue;
        }
        head += got.length;
        *code = got.code;
        if (got.kind == HeadKind::answer)
            answers_heard(now_ms());
        return got.kind == HeadKind::key;
    }
}

// The last frame went out only in part (the terminal took no more: another process that shares
// its file left it non-blocking), so that the library's next update paints the whole screen.
bool frame_cut_short() {
    return is_cleared(curscr);
}

// The milliseconds left until `deadline`, none once it has passed; -1 for no deadline (-1).
int time_left(int64_t deadline) {
    if (deadline < 0)
        return -1;
    int64_t left = deadline - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the terminal can take bytes again, up to `timeout_ms` (-1: for as long as it
// takes); false when input, a signal's wake, a hang-up or the timeout comes first.
bool writable_before_input(int timeout_ms) {
    pollfd waits[3] = {{terminal_output_fd(), POLLOUT, 0},
                       {STDIN_FILENO, POLLIN, 0},
                       {terminal_wake_fd(), POLLIN, 0}};
    return poll(waits, 3, timeout_ms) > 0 && waits[0].revents == POLLOUT && waits[1].revents == 0 &&
           waits[2].revents == 0;
}

enum class More { input, resized, failed, silent };

// Brings more input into the queue: what is waiting, else the editor is drawn and input waited
// for, up to `timeout_ms` (-1: until some comes). A stop or continue asked for is carried out
// first, and a resize is laid out before the drawing; a frame cut short is drawn again, whole,
// as soon as the terminal takes bytes. resized when the window's size may have changed first,
// failed (errno says why) when the wait failed or the input ended, silent when none came in
// time. A signal that comes during the drawing wakes the wait that follows.
More more_input(Editor *editor, int timeout_ms = -1) {
    int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    Fill got = fill(0);
    while (got == Fill::none) {
        carry_out_stop_and_continue();
        if (terminal_resized())
            return More::resized;
        refresh_screen(editor);
        if (!(frame_cut_short() && writable_before_input(time_left(deadline)))) {
            got = fill(time_left(deadline));
            break;
        }
        terminal_writes_wait();
        got = fill(0); // then painted again, whole
    }
    if (got == Fill::some)
        return More::input;
    if (got == Fill::none)
        return More::silent;
    return errno == EINTR && terminal_resized() ? More::resized : More::failed;
}

// Hands the queue's next `n` bytes over as pasted text.
void paste_text(Editor *editor, size_t n) {
    for (size_t i = head; i < head + n; i++)
        queue[i] = static_cast<unsigned char>(lone_byte_key(queue[i]));
    handle_paste(editor, reinterpret_cast<const char *>(queue + head), static_cast<uint32_t>(n));
    head += n;
}

// Hands the paste's text over as it comes, until its end marker, or until no byte has come for
// paste_silence_ms (the part of a marker then waiting is dropped with it). false when a wait
// failed; the paste goes on at the next call. The marker's first byte (Escape) that starts no
// marker is text like any other; while the terminal's answers are still expected, an answer
// among the text is taken out of it.
bool read_paste(Editor *editor) {
    TerminalAnswers *answers = &decoder.answers;
    HeadWait wait = fresh_wait; // for an answer at the head
    while (in_paste) {
        const unsigned char *start = queue + head;
        size_t available = tail - head;
        const void *escape = memchr(start, paste_end[0], available);
        size_t text = escape != nullptr
                          ? static_cast<size_t>(static_cast<const unsigned char *>(escape) - start)
                          : available;
        if (text > 0) {
            paste_text(editor, text);
            wait = fresh_wait;
            continue;
        }
        if (available > 0 && start[0] == escape_byte && answers_expected(answers)) {
            if (wait.answer_deadline < 0 && !wait.final)
                note_answers_awaited();
            AnswerHead answer = take_answer_head(answers, start, available, wait.final);
            if (answer.scan == AnswerScan::answer) {
                head += answer.length;
                answers_heard(now_ms());
                wait = fresh_wait;
                continue;
            }
            if (answer.scan == AnswerScan::wait) {
                wait_for_more(true, &wait);
                continue;
            }
        }
        size_t compared = available < paste_end_length ? available : paste_end_length;
        if (available > 0 && memcmp(start, paste_end, compared) != 0) {
            paste_text(editor, 1);
            wait = fresh_wait;
            continue;
        }
        int64_t left = last_input_ms + paste_silence_ms - now_ms();
        // Handling the last block may itself have taken that long: the silence counts only
        // once nothing waits.
        if (compared < paste_end_length && left <= 0 && more_before(now_ms()))
            continue;
        if (compared == paste_end_length || left <= 0) {
            head += compared;
            in_paste = false;
            break;
        }
        // the end marker is still to come, or part of it
        More got = more_input(editor, static_cast<int>(left));
        if (got == More::resized)
            handle_key(editor, KEY_RESIZE);
        else if (got == More::failed)
            return false;
    }
    return true;
}

// Pastes may come between these markers too (the terminal's modes have checked that they fit,
// with usable_paste_markers). Markers past the room for them are not used.
void use_paste_markers(const char *start, const char *end) {
    if (paste_marker_count == sizeof paste_markers / sizeof paste_markers[0])
        return;
    PasteMarkers *markers = &paste_markers[paste_marker_count++];
    snprintf(markers->start, sizeof markers->start, "%s", start);
    snprintf(markers->end, sizeof markers->end, "%s", end);
    define_key(start, key_paste_start);
    define_key(end, key_paste_end);
}

// A paste begins with the `n` bytes of its start marker: it ends with the end of the first
// markers that start so (the description's before xterm's). False when none are in use.
bool begin_paste(const unsigned char *start, size_t n) {
    if (paste_marker_count == 0)
        return false;
    const PasteMarkers *markers = &paste_markers[0];
    for (size_t i = paste_marker_count; i-- > 0;)
        if (strlen(paste_markers[i].start) == n && memcmp(paste_markers[i].start, start, n) == 0)
            markers = &paste_markers[i];
    paste_end_length = strlen(markers->end);
    memcpy(paste_end, markers->end, paste_end_length);
    in_paste = true;
    return true;
}

} // namespace

void input_start() {
    if (terminal_marks_pastes_as_described())
        use_paste_markers(tigetstr("PS"), tigetstr("PE"));
    // Keys and screen one terminal: xterm's marks are a paste's whatever the description says
    // (tmux marks pastes so for any pane that asks).
    if (terminal_asked())
        use_paste_markers("\033[200~", "\033[201~");
    decoder.answers.asked = terminal_asked();
    answers_heard(now_ms());
    byte_keys[0] = 0;
    for (int byte = 1; byte < 256; byte++) {
        const char alone[2] = {static_cast<char>(byte), '\0'};
        int bound = key_defined(alone);
        byte_keys[byte] = bound > 0   ? bound
                          : bound < 0 ? starts_binding
                                      : lone_byte_key(static_cast<unsigned char>(byte));
    }
    // Every Escape goes to the decoder: it may begin a control sequence or an answer, which
    // are one key, or none, whatever the description binds.
    byte_keys[escape_byte] = starts_binding;
    // The library's check for waiting input while it draws costs a system call and decides
    // nothing: the screen is drawn only once no input waits.
    typeahead(-1);
}

int next_key(Editor *editor) {
    for (;;) {
        if (in_paste && !read_paste(editor))
            return ERR;
        // What the answers say is acted on, also when they came inside a paste.
        decoder.keyboard_protocol = act_on_answers(&decoder.answers);
        carry_out_stop_and_continue(); // before the keys that came after the signal
        if (terminal_resized())
            return KEY_RESIZE;
        if (head == tail && key_decoder_skipping(&decoder)) {
            // A runaway string ends at a pause past the Escape delay, if not before.
            if (!more_before(now_ms() + get_escdelay()))
                key_decoder_paused(&decoder);
            continue;
        }
        if (head == tail) {
            More got = more_input(editor);
            if (got == More::resized)
                return KEY_RESIZE;
            if (got != More::input)
                return ERR;
            continue;
        }
        int key = 0;
        size_t key_start = head;
        if (!take_key(&key))
            continue; // an answer, acted on at the loop's top, or skipped bytes
        if (key == key_paste_start && begin_paste(queue + key_start, head - key_start))
            continue;
        if (!key_joins_run(editor, key))
            return key;
        // The bytes behind it that are keys of their own and join it go in together, from the
        // queue: the key's own byte is the last one taken.
        size_t start = head - 1;
        queue[start] = static_cast<unsigned char>(key);
        while (head < tail) {
            int next = byte_keys[queue[head]];
            if (next == starts_binding || !key_joins_run(editor, next))
                break;
            queue[head++] = static_cast<unsigned char>(next);
        }
        handle_run(editor, reinterpret_cast<const char *>(queue + start),
                   static_cast<uint32_t>(head - start));
    }
}

void input_finish() {
    TerminalAnswers *answers = &decoder.answers;
    answers->asked = terminal_asked(); // also when the way out comes before the reading starts
    int64_t deadline = now_ms() + answers_drain_ms;
    for (;;) {
        head = tail - terminal_answers_skim(answers, queue + head, tail - head);
        int64_t left = deadline - now_ms();
        if (!answers_expected(answers) || left <= 0)
            break;
        // A signal's wake goes on waiting: a signal that ends the editor does not come back.
        if (fill(static_cast<int>(left)) != Fill::some && errno != EINTR)
            break;
    }
    note_paste_mode(answers); // a late report still says what to leave the mode in
}
