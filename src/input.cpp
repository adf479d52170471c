// Reading keys from the terminal: bursts and bracketed pastes. Keys are read from a pad of
// their own, which the terminal library never refreshes (it refreshes any other window it
// reads from once that window has changed), so nothing is drawn while more input waits; the
// screen is refreshed once, when the waiting input has been taken up. Knows which keys the
// current mode takes in a run, not what any key does.
// SPDX-License-Identifier: MIT
#include "input.h"

#include "keys.h"
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

namespace {

WINDOW *keys_pad = nullptr;
int held_key = ERR; // read ahead while gathering a run, handled next

// Inside a paste the bytes are read raw, keypad translation off, until the end marker.
bool in_paste = false;
char paste_start[32];
size_t paste_start_length = 0;
char paste_end[32];
size_t paste_end_length = 0;
size_t paste_end_matched = 0; // bytes of the end marker seen so far, held back from the text

// The terminal library reads one byte per system call, which costs a pasted megabyte seconds
// in the kernel. So inside a paste, while the terminal holds more than `bulk_margin` bytes,
// all but that many are read at once. What follows the end marker in such a read is given
// back to the library (ungetch); its queue holds 137 bytes, and some of that must stay free
// for matching key sequences, so it gets at most `give_back_limit`. Leaving the margin unread
// keeps what follows the marker within that unless more than the margin of other input came
// right behind the paste; bytes that still do not fit come first, one key each, from `early`.
constexpr int bulk_margin = 1024;
constexpr size_t give_back_limit = 64;
char bulk[1 << 16];
char early[sizeof bulk];
size_t early_count = 0;
size_t early_next = 0;

// Bytes gathered for one call into the key table: a run of typed keys or a piece of a paste.
char gathered[1 << 16];
uint32_t gathered_count = 0;

// The terminal library learns of a new window size when it draws or when a wait for a key
// fails; keys that are already waiting would otherwise all be handled before it. So the
// resize signal is noted here as well, and the library's own handler still runs.
volatile sig_atomic_t resize_pending = 0;
struct sigaction library_on_resize;

void on_resize(int signal_number, siginfo_t *info, void *context) {
    resize_pending = 1;
    if (library_on_resize.sa_flags & SA_SIGINFO)
        library_on_resize.sa_sigaction(signal_number, info, context);
    else if (library_on_resize.sa_handler != SIG_DFL && library_on_resize.sa_handler != SIG_IGN)
        library_on_resize.sa_handler(signal_number);
}

void catch_resizes() {
    struct sigaction action;
    if (sigaction(SIGWINCH, nullptr, &library_on_resize) != 0)
        return;
    action = library_on_resize;
    action.sa_flags |= SA_SIGINFO;
    action.sa_sigaction = on_resize;
    sigaction(SIGWINCH, &action, nullptr);
}

// A continue that comes during the repaint is painted again at once rather than at the next
// key.
void draw() {
    do {
        if (terminal_resumed())
            clearok(curscr, TRUE);
        wrefresh(stdscr);
    } while (terminal_resume_pending());
}

// A key that is already waiting, or ERR when none is (or the read failed).
int waiting_key() {
    if (resize_pending) {
        resize_pending = 0;
        doupdate(); // the library takes the new size and queues KEY_RESIZE, read next
    }
    if (early_next < early_count) {
        char byte = early[early_next++];
        return byte == '\r' ? '\n' : static_cast<unsigned char>(byte); // as the library does
    }
    wtimeout(keys_pad, 0);
    return wgetch(keys_pad);
}

// The next key: a waiting one, else the screen is drawn and the next key waited for.
int take_key() {
    int key = waiting_key();
    if (key != ERR)
        return key;
    draw();
    errno = 0;
    wtimeout(keys_pad, -1);
    return wgetch(keys_pad);
}

void hand_over_paste(Editor *editor) {
    if (gathered_count > 0)
        handle_paste(editor, gathered, gathered_count);
    gathered_count = 0;
}

void paste_byte(Editor *editor, char byte) {
    if (gathered_count == sizeof gathered)
        hand_over_paste(editor);
    gathered[gathered_count++] = byte;
}

// One byte of a paste. A byte that breaks off a partial end marker makes the held-back part
// text again; the marker's first byte (Escape) occurs nowhere else in it, so the byte itself
// may start a new match. A carriage return becomes byte 10, as the terminal library makes it
// of a typed Enter.
void paste_input(Editor *editor, char byte) {
    if (byte != paste_end[paste_end_matched]) {
        for (size_t i = 0; i < paste_end_matched; i++)
            paste_byte(editor, paste_end[i]);
        paste_end_matched = 0;
    }
    if (byte == paste_end[paste_end_matched]) {
        if (++paste_end_matched == paste_end_length)
            in_paste = false;
        return;
    }
    paste_byte(editor, byte == '\r' ? '\n' : byte);
}

// Input read after a paste's end, handed back so that it is read as keys in order.
void give_back(const char *bytes, size_t n) {
    size_t left = n;
    while (left > 0 && n - left < give_back_limit &&
           ungetch(static_cast<unsigned char>(bytes[left - 1])) == OK)
        left--;
    memcpy(early, bytes, left);
    early_count = left;
    early_next = 0;
}

// Reads what the terminal holds beyond the margin in one go; false when it holds no more.
bool read_bulk(Editor *editor) {
    int available = 0;
    if (early_next < early_count || ioctl(STDIN_FILENO, FIONREAD, &available) != 0 ||
        available <= bulk_margin)
        return false;
    size_t want = static_cast<size_t>(available - bulk_margin);
    ssize_t n = read(STDIN_FILENO, bulk, want < sizeof bulk ? want : sizeof bulk);
    if (n <= 0)
        return false;
    size_t i = 0;
    while (i < static_cast<size_t>(n)) {
        if (in_paste) {
            paste_input(editor, bulk[i++]);
            continue;
        }
        // A second paste right behind the first goes on here; anything else is keys.
        size_t rest = static_cast<size_t>(n) - i;
        if (rest >= paste_start_length && memcmp(bulk + i, paste_start, paste_start_length) == 0) {
            in_paste = true;
            i += paste_start_length;
            continue;
        }
        give_back(bulk + i, rest);
        break;
    }
    return true;
}

// Reads the paste's bytes until its end marker, handing them over as they come. False when
// the read failed; the paste goes on at the next call.
bool read_paste(Editor *editor) {
    while (in_paste) {
        if (read_bulk(editor))
            continue;
        int code = waiting_key();
        if (code == ERR) {
            hand_over_paste(editor); // the screen shows what has come so far
            code = take_key();
            if (code == ERR)
                return false;
        }
        if (code > 255) { // only a resize can interrupt the raw bytes
            hand_over_paste(editor);
            handle_key(editor, code);
            continue;
        }
        paste_input(editor, static_cast<char>(code));
    }
    hand_over_paste(editor);
    keypad(keys_pad, TRUE);
    return true;
}

void start_paste() {
    in_paste = true;
    paste_end_matched = 0;
    keypad(keys_pad, FALSE);
}

} // namespace

void input_start() {
    keys_pad = newpad(1, 1);
    if (keys_pad == nullptr)
        keys_pad = stdscr; // no memory for a pad: the screen then draws after every key
    keypad(keys_pad, TRUE);
    catch_resizes();
    if (!terminal_marks_pastes())
        return;
    const char *start = tigetstr("PS");
    const char *end = tigetstr("PE");
    paste_start_length = strlen(start);
    paste_end_length = strlen(end);
    if (paste_start_length == 0 || paste_start_length >= sizeof paste_start ||
        paste_end_length == 0 || paste_end_length >= sizeof paste_end) {
        paste_end_length = 0;
        return;
    }
    memcpy(paste_start, start, paste_start_length);
    memcpy(paste_end, end, paste_end_length);
    define_key(start, key_paste_start);
    define_key(end, key_paste_end);
}

int next_key(Editor *editor) {
    for (;;) {
        if (in_paste && !read_paste(editor))
            return ERR;
        int key = held_key != ERR ? held_key : take_key();
        held_key = ERR;
        if (key == key_paste_start && paste_end_length > 0) {
            start_paste();
            continue;
        }
        if (!key_joins_run(editor, key))
            return key;
        // Keys that wait behind this one and join it go in together.
        gathered[0] = static_cast<char>(key);
        gathered_count = 1;
        while (gathered_count < sizeof gathered) {
            int next = waiting_key();
            if (next == ERR)
                break;
            if (!key_joins_run(editor, next)) {
                held_key = next;
                break;
            }
            gathered[gathered_count++] = static_cast<char>(next);
        }
        handle_run(editor, gathered, gathered_count);
        gathered_count = 0;
    }
}
