// Reading keys: standard input is read in blocks into a queue of bytes, and the queue's head is
// decoded with the terminal library's own key bindings (the terminal's keys and those added
// with define_key), as its wgetch decodes them, without its system call per byte. The screen
// is refreshed once, when the waiting input has been taken up. Knows which keys the current
// mode takes in a run, not what any key does.
// SPDX-License-Identifier: MIT
#include "input.h"

#include "keys.h"
#include "terminal.h"
#include "view.h"

#include <cerrno>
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

// What each byte is when it comes first: its key code, or `starts_binding` when it may begin
// a longer binding. Taken from the library once, so that plain bytes cost a table look-up.
constexpr int starts_binding = -1;
int byte_keys[256];
// Longer than any terminal's key sequence: a head that has grown this long is no binding.
constexpr size_t longest_binding = 64;

// Inside a bracketed paste the queue's bytes are its text until the end marker.
bool in_paste = false;
char paste_end[32];
size_t paste_end_length = 0;

// A byte that is a key of its own. A carriage return is Enter, which the terminal library
// gives as byte 10 (its newline mode).
int lone_byte(unsigned char byte) {
    return byte == '\r' ? '\n' : byte;
}

enum class Fill { some, none, failed };

// Reads what standard input holds into the queue, as much as there is room for, waiting up to
// `timeout_ms` (-1: until some comes). failed, errno saying why, when the read failed, the
// input ended (errno 0) or a resize or continue signal came (EINTR).
Fill fill(int timeout_ms) {
    if (head > 0) {
        memmove(queue, queue + head, tail - head);
        tail -= head;
        head = 0;
    }
    if (tail == sizeof queue)
        return Fill::some;
    for (;;) {
        // Beside standard input, the wake of a resize or continue signal: one that came just
        // before the wait began ends it like one that cuts it short.
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal_wake_fd(), POLLIN, 0}};
        int ready = poll(waits, waits[1].fd >= 0 ? 2 : 1, timeout_ms);
        if (ready < 0)
            return Fill::failed;
        if (ready == 0)
            return Fill::none;
        if (waits[1].revents != 0) {
            terminal_clear_wake();
            errno = EINTR;
            return Fill::failed;
        }
        ssize_t n = read(STDIN_FILENO, queue + tail, sizeof queue - tail);
        if (n > 0) {
            tail += static_cast<size_t>(n);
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

long now_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000;
}

// Waits up to the escape delay for a byte behind a head that may still grow into a binding;
// false when none came.
bool more_within_escape_delay() {
    long deadline = now_ms() + get_escdelay();
    for (;;) {
        long left = deadline - now_ms();
        Fill got = fill(left > 0 ? static_cast<int>(left) : 0);
        if (got == Fill::some)
            return true;
        if (got == Fill::none || errno != EINTR || left <= 0)
            return false; // a signal cuts the wait short only once the delay is over
    }
}

// Takes the key at the queue's head off it: the binding its bytes make, else its first byte
// alone, as the terminal library decodes keys. No binding holds byte 0.
int take_key() {
    int code = byte_keys[queue[head]];
    if (code != starts_binding) {
        head++;
        return code;
    }
    char bytes[longest_binding + 1];
    bytes[0] = static_cast<char>(queue[head]);
    for (size_t length = 1; length < longest_binding; length++) {
        if (head + length == tail && !more_within_escape_delay())
            break;
        bytes[length] = static_cast<char>(queue[head + length]);
        if (bytes[length] == '\0')
            break;
        bytes[length + 1] = '\0';
        int bound = key_defined(bytes);
        if (bound > 0) {
            head += length + 1;
            return bound;
        }
        if (bound == 0)
            break;
    }
    return lone_byte(queue[head++]);
}

// A continue that comes during the repaint wakes the wait that follows, which paints again.
void draw() {
    if (terminal_resumed())
        clearok(curscr, TRUE);
    refresh_screen();
}

// Brings more input into the queue: what is waiting, else the screen is drawn and input waited
// for. KEY_RESIZE when the window's size may have changed first, ERR (errno says why) when the
// wait failed or the input ended, else OK.
int more_input() {
    Fill got = fill(0);
    if (got == Fill::none) {
        draw();
        if (terminal_resized())
            return KEY_RESIZE;
        got = fill(-1);
    }
    if (got == Fill::some)
        return OK;
    return errno == EINTR && terminal_resized() ? KEY_RESIZE : ERR;
}

// Hands the queue's next `n` bytes over as pasted text.
void paste_text(Editor *editor, size_t n) {
    for (size_t i = head; i < head + n; i++)
        queue[i] = static_cast<unsigned char>(lone_byte(queue[i]));
    handle_paste(editor, reinterpret_cast<const char *>(queue + head), static_cast<uint32_t>(n));
    head += n;
}

// Hands the paste's text over as it comes, until its end marker. false when a wait failed; the
// paste goes on at the next call. The marker's first byte (Escape) that starts no marker is
// text like any other.
bool read_paste(Editor *editor) {
    while (in_paste) {
        const unsigned char *start = queue + head;
        size_t available = tail - head;
        const void *escape = memchr(start, paste_end[0], available);
        size_t text = escape != nullptr
                          ? static_cast<size_t>(static_cast<const unsigned char *>(escape) - start)
                          : available;
        if (text > 0) {
            paste_text(editor, text);
            continue;
        }
        size_t compared = available < paste_end_length ? available : paste_end_length;
        if (available > 0 && memcmp(start, paste_end, compared) != 0) {
            paste_text(editor, 1);
            continue;
        }
        if (compared == paste_end_length) {
            head += paste_end_length;
            in_paste = false;
            break;
        }
        int got = more_input(); // the end marker is still to come, or part of it
        if (got == KEY_RESIZE)
            handle_key(editor, KEY_RESIZE);
        else if (got == ERR)
            return false;
    }
    return true;
}

} // namespace

void input_start() {
    if (terminal_marks_pastes()) {
        const char *start = tigetstr("PS");
        const char *end = tigetstr("PE");
        paste_end_length = strlen(end);
        if (strlen(start) > 0 && paste_end_length > 0 && paste_end_length < sizeof paste_end) {
            memcpy(paste_end, end, paste_end_length);
            define_key(start, key_paste_start);
            define_key(end, key_paste_end);
        } else {
            paste_end_length = 0;
        }
    }
    byte_keys[0] = 0;
    for (int byte = 1; byte < 256; byte++) {
        const char alone[2] = {static_cast<char>(byte), '\0'};
        int bound = key_defined(alone);
        byte_keys[byte] = bound > 0   ? bound
                          : bound < 0 ? starts_binding
                                      : lone_byte(static_cast<unsigned char>(byte));
    }
    // The library's check for waiting input while it draws costs a system call and decides
    // nothing: the screen is drawn only once no input waits.
    typeahead(-1);
}

int next_key(Editor *editor) {
    for (;;) {
        if (in_paste && !read_paste(editor))
            return ERR;
        if (terminal_resized()) // before the keys that came after it
            return KEY_RESIZE;
        if (head == tail) {
            int got = more_input();
            if (got != OK)
                return got;
            continue;
        }
        int key = take_key();
        if (key == key_paste_start && paste_end_length > 0) {
            in_paste = true;
            continue;
        }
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
