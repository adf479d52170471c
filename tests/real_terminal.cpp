// The real-terminal harness: Xvfb, kitty and xterm as child processes, kitty's remote control
// spoken over its socket, xterm's screen through its print-immediate action, keys and the
// clipboard through xdotool and xclip, and the probe's report read back.
// SPDX-License-Identifier: MIT
#include "real_terminal.h"

#include "pty_harness.h"
#include "read_until.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef NIB_BINARY
#error "NIB_BINARY and NIB_REAL_TERMINAL_PROBE come from the build"
#endif

// Runs a program inside real terminal emulators on an X display of its own and drives it as a user
// would. An RtWorld holds what sessions share: Xvfb, one kitty and a scratch folder. An RtSession
// is one program, in a tab of that kitty or in an xterm of its own; rt_open starts what the world
// still lacks and runs the program through the probe, whose files in the session's folder give the
// pid and later the report. Keys go in through xdotool, and rt_screen reads the screen back over
// kitty's socket or from a file xterm prints. Waits poll until a deadline, and failures leave
// their reason in an `error` string. rt_run_to_end stands apart: it needs no session and waits
// only for a terminal to finish.
extern char **environ;

namespace {

// Shared by the xterm resource that names the print file, the clean-up of old prints and the
// filter on folder events. No other file the harness reads or writes in a session's folder (pid,
// probe, terminal.log, resources) may begin with it, or it would be taken for a screen.
const char *const screen_print_prefix = "screen";

void sleep_ms(int ms) {
    usleep(static_cast<useconds_t>(ms) * 1000);
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file. The
// loops that wait for the pid and probe files rely on this: they poll until the text is not empty.
std::string read_text_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last lines of a log, for a failure message.
std::string log_tail(const std::string &path) {
    std::string text = read_text_file(path);
    // Cuts by bytes, not at a line start: of a 2000-byte log the first 500 bytes go, and "..."
    // marks the cut.
    if (text.size() > 1500)
        text = "..." + text.substr(text.size() - 1500);
    return text.empty() ? "(nothing in " + path + ")" : text;
}

// The environment of the programs started here: the test's own, less what would make a
// terminal or nib behave otherwise than on a plain machine, plus `changes` ("NAME=VALUE").
std::vector<std::string> child_environment(const std::vector<std::string> &changes) {
    // These names go only from the inherited environment. `changes` is appended unfiltered, so a
    // caller can still set one of them, as the X programs do with DISPLAY and foot with
    // WAYLAND_DISPLAY.
    static const char *const dropped[] = {"WAYLAND_DISPLAY",  "KITTY_WINDOW_ID",
                                          "KITTY_PID",        "KITTY_LISTEN_ON",
                                          "KITTY_PUBLIC_KEY", "TMUX",
                                          "ESCDELAY",         "LINES",
                                          "COLUMNS",          "XENVIRONMENT",
                                          "XAPPLRESDIR",      "DISPLAY"};
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; entry++) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool drop = false;
        for (const char *d : dropped)
            drop = drop || name == d;
        // An inherited entry also goes when `changes` sets the same name. Otherwise the child
        // would get the name twice, and which of the two it sees would depend on how it looks the
        // name up.
        for (const std::string &change : changes)
            drop = drop || change.substr(0, change.find('=')) == name;
        if (!drop)
            env.push_back(text);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

// What spawn needs to start one program. The descriptors stay the caller's: spawn duplicates them
// in the child and closes none in the parent, so whoever opened them closes them after the call.
struct Spawn {
    std::vector<std::string> argv;
    std::vector<std::string> env; // the whole environment
    int in = -1;                  // standard input; -1: /dev/null
    int out = -1;                 // standard output and error; -1: /dev/null
    int fd3 = -1;                 // passed on as descriptor 3
};

// Starts a program that dies with the test process (PR_SET_PDEATHSIG), in a process group of
// its own so that nothing meant for the test's group reaches it.
pid_t spawn(const Spawn &what) {
    // Both pointer arrays are built before the fork, so the child has no memory to allocate
    // between fork and exec. They point into the strings of `what`, which stay alive throughout
    // the call.
    std::vector<char *> argv;
    for (const std::string &arg : what.argv)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : what.env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    // Taken before the fork so that the child can tell whether its parent is still the process
    // that started it.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If the parent went between fork
    // and prctl, the child already has another parent and no signal will come, so it leaves by
    // itself.
    if (getppid() != parent)
        _exit(127);
    // The new group's id equals the child's pid. This is what lets run_in_foot and rt_run_to_end
    // use kill(-pid) to reach the terminal together with the descendants that stayed in its group.
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(what.in >= 0 ? what.in : null, STDIN_FILENO);
    dup2(what.out >= 0 ? what.out : null, STDOUT_FILENO);
    dup2(what.out >= 0 ? what.out : null, STDERR_FILENO);
    if (what.fd3 >= 0)
        dup2(what.fd3, 3);
    // Closes what the test process has open, marked close-on-exec or not, so that no child keeps
    // the write end of another's pipe and delays its end of input. Descriptor 3 survives only when
    // fd3 was asked for.
    for (int fd = what.fd3 >= 0 ? 4 : 3; fd < 1024; fd++)
        close(fd);
    // An ignored signal stays ignored across exec, unlike one with a handler. Were SIGPIPE ignored
    // in the test process, the programs started here would inherit that and not end on a broken
    // pipe.
    signal(SIGPIPE, SIG_DFL);
    execvpe(argv[0], argv.data(), envp.data());
    // Standard error is already the caller's log or pipe here, so a program that is not installed
    // shows up by name in log_tail or in run_program's output.
    dprintf(STDERR_FILENO, "cannot run %s: %s\n", argv[0], strerror(errno));
    // _exit, not exit: the child is a copy of the test process and must not run its exit handlers
    // or write out its buffered output a second time.
    _exit(127);
}

// Ends a child: SIGTERM, then SIGKILL if it has not gone within `grace_ms`.
void end_child(pid_t *pid, int grace_ms = 1000) {
    // A pid of 0 or below would make kill address a whole group of processes or all that can be
    // reached. It also makes a second call harmless, as the first leaves -1 behind.
    if (*pid <= 0)
        return;
    kill(*pid, SIGTERM);
    long long deadline = pty_now_ms() + grace_ms;
    // waitpid gives 0 only while the child lives. Its pid means the child has just been reaped,
    // and -1 that there is nothing to wait for; both end the loop.
    while (waitpid(*pid, nullptr, WNOHANG) == 0) {
        if (pty_now_ms() > deadline) {
            kill(*pid, SIGKILL);
            // Blocks, but briefly: SIGKILL cannot be caught or ignored. The wait is needed so that
            // no zombie stays behind.
            waitpid(*pid, nullptr, 0);
            break;
        }
        sleep_ms(5);
    }
    *pid = -1;
}

// Asking has a side effect: a child found to have ended is reaped by this very call, and its
// number may then be given to another process. rt_world_start_kitty therefore sets its pid to -1
// after a false answer.
bool child_running(pid_t pid) {
    return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
}

// Runs a program to its end; *output gets its standard output and error. False (with *output
// saying why) when it fails or the deadline passes.
bool run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 std::string *output, int deadline_ms) {
    int out[2];
    // Close-on-exec keeps both ends out of programs started elsewhere; the copies that spawn makes
    // with dup2 do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    Spawn what;
    what.argv = argv;
    what.env = child_environment(env);
    what.out = out[1];
    pid_t pid = spawn(what);
    // Without this the parent would itself hold a write end, and read_until would not see the end
    // of input when the program closes its output.
    close(out[1]);
    long long started = pty_now_ms();
    output->clear();
    bool ended = read_until(out[0], output, deadline_ms);
    // With no stop condition read_until returns false at the end of input as well as at the
    // deadline, so the clock tells the two apart. With a limit of 3000 ms, a return after 40 ms
    // means the output ended and one after 3000 ms that time ran out.
    bool timed_out = !ended && pty_now_ms() >= started + deadline_ms;
    close(out[0]);
    if (timed_out)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timed_out) {
        *output = argv[0] + " did not finish within " + std::to_string(deadline_ms) + " ms";
        return false;
    }
    // The message shows the raw wait status, not the exit code: a program that exits with 1
    // appears as status 256, since the code sits in the second byte. What the program printed
    // follows it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *output = argv[0] + " failed (status " + std::to_string(status) + "): " + *output;
        return false;
    }
    return true;
}

// Runs an X client such as xdotool or xclip on the world's display, which must be up already, as
// w->display is only filled in by rt_world_start_display.
bool run_x_program(RtWorld *w, const std::vector<std::string> &argv, std::string *output,
                   int deadline_ms = 3000) {
    return run_program(argv, {"DISPLAY=" + w->display}, output, deadline_ms);
}

// --- JSON, as much as kitty's remote control needs -------------------------------------------

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string json_list(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); i++)
        out += (i > 0 ? ", " : "") + json_string(items[i]);
    return out + "]";
}

// Decodes the JSON string that starts at text[at] (its opening quote).
bool json_decode_string(const std::string &text, size_t at, std::string *out) {
    // Returning false here for a value that is no string is what lets kitty_command fall back to
    // the raw text of numbers and other values.
    if (at >= text.size() || text[at] != '"')
        return false;
    out->clear();
    for (size_t i = at + 1; i < text.size(); i++) {
        char c = text[i];
        if (c == '"')
            return true;
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case 'n':
            *out += '\n';
            break;
        case 't':
            *out += '\t';
            break;
        case 'r':
            *out += '\r';
            break;
        case 'b':
            *out += '\b';
            break;
        case 'f':
            *out += '\f';
            break;
        case 'u': {
            // `i` is on the 'u', and the four digits are at i + 1 to i + 4, so the last must still
            // be inside the text.
            if (i + 4 >= text.size())
                return false;
            uint32_t code = static_cast<uint32_t>(std::stoul(text.substr(i + 1, 4), nullptr, 16));
            i += 4;
            if (code >= 0xD800 && code < 0xDC00 && i + 6 < text.size() && text[i + 1] == '\\' &&
                text[i + 2] == 'u') {
                uint32_t low =
                    static_cast<uint32_t>(std::stoul(text.substr(i + 3, 4), nullptr, 16));
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            *out += pty_utf8(code);
            break;
        }
        // The quote, backslash and slash stand for themselves after a backslash, and so does any
        // character not listed above.
        default:
            *out += text[i];
        }
    }
    // The text ended before the closing quote, as with an answer cut off by the deadline; *out
    // then holds only a part.
    return false;
}

// The value of a top-level "name": in a response, as raw text from its first character.
size_t json_value_at(const std::string &text, const std::string &name) {
    size_t at = text.find("\"" + name + "\":");
    if (at == std::string::npos)
        return at;
    // The 3 counts the two quotes and the colon. In {"ok": true} the name is found at 1, so the
    // value is looked for from 1 + 2 + 3 = 6, and skipping the space gives 7, the 't'.
    at += name.size() + 3;
    while (at < text.size() && text[at] == ' ')
        at++;
    return at;
}

// --- kitty's remote control ----------------------------------------------------------------

// Sends one command to the shared kitty and returns its answer's data (a string, or the raw
// value otherwise). False with *error on any failure, kitty's own message included.
bool kitty_command(RtWorld *w, const std::string &command, const std::string &payload,
                   std::string *data, std::string *error, int deadline_ms = 3000) {
    // The prefix is there once rt_world_start_kitty has set the address; its five characters are
    // cut off below to leave the path of the socket.
    if (w->kitty_socket.rfind("unix:", 0) != 0) {
        *error = "kitty is not running";
        return false;
    }
    std::string path = w->kitty_socket.substr(5);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        *error = "cannot reach kitty's remote control at " + path + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    // The command is a JSON object wrapped in a device control string, from ESC P to ESC \.
    // `payload` goes in as it is, so callers must pass finished JSON and quote their strings with
    // json_string.
    std::string message =
        "\x1bP@kitty-cmd{\"cmd\": " + json_string(command) +
        ", \"version\": [0, 26, 5], \"no_response\": false, \"payload\": " + payload + "}\x1b\\";
    // MSG_NOSIGNAL turns a connection closed by kitty into an error return; otherwise SIGPIPE
    // could end the whole test process. A send that takes only a part counts as a failure and
    // leaves the answer empty.
    bool sent = send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(message.size());
    // Tells kitty that no more will come, while the reading side stays open for the answer.
    shutdown(fd, SHUT_WR);
    std::string answer;
    // No stop condition: this reads until kitty closes the connection or the deadline passes. The
    // result is not looked at, as the presence of "ok" in the answer decides.
    if (sent)
        read_until(fd, &answer, deadline_ms);
    close(fd);
    size_t ok = json_value_at(answer, "ok");
    if (ok == std::string::npos || answer.compare(ok, 4, "true") != 0) {
        size_t why = json_value_at(answer, "error");
        std::string said;
        if (why == std::string::npos || !json_decode_string(answer, why, &said))
            said = answer.empty() ? "no answer" : answer;
        *error = "kitty @ " + command + ": " + said;
        return false;
    }
    // "data" may be absent, and *data is then empty while the command still counts as done. A
    // string is decoded; another value is copied up to the next comma or brace, so "data": 7}
    // gives "7".
    size_t value = json_value_at(answer, "data");
    data->clear();
    if (value != std::string::npos && !json_decode_string(answer, value, data)) {
        size_t end = answer.find_first_of(",}", value);
        *data = answer.substr(value, end == std::string::npos ? end : end - value);
    }
    return true;
}

// The text kitty gives with its formatting codes and the cursor (its position and visibility
// as CSI sequences at the end), as rows of text and of reverse-video marks. Of SGR, only
// reverse (7, 27, 0) is followed; other sequences are dropped.
void parse_kitty_text(const std::string &text, RtScreen *screen) {
    // `row` collects bytes while `reverse` collects one mark per character, so for text outside
    // ASCII the two differ in length. in_reverse is kept outside end_row because an attribute set
    // on one row goes on into the next.
    std::string row, reverse;
    bool in_reverse = false;
    auto end_row = [&]() {
        // A blank is one byte and one mark, so dropping both together keeps the marks in step with
        // the text. Afterwards the unmarked tail goes too: "ab cd  " with the first two reversed
        // ends as "ab cd" and "rr", and a row with nothing reversed has empty marks.
        while (!row.empty() && row.back() == ' ') {
            row.pop_back();
            if (reverse.size() > 0)
                reverse.pop_back();
        }
        while (!reverse.empty() && reverse.back() == ' ')
            reverse.pop_back();
        screen->rows.push_back(row);
        screen->reverse.push_back(reverse);
        row.clear();
        reverse.clear();
    };
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            end_row();
        } else if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            // A CSI sequence ends at its first byte from '@' to '~'; what stands before it are the
            // parameters. If the text stops before such a byte, the rest is dropped and the row so
            // far is still stored.
            size_t end = text.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqr"
                                            "stuvwxyz{|}~",
                                            i + 2);
            if (end == std::string::npos)
                break;
            std::string params = text.substr(i + 2, end - i - 2);
            if (text[end] == 'H') {
                // The terminal counts from 1 and RtScreen from 0: "5;12" becomes row 4, column 11.
                // With no semicolon the column is the first, 0.
                screen->cursor_row = atoi(params.c_str()) - 1;
                size_t semicolon = params.find(';');
                screen->cursor_col =
                    semicolon == std::string::npos ? 0 : atoi(params.c_str() + semicolon + 1) - 1;
            } else if (params == "?25" && (text[end] == 'h' || text[end] == 'l')) {
                screen->cursor_visible = text[end] == 'h';
            } else if (text[end] == 'm') {
                std::vector<int> values;
                std::stringstream fields(params);
                std::string field;
                // An empty field counts as 0, and so does a sequence with no parameters at all:
                // both forms mean a reset in SGR.
                while (std::getline(fields, field, ';'))
                    values.push_back(field.empty() ? 0 : atoi(field.c_str()));
                if (values.empty())
                    values.push_back(0);
                for (size_t k = 0; k < values.size(); k++) {
                    if (values[k] == 0)
                        in_reverse = false;
                    else if (values[k] == 7)
                        in_reverse = true;
                    else if (values[k] == 27)
                        in_reverse = false;
                    else if (values[k] == 38 || values[k] == 48 || values[k] == 58)
                        k += k + 1 < values.size() && values[k + 1] == 5 ? 2 : 4;
                }
            }
            i = end;
        } else if (c == 0x1b && i + 1 < text.size() && text[i + 1] == ']') {
            size_t end = text.find_first_of("\x07\x1b", i + 2);
            if (end == std::string::npos)
                break;
            // An OSC sequence ends with BEL or with ESC \; the second form has one more byte to
            // step over.
            i = text[end] == 0x1b ? end + 1 : end;
        } else {
            row += static_cast<char>(c);
            // Bytes of the form 10xxxxxx continue a UTF-8 character and get no mark: "é" adds two
            // bytes to the row but one mark.
            if ((c & 0xC0) != 0x80)
                reverse += in_reverse ? 'r' : ' ';
        }
    }
    end_row(); // the last row has no line end
}

// --- xterm's screen -------------------------------------------------------------------------

void remove_screen_prints(const std::string &dir) {
    // Errors are collected and dropped, since a print or folder that is already gone is no reason
    // for a test to fail.
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ignored))
        if (entry.path().filename().string().rfind(screen_print_prefix, 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
}

// Presses the key bound to print-immediate and waits until xterm has closed the file it
// writes the screen to (its name ends in the time, to the second).
bool read_xterm_screen(RtSession *s, RtScreen *screen, int deadline_ms = 3000) {
    char events[4096];
    // Empties the queue before the key is pressed, so that an event from an earlier print is not
    // taken for this one. The descriptor is non-blocking, so the loop ends once nothing is left.
    while (read(s->print_watch, events, sizeof events) > 0) {
    }
    remove_screen_prints(s->dir);
    std::string output;
    if (!run_x_program(s->world,
                       {"xdotool", "windowfocus", "--sync", s->x_window, "key", "ctrl+F12"},
                       &output)) {
        s->error = "cannot press xterm's print key: " + output;
        return false;
    }
    long long deadline = pty_now_ms() + deadline_ms;
    while (pty_now_ms() < deadline) {
        pollfd p{s->print_watch, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        ssize_t n = read(s->print_watch, events, sizeof events);
        for (ssize_t at = 0; n > 0 && at < n;) {
            const inotify_event *event = reinterpret_cast<const inotify_event *>(events + at);
            // Each record is a header followed by a name of event->len bytes, padding included.
            // The step to the next record comes before the filter, so that `continue` cannot stay
            // on the same one.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // The watch covers the whole session folder, so files such as pid, probe and
            // terminal.log raise events too.
            if (event->len == 0 ||
                strncmp(event->name, screen_print_prefix, strlen(screen_print_prefix)) != 0)
                continue;
            std::string text = read_text_file(s->dir + "/" + event->name);
            std::stringstream lines(text);
            std::string line;
            while (std::getline(lines, line)) {
                // Trailing blanks go, as in parse_kitty_text, so that one expected row fits both
                // terminals. The print carries no marks or cursor: the reverse rows stay empty and
                // the cursor fields are left alone.
                while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
                    line.pop_back();
                // The print has U+FFFF on a wide character's second cell; kitty's text has
                // nothing there.
                for (size_t at; (at = line.find("\xef\xbf\xbf")) != std::string::npos;)
                    line.erase(at, 3);
                screen->rows.push_back(line);
                screen->reverse.emplace_back();
            }
            return true;
        }
    }
    s->error = "xterm wrote no screen print within " + std::to_string(deadline_ms) + " ms";
    return false;
}

// --- starting things ------------------------------------------------------------------------

bool make_scratch(std::string *dir, const std::string &pattern) {
    std::string name = pattern;
    // mkdtemp replaces the X's at the end of the pattern in place, hence the copy. On failure *dir
    // is untouched and errno is left for the caller's message.
    if (mkdtemp(name.data()) == nullptr)
        return false;
    *dir = name;
    return true;
}

// The X window of a process, once it has one.
bool find_window(RtWorld *w, pid_t pid, std::string *window, std::string *error, int deadline_ms) {
    long long deadline = pty_now_ms() + deadline_ms;
    std::string output;
    while (pty_now_ms() < deadline) {
        // A program has no window for its first moments, so a failed or empty search is tried
        // again. If there are several windows the first is taken, and after the deadline the last
        // output goes into the message.
        if (run_x_program(w, {"xdotool", "search", "--pid", std::to_string(pid)}, &output) &&
            !output.empty()) {
            *window = output.substr(0, output.find('\n'));
            return true;
        }
        sleep_ms(20);
    }
    *error = "no X window for process " + std::to_string(pid) + ": " + output;
    return false;
}

} // namespace

// Brings up the display once per world and returns at once while Xvfb lives. Other programs here
// read w->display and w->dir, so this has to succeed before them.
bool rt_world_start_display(RtWorld *w, int deadline_ms) {
    if (child_running(w->xvfb))
        return true;
    if (w->display_failed)
        return false;
    // Set first and cleared only at the end, so that every early return below counts as a failure.
    // Later sessions then fail at once with the reason kept in w->error and do not wait out the
    // deadline again.
    w->display_failed = true;
    if (w->dir.empty() && !make_scratch(&w->dir, "/tmp/nib-real-terminals-XXXXXX")) {
        w->error = std::string("cannot make a scratch folder: ") + strerror(errno);
        return false;
    }
    // -displayfd: Xvfb takes the first free display number and writes it when it accepts
    // connections, so no two runs race for one.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        w->error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    std::string log = w->dir + "/xvfb.log";
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Spawn what;
    what.argv = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                 "1600x1000x24", "-nolisten",  "tcp", "-noreset"};
    what.env = child_environment({});
    what.out = log_fd;
    what.fd3 = ready[1];
    w->xvfb = spawn(what);
    // The parent's copy must go: if Xvfb dies at start, the pipe then reaches its end and
    // read_until returns early with no number.
    close(ready[1]);
    close(log_fd);
    std::string number;
    // The line end marks the number as complete. Without the check, a first read of "1" could be
    // taken for display 1 when "12" was on its way.
    read_until(ready[0], &number, deadline_ms,
               [](const std::string &got) { return got.find('\n') != std::string::npos; });
    close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        end_child(&w->xvfb);
        w->error = "the X display did not start: Xvfb gave no display number (waited " +
                   std::to_string(deadline_ms) +
                   " ms; is the xvfb package installed?): " + log_tail(log);
        return false;
    }
    w->display = ":" + number.substr(0, number.find('\n'));
    // No window manager runs: the pointer goes to a corner, away from every window, so that
    // the key events go to the window given the focus.
    std::string output;
    if (!run_x_program(w, {"xdotool", "mousemove", "1599", "999"}, &output)) {
        w->error = "xdotool cannot reach the display " + w->display + ": " + output;
        end_child(&w->xvfb);
        return false;
    }
    w->display_failed = false;
    return true;
}

// Starts the one kitty that kitty sessions share, after the display it needs. A kitty that has
// ended since is started again, but a failed start is remembered in kitty_failed and not repeated.
bool rt_world_start_kitty(RtWorld *w, int deadline_ms) {
    if (child_running(w->kitty))
        return true;
    w->kitty = -1;
    if (w->kitty_failed || !rt_world_start_display(w))
        return false;
    w->kitty_failed = true;
    std::string socket_path = w->dir + "/kitty.sock";
    // A socket file outlives the process that made it, and binding to a path that exists fails. An
    // earlier kitty of this world may have left one.
    unlink(socket_path.c_str());
    w->kitty_socket = "unix:" + socket_path;
    std::string log = w->dir + "/kitty.log";
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    Spawn what;
    // The first window only holds kitty open: each session opens a tab of its own. The tab bar
    // is hidden so that every tab has the whole 80 by 24 cells.
    what.argv = {"kitty",
                 "--config",
                 "NONE",
                 "--listen-on",
                 w->kitty_socket,
                 "-o",
                 "allow_remote_control=yes",
                 "-o",
                 "initial_window_width=80c",
                 "-o",
                 "initial_window_height=24c",
                 "-o",
                 "remember_window_size=no",
                 "-o",
                 "tab_bar_style=hidden",
                 "-o",
                 "shell_integration=disabled",
                 "-o",
                 "enable_audio_bell=no",
                 "-o",
                 "confirm_os_window_close=0",
                 "sleep",
                 "infinity"};
    // Xvfb has no graphics card behind it, so Mesa is told to draw in software. The configuration
    // folder is the scratch folder, which keeps the user's own settings out.
    what.env = child_environment(
        {"DISPLAY=" + w->display, "LIBGL_ALWAYS_SOFTWARE=1", "KITTY_CONFIG_DIRECTORY=" + w->dir});
    what.out = log_fd;
    w->kitty = spawn(what);
    close(log_fd);
    long long deadline = pty_now_ms() + deadline_ms;
    std::string data, error;
    bool up = false;
    while (!up && pty_now_ms() < deadline) {
        // Checked on each round, so that a kitty that dies at start is reported at once with its
        // log. The pid is cleared because child_running has already reaped it.
        if (!child_running(w->kitty)) {
            w->kitty = -1;
            w->error = "kitty exited at start: " + log_tail(log);
            return false;
        }
        // A listing is asked for only to see whether kitty answers; the data is not used. Each try
        // has its own limit of one second.
        up = kitty_command(w, "ls", "{}", &data, &error, 1000);
        if (!up)
            sleep_ms(50);
    }
    if (!up) {
        end_child(&w->kitty);
        w->error = "kitty did not answer on its remote-control socket within " +
                   std::to_string(deadline_ms) + " ms (" + error + "): " + log_tail(log);
        return false;
    }
    // xdotool needs the X window's id, which is not the id that remote control uses. This search
    // has five seconds of its own on top of deadline_ms.
    if (!find_window(w, w->kitty, &w->kitty_window, &error, 5000)) {
        end_child(&w->kitty);
        w->error = "kitty's window: " + error;
        return false;
    }
    w->kitty_failed = false;
    return true;
}

// kitty goes before the display it draws on. Session folders lie inside w->dir and go with it,
// while the two failure flags stay as they are.
void rt_world_stop(RtWorld *w) {
    end_child(&w->kitty);
    end_child(&w->xvfb);
    if (!w->dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(w->dir, ignored);
        w->dir.clear();
    }
}

// On failure, what was already set up (the folder, the watch, xterm) stays recorded in the
// session, and rt_close is what releases it. deadline_ms bounds the search for xterm's window and
// then, counted afresh, the wait for the pid.
bool rt_open(RtSession *s, RtWorld *w, const RtOptions &options, int deadline_ms) {
    s->world = w;
    s->terminal = options.terminal;
    bool started =
        options.terminal == RtTerminal::kitty ? rt_world_start_kitty(w) : rt_world_start_display(w);
    if (!started) {
        s->error = w->error;
        return false;
    }
    if (!make_scratch(&s->dir, w->dir + "/session-XXXXXX")) {
        s->error = std::string("cannot make the session's folder: ") + strerror(errno);
        return false;
    }
    // The command that runs in the terminal: the probe with the session's folder, then `env`,
    // which unsets and sets variables just before the program. They have to go here because the
    // shared kitty has a fixed environment, and because a terminal may set LINES and COLUMNS
    // itself.
    std::vector<std::string> command = {NIB_REAL_TERMINAL_PROBE,
                                        s->dir,
                                        "--",
                                        "env",
                                        "-u",
                                        "ESCDELAY",
                                        "-u",
                                        "LINES",
                                        "-u",
                                        "COLUMNS"};
    command.insert(command.end(), options.env.begin(), options.env.end());
    command.push_back(options.program.empty() ? NIB_BINARY : options.program);
    command.insert(command.end(), options.args.begin(), options.args.end());

    std::string log = s->dir + "/terminal.log";
    if (options.terminal == RtTerminal::kitty) {
        std::string data;
        std::string payload = "{\"args\": " + json_list(command) +
                              ", \"type\": \"tab\", \"cwd\": " + json_string(s->dir) + "}";
        if (!kitty_command(w, "launch", payload, &data, &s->error))
            return false;
        // The answer is kitty's id for the new window, which get-text and close-window later
        // match. Keys go to the X window instead, and that is the same one for all tabs.
        s->kitty_window = atoi(data.c_str());
        s->x_window = w->kitty_window;
    } else {
        // The print key and a paste key like kitty's; control bytes such as Escape are kept in
        // pastes (xterm drops them by default). Resources from the user's files are not read.
        std::string translations = "#override \\n"
                                   "Ctrl <Key>F12: print-immediate() \\n"
                                   "Shift Ctrl <Key>V: insert-selection(CLIPBOARD)";
        std::string resources = s->dir + "/resources";
        // Creates the file empty. XENVIRONMENT names it below, and the X toolkit reads it in place
        // of the per-host file in the home folder.
        std::ofstream(resources).close();
        std::vector<std::string> argv = {"xterm",
                                         "-geometry",
                                         "80x24+0+0",
                                         "-fn",
                                         "fixed",
                                         "-tn",
                                         options.term,
                                         "-xrm",
                                         "XTerm*printFileImmediate: " + s->dir + "/" +
                                             screen_print_prefix,
                                         "-xrm",
                                         "XTerm*printModeImmediate: 0",
                                         "-xrm",
                                         "XTerm*printOptsImmediate: 1",
                                         "-xrm",
                                         "XTerm*allowPasteControls: true",
                                         "-xrm",
                                         "XTerm*VT100.translations: " + translations,
                                         "-e"};
        argv.insert(argv.end(), command.begin(), command.end());
        // Set up before xterm starts, and only for files closed after writing or moved in, so a
        // print is read when it is complete. Deleting old prints raises no event under this mask.
        s->print_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (s->print_watch < 0 ||
            inotify_add_watch(s->print_watch, s->dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            s->error = std::string("inotify: ") + strerror(errno);
            return false;
        }
        int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        Spawn what;
        what.argv = argv;
        std::vector<std::string> env = {"DISPLAY=" + w->display, "XENVIRONMENT=" + resources};
        env.insert(env.end(), options.terminal_env.begin(), options.terminal_env.end());
        what.env = child_environment(env);
        what.out = log_fd;
        s->xterm = spawn(what);
        close(log_fd);
        if (!find_window(w, s->xterm, &s->x_window, &s->error, deadline_ms)) {
            s->error = "xterm: " + s->error + "; its log: " + log_tail(log);
            return false;
        }
    }
    long long deadline = pty_now_ms() + deadline_ms;
    std::string pid_text;
    // The pid file is the sign that the program runs. An empty read means that it does not exist
    // yet or has been created but not written.
    while (pid_text.empty() && pty_now_ms() < deadline) {
        pid_text = read_text_file(s->dir + "/pid");
        if (pid_text.empty())
            sleep_ms(10);
    }
    if (pid_text.empty()) {
        s->error = "nib did not start in the terminal within " + std::to_string(deadline_ms) +
                   " ms; " +
                   (options.terminal == RtTerminal::xterm ? log_tail(log)
                                                          : log_tail(w->dir + "/kitty.log"));
        return false;
    }
    s->nib = atoi(pid_text.c_str());
    return true;
}

// Releases what rt_open and rt_paste left in the session, whether or not the opening got to its
// end. Each field goes back to -1 or empty, so a second call finds nothing to do.
void rt_close(RtSession *s) {
    end_child(&s->clipboard, 200);
    // A probe file means that the program has ended and been reported on; its pid may belong to
    // another process by then and must not be signalled. Signal 0 only asks whether the pid
    // exists.
    if (s->nib > 0 && kill(s->nib, 0) == 0 && !std::filesystem::exists(s->dir + "/probe"))
        kill(s->nib, SIGKILL);
    s->nib = -1;
    // A tab can be closed only through a living kitty; if it has died, its tabs went with it.
    // Errors are dropped, as the window may already have closed when its program ended.
    if (s->kitty_window >= 0 && child_running(s->world->kitty)) {
        std::string data, error;
        kitty_command(s->world, "close-window",
                      "{\"match\": " + json_string("id:" + std::to_string(s->kitty_window)) + "}",
                      &data, &error);
    }
    s->kitty_window = -1;
    end_child(&s->xterm);
    if (s->print_watch >= 0)
        close(s->print_watch);
    s->print_watch = -1;
    if (!s->dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(s->dir, ignored);
        s->dir.clear();
    }
}

// Polls pty_waiting_for_key on the program's pid, so rt_open must have succeeded first. A test
// calls this before sending input or reading the screen, when the program should have finished
// with what came before.
bool rt_wait_key_wait(RtSession *s, int deadline_ms) {
    long long deadline = pty_now_ms() + deadline_ms;
    while (pty_now_ms() < deadline) {
        if (pty_waiting_for_key(s->nib))
            return true;
        sleep_ms(2);
    }
    s->error = "nib was not seen waiting for a key within " + std::to_string(deadline_ms) + " ms";
    return false;
}

bool rt_keys(RtSession *s, const std::vector<std::string> &keys, int delay_ms) {
    // One xdotool run does both steps: --sync waits until the focus has arrived, so the keys that
    // follow cannot go to the window that had it before.
    std::vector<std::string> argv = {
        "xdotool", "windowfocus",           "--sync", s->x_window, "key",
        "--delay", std::to_string(delay_ms)};
    argv.insert(argv.end(), keys.begin(), keys.end());
    std::string output;
    // The limit grows with the input, at twice the requested delay: 10 keys at 20 ms give 3000 +
    // 10 * 20 * 2 = 3400 ms.
    int deadline = 3000 + static_cast<int>(keys.size()) * delay_ms * 2;
    if (!run_x_program(s->world, argv, &output, deadline)) {
        s->error = "xdotool key: " + output;
        return false;
    }
    return true;
}

bool rt_type(RtSession *s, const std::string &text, int delay_ms) {
    std::string output;
    // Counts bytes, not characters, so text outside ASCII only gets a longer limit.
    int deadline = 3000 + static_cast<int>(text.size()) * delay_ms * 2;
    // The "--" ends the options, so that text beginning with a dash is typed and not read as an
    // option.
    if (!run_x_program(s->world,
                       {"xdotool", "windowfocus", "--sync", s->x_window, "type", "--delay",
                        std::to_string(delay_ms), "--", text},
                       &output, deadline)) {
        s->error = "xdotool type: " + output;
        return false;
    }
    return true;
}

bool rt_paste(RtSession *s, const std::string &text, int deadline_ms) {
    // The xclip of an earlier paste would still hold the old text, so it goes first.
    end_child(&s->clipboard, 200);
    // In the foreground (-quiet), xclip holds the clipboard until it is ended.
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        s->error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    Spawn what;
    what.argv = {"xclip", "-quiet", "-selection", "clipboard", "-i"};
    what.env = child_environment({"DISPLAY=" + s->world->display});
    what.in = in[0];
    s->clipboard = spawn(what);
    close(in[0]);
    ssize_t written = write(in[1], text.data(), text.size());
    // xclip reads to the end of input before it offers the text, so the write end must be closed
    // here or the wait below could not succeed.
    close(in[1]);
    if (written != static_cast<ssize_t>(text.size())) {
        s->error = "cannot give xclip the text";
        return false;
    }
    long long deadline = pty_now_ms() + deadline_ms;
    std::string held;
    // Taking the clipboard happens in another process at its own time, so the text is read back
    // until it matches; pasting earlier could give the old content. A failed read puts an error
    // message in `held`, which does not match, and the loop goes on.
    while (held != text) {
        if (pty_now_ms() > deadline) {
            s->error = "the clipboard does not hold the text (it holds '" + held + "')";
            return false;
        }
        if (!run_x_program(s->world, {"xclip", "-o", "-selection", "clipboard"}, &held))
            sleep_ms(10);
    }
    return rt_keys(s, {"ctrl+shift+v"});
}

bool rt_signal(RtSession *s, int signal_number) {
    // The check keeps kill from being called with 0, which means the caller's own group, or with
    // -1, which means every process it may signal.
    if (s->nib <= 0 || kill(s->nib, signal_number) != 0) {
        s->error = "cannot signal nib";
        return false;
    }
    return true;
}

// Takes one picture of the screen by the way that suits the terminal. When `ok` is false the
// reason is in s->error. An xterm screen has neither marks nor a cursor position, so a test that
// looks at those needs kitty.
RtScreen rt_screen(RtSession *s) {
    RtScreen screen;
    if (s->terminal == RtTerminal::xterm) {
        screen.ok = read_xterm_screen(s, &screen);
        return screen;
    }
    std::string text;
    std::string payload = "{\"match\": " + json_string("id:" + std::to_string(s->kitty_window)) +
                          ", \"extent\": \"screen\", \"ansi\": true, \"cursor\": true}";
    screen.ok = kitty_command(s->world, "get-text", payload, &text, &s->error);
    if (screen.ok)
        parse_kitty_text(text, &screen);
    return screen;
}

// The screen is read at least once, even with a deadline of 0. *last keeps the last one read, so
// after a false return the caller can show it with rt_dump.
bool rt_wait_screen(RtSession *s, const std::function<bool(const RtScreen &)> &predicate,
                    RtScreen *last, int deadline_ms) {
    long long deadline = pty_now_ms() + deadline_ms;
    for (;;) {
        *last = rt_screen(s);
        if (last->ok && predicate(*last))
            return true;
        if (pty_now_ms() > deadline)
            return false;
        sleep_ms(20);
    }
}

bool rt_wait_row(RtSession *s, int row, const std::string &text, RtScreen *last, int deadline_ms) {
    return rt_wait_screen(
        s,
        [&](const RtScreen &screen) {
            // The match is exact and `row` counts from 0. Both readers cut trailing blanks, so
            // `text` must not end in any. A screen with too few rows is no match yet, not an
            // error.
            return row < static_cast<int>(screen.rows.size()) && screen.rows[row] == text;
        },
        last, deadline_ms);
}

std::string rt_dump(const RtScreen &screen) {
    if (!screen.ok)
        return "(the screen could not be read)\n";
    std::string out;
    if (screen.cursor_row >= 0)
        out += "cursor (" + std::to_string(screen.cursor_row) + ", " +
               std::to_string(screen.cursor_col) + ")" + (screen.cursor_visible ? "" : ", hidden") +
               "\n";
    for (size_t i = 0; i < screen.rows.size(); i++) {
        // The 'r' of a marks line stands under the '|' of its row, so each mark is below its
        // character in plain ASCII text: "ab cd" with "rr" prints as "|ab cd" and "rrr".
        out += "|" + screen.rows[i] + "\n";
        if (i < screen.reverse.size() && !screen.reverse[i].empty())
            out += "r" + screen.reverse[i] + "\n";
    }
    return out;
}

// The report comes after the program has ended, so the test has to make it quit first. The first
// read that is not empty is taken as the whole report.
bool rt_wait_probe(RtSession *s, RtProbe *probe, int deadline_ms) {
    long long deadline = pty_now_ms() + deadline_ms;
    std::string text;
    while ((text = read_text_file(s->dir + "/probe")).empty()) {
        if (pty_now_ms() > deadline) {
            s->error = "the probe reported nothing within " + std::to_string(deadline_ms) +
                       " ms (nib still running?)";
            return false;
        }
        sleep_ms(10);
    }
    // Pairs each numeric name in the report with the field it fills, through pointers to members.
    // A new number in the report needs only a new row here.
    const struct {
        const char *name;
        int RtProbe::*field;
    } numbers[] = {{"keyboard_flags", &RtProbe::keyboard_flags},
                   {"alt_keyboard_flags", &RtProbe::alt_keyboard_flags},
                   {"mode_2004", &RtProbe::mode_2004},
                   {"mode_1049", &RtProbe::mode_1049},
                   {"mode_25", &RtProbe::mode_25},
                   {"mode_1", &RtProbe::mode_1}};
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A line without '=' is all name with an empty value. Names that match nothing are passed
        // over, and fields the report does not name keep what they had.
        size_t eq = line.find('=');
        std::string name = line.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (name == "status")
            probe->status = value;
        else if (name == "pending")
            probe->pending = value;
        else if (name == "answers")
            probe->answers = value;
        for (const auto &number : numbers)
            if (name == number.name)
                probe->*number.field = value == "none" ? -1 : atoi(value.c_str());
    }
    return true;
}

namespace {

// Waits until the child has ended (true) or the deadline passes (false, the child left).
bool wait_child_end(pid_t *pid, long long deadline) {
    while (pty_now_ms() < deadline) {
        if (waitpid(*pid, nullptr, WNOHANG) != 0) {
            *pid = -1;
            return true;
        }
        sleep_ms(10);
    }
    return false;
}

// foot on a sway of its own, in a scratch folder that is the compositor's runtime folder.
bool run_in_foot(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 std::string *error, long long deadline) {
    std::string dir;
    if (!make_scratch(&dir, "/tmp/nib-foot-XXXXXX")) {
        *error = std::string("cannot make a scratch folder: ") + strerror(errno);
        return false;
    }
    // sway refuses to run as root: then both run as nobody, who must own the runtime folder.
    std::vector<std::string> as_user;
    if (getuid() == 0) {
        as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        if (chown(dir.c_str(), 65534, 65534) != 0) {
            *error = std::string("cannot give nobody the scratch folder: ") + strerror(errno);
            std::filesystem::remove(dir);
            return false;
        }
    }
    std::ofstream(dir + "/sway.conf") << "output * resolution 1280x800\n";
    // Sets the mode outright, whatever the umask, since sway may run as nobody and must still be
    // able to read a file that root wrote.
    chmod((dir + "/sway.conf").c_str(), 0644);
    std::vector<std::string> base = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir};
    base.insert(base.end(), env.begin(), env.end());
    std::string log = dir + "/sway.log";
    // sway and foot both get this one open file. Their copies share its write position, so neither
    // overwrites what the other has logged.
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Spawn compositor;
    compositor.argv = as_user;
    compositor.argv.insert(compositor.argv.end(), {"sway", "-c", dir + "/sway.conf"});
    compositor.env = base;
    // wlroots is told to do without hardware: an output in memory, no input devices and drawing on
    // the processor.
    compositor.env.insert(
        compositor.env.end(),
        {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
    compositor.env = child_environment(compositor.env);
    compositor.out = log_fd;
    pid_t sway = spawn(compositor);
    std::string socket;
    // sway picks its own socket name, so the runtime folder is searched for it. The test for a dot
    // leaves out the lock file beside the socket: "wayland-1" is taken, "wayland-1.lock" is not.
    // The loop also ends early if sway exits.
    while (socket.empty() && pty_now_ms() < deadline && child_running(sway)) {
        std::error_code ignored;
        for (const auto &entry : std::filesystem::directory_iterator(dir, ignored)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos)
                socket = name;
        }
        sleep_ms(20);
    }
    bool ended = false;
    if (socket.empty()) {
        *error = "sway did not start: " + log_tail(log);
    } else {
        Spawn terminal;
        terminal.argv = as_user;
        terminal.argv.push_back("foot");
        terminal.argv.insert(terminal.argv.end(), argv.begin(), argv.end());
        // Added only now, after the compositor has its environment: foot needs the socket's name,
        // which sway had yet to choose.
        base.push_back("WAYLAND_DISPLAY=" + socket);
        terminal.env = child_environment(base);
        terminal.out = log_fd;
        pid_t foot = spawn(terminal);
        ended = wait_child_end(&foot, deadline);
        if (!ended) {
            *error = "foot did not end in time: " + log_tail(log);
            kill(-foot, SIGKILL); // the program too
        }
        end_child(&foot);
    }
    close(log_fd);
    // sway goes after its client, and the folder after both, since it holds the socket and the log
    // that the messages above quote.
    end_child(&sway);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return ended;
}

} // namespace

// True means that the terminal closed before the deadline; the program's own exit status is not
// looked at. `w` is used only for the X terminal at the end, as tmux needs no display and foot
// brings its own.
bool rt_run_to_end(RtWorld *w, RtBatchTerminal terminal, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, std::string *error, int deadline_ms) {
    long long deadline = pty_now_ms() + deadline_ms;
    std::vector<std::string> command = {"env"};
    command.insert(command.end(), env.begin(), env.end());
    command.insert(command.end(), argv.begin(), argv.end());
    if (terminal == RtBatchTerminal::foot)
        return run_in_foot(command, env, error, deadline);
    if (terminal == RtBatchTerminal::tmux) {
        // The server ends with its last session, when the program has ended.
        std::string socket = "nib-widths-" + std::to_string(getpid());
        std::vector<std::string> start = {"tmux", "-L", socket, "-f", "/dev/null", "new-session",
                                          "-d",   "-x", "80",   "-y", "24"};
        start.insert(start.end(), command.begin(), command.end());
        // The session starts detached (-d), so this returns as soon as it exists and the short
        // limit does not cover the program's own run.
        if (!run_program(start, env, error, 5000))
            return false;
        std::string output;
        // has-session succeeds while the session lives. Once the server has gone it exits with an
        // error, run_program returns false and the loop ends: here that failure is the awaited
        // result.
        while (run_program({"tmux", "-L", socket, "has-session"}, env, &output, 3000)) {
            if (pty_now_ms() > deadline) {
                // The server is not a child of the test process and would outlive it, so it has to
                // be told to stop.
                run_program({"tmux", "-L", socket, "kill-server"}, env, &output, 3000);
                *error = "the program in tmux did not end in time";
                return false;
            }
            sleep_ms(20);
        }
        return true;
    }
    if (!rt_world_start_display(w)) {
        *error = w->error;
        return false;
    }
    std::string home;
    if (!make_scratch(&home, w->dir + "/vte-XXXXXX")) {
        *error = std::string("cannot make a scratch folder: ") + strerror(errno);
        return false;
    }
    std::string log = home + "/terminal.log";
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Spawn what;
    // --disable-server keeps the terminal from handing its window to an instance that already
    // runs, so the end of this process marks the end of the program. It gets a session bus of its
    // own, and -x takes all that follows as the command.
    what.argv = {"dbus-run-session", "--", "xfce4-terminal", "--disable-server", "--geometry=80x24",
                 "--hide-menubar",   "-x"};
    what.argv.insert(what.argv.end(), command.begin(), command.end());
    // The scratch folder serves as home, configuration and runtime folder, so no user settings
    // change the terminal. The caller's `env` goes to the terminal here as well as to the program
    // through `env` in the command.
    std::vector<std::string> own = {"DISPLAY=" + w->display, "HOME=" + home, "NO_AT_BRIDGE=1",
                                    "XDG_CONFIG_HOME=" + home, "XDG_RUNTIME_DIR=" + home};
    own.insert(own.end(), env.begin(), env.end());
    what.env = child_environment(own);
    what.out = log_fd;
    pid_t pid = spawn(what);
    close(log_fd);
    bool ended = wait_child_end(&pid, deadline);
    if (!ended) {
        *error = "xfce4-terminal did not end in time: " + log_tail(log);
        kill(-pid, SIGKILL); // its session bus and the program too
    }
    // After a normal end the pid is already -1 and this does nothing; after the kill above it
    // reaps the child.
    end_child(&pid);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return ended;
}
