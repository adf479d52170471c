// Runs the real nib binary in real terminal emulators, kitty and xterm, on a virtual X display
// (Xvfb), presses real keys there (X key events through xdotool, which each terminal encodes
// itself) and reads back the text the terminal shows. Free of any test framework; knows
// nothing of what nib should show.
//
// A run, in short:
//   RtWorld world;                     // one display, one kitty, shared by every session
//   RtOptions options;
//   options.args = {"open", path};
//   RtSession s;
//   if (!rt_open(&s, &world, options)) // fails with s.error saying why
//       ...
//   rt_wait_key_wait(&s);              // nib is blocked waiting for a key
//   rt_keys(&s, {"i", "x", "Left", "Escape", "q"});
//   RtProbe p;
//   rt_wait_probe(&s, &p);             // nib has ended; what the terminal was left in
//   rt_close(&s);                      // always: closes the window, ends what still runs
//   rt_world_stop(&world);             // at the end: kitty and the display
//
// Each session's terminal runs the probe (real_terminal_probe.cpp), which runs nib, then asks
// the terminal about its modes and stays until the window is closed, so the screen after nib
// can be read too. kitty sessions are windows (tabs) of the one kitty, which starts with the
// first of them; each xterm session is an xterm of its own. Key names are X keysym names, as
// xdotool takes them ("Escape", "Left", "ctrl+Home", "KP_Enter"). Every wait has a deadline
// in milliseconds; every process started is ended by rt_close and rt_world_stop, and dies with
// the test process if that ends first.
// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

enum class RtTerminal { kitty, xterm };

// The display, and the kitty that holds every kitty session's window.
struct RtWorld {
    std::string dir; // scratch folder for logs and sockets
    pid_t xvfb = -1;
    std::string display; // ":N"
    pid_t kitty = -1;
    std::string kitty_socket; // "unix:PATH", for remote control
    std::string kitty_window; // the X window of kitty's OS window
    std::string error;        // why a start failed, with the program's own words
    // A start that failed is not tried again: every later session fails at once with `error`.
    bool display_failed = false;
    bool kitty_failed = false;
};

// Starts Xvfb on a free display number, unless it runs. False with w->error on failure.
bool rt_world_start_display(RtWorld *w, int deadline_ms = 10000);
// Starts the shared kitty (and the display), unless it runs.
bool rt_world_start_kitty(RtWorld *w, int deadline_ms = 20000);
// Ends kitty and Xvfb and removes the scratch folder.
void rt_world_stop(RtWorld *w);

struct RtOptions {
    RtTerminal terminal = RtTerminal::kitty;
    std::vector<std::string> args; // the program's arguments
    // "NAME=VALUE" for nib's environment; ESCDELAY, LINES and COLUMNS are always unset.
    std::vector<std::string> env;
    std::string term = "xterm-256color"; // xterm's TERM; kitty sets its own (xterm-kitty)
    // "NAME=VALUE" for xterm's own environment, such as its locale (the shared kitty's is the
    // test's own).
    std::vector<std::string> terminal_env;
    std::string program; // empty: nib
};

struct RtSession {
    RtWorld *world = nullptr;
    RtTerminal terminal = RtTerminal::kitty;
    std::string dir;       // the session's folder: the probe's files, xterm's screen prints
    int kitty_window = -1; // kitty's id of the session's window
    pid_t xterm = -1;
    std::string x_window; // the X window that keys go to
    pid_t nib = -1;       // nib's process id, from the probe
    pid_t clipboard = -1; // the xclip that holds the clipboard for a paste
    int print_watch = -1; // inotify on dir, for xterm's screen prints
    std::string error;    // why the last call failed
};

// Opens a terminal running nib (through the probe) and waits until nib runs. False with
// s->error when the display, the terminal or nib cannot start.
bool rt_open(RtSession *s, RtWorld *w, const RtOptions &options, int deadline_ms = 8000);
// Closes the terminal's window and ends nib if it still runs.
void rt_close(RtSession *s);

// Waits until nib is blocked waiting for a key with no deadline.
bool rt_wait_key_wait(RtSession *s, int deadline_ms = 5000);
// Presses the keys in order (xdotool key), `delay_ms` apart: chords lose their modifiers when
// pressed closer than about 40 ms.
bool rt_keys(RtSession *s, const std::vector<std::string> &keys, int delay_ms = 40);
// Types the text as key presses (xdotool type); ASCII only.
bool rt_type(RtSession *s, const std::string &text, int delay_ms = 20);
// Puts `text` on the clipboard and presses the terminal's paste key (ctrl+shift+v).
bool rt_paste(RtSession *s, const std::string &text, int deadline_ms = 3000);
// Sends a signal to nib.
bool rt_signal(RtSession *s, int signal_number);

struct RtScreen {
    bool ok = false;
    std::vector<std::string> rows;    // UTF-8, trailing blanks trimmed
    std::vector<std::string> reverse; // per row, 'r' for a reverse-video cell (kitty only)
    int cursor_row = -1;              // 0-based; kitty only (-1 from xterm)
    int cursor_col = -1;
    bool cursor_visible = false; // kitty only
};

// The text the terminal shows now. Not ok (with s->error) when it cannot be read.
RtScreen rt_screen(RtSession *s);
// Reads the screen until `predicate` holds or the deadline passes; *last gets the last read.
bool rt_wait_screen(RtSession *s, const std::function<bool(const RtScreen &)> &predicate,
                    RtScreen *last, int deadline_ms = 5000);
// Waits until row `row` reads `text` exactly.
bool rt_wait_row(RtSession *s, int row, const std::string &text, RtScreen *last,
                 int deadline_ms = 5000);
// The screen as text, one line a row, for failure messages.
std::string rt_dump(const RtScreen &screen);

// What the probe found once nib had ended. Numbers are -1 where the terminal gave no answer.
struct RtProbe {
    std::string status;  // "exit N" or "signal N"
    std::string pending; // input waiting when nib had gone, escaped (\e, \xNN)
    int keyboard_flags = -1;
    int alt_keyboard_flags = -1;
    int mode_2004 = -1; // DECRQM values: 1 set, 2 reset
    int mode_1049 = -1;
    int mode_25 = -1;
    int mode_1 = -1;
    std::string answers; // every answer, escaped
};

// Waits until nib has ended and the probe has written what it found.
bool rt_wait_probe(RtSession *s, RtProbe *probe, int deadline_ms = 5000);

// Terminals that only run a program to its end, with no key events and no screen read back
// (the relay, real_terminal_relay.cpp, types keys and asks for the cursor there):
// foot (on a headless sway compositor of its own, as the user nobody when run as root, which
// sway refuses), VTE's xfce4-terminal (on the display) and tmux (a detached session of a
// server of its own).
enum class RtBatchTerminal { foot, vte, tmux };

// Runs `argv` in the terminal, with `env` ("NAME=VALUE", such as a locale) added to the
// environment of the terminal and of the program, and waits until the terminal has ended.
// Under foot as nobody the program can write only where anyone may. False with *error when
// the terminal cannot start or the deadline passes (everything started is ended then too).
bool rt_run_to_end(RtWorld *w, RtBatchTerminal terminal, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, std::string *error,
                   int deadline_ms = 30000);
