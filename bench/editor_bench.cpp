// Times a terminal editor in a pseudo-terminal: start on a file until its first line shows and
// quit until the process ends (wall time and peak memory), the delay from a key to the first
// and to the last byte of the editor's output for it, and for nib the delay from a lone Escape to
// the mode change, and from Escape under kitty's keyboard protocol (a scripted terminal answers as
// kitty does). Knows each compared editor's command line and keys; nothing of how any of them works
// inside.
//
//   nib_bench_editor open EDITOR FILE [RUNS [TIMEOUT_S]]     median of RUNS starts
//   nib_bench_editor keys EDITORS FILE [COUNT [TIMEOUT_S]]   COUNT keys of each kind, to each
//                                   editor of the comma-separated list in turn; LABEL=PATH is
//                                   another program taking nib's command line, timed as LABEL
//   nib_bench_editor escape nib FILE [COUNT [TIMEOUT_S]]     Escape to normal mode
//   nib_bench_editor escape-protocol nib FILE [COUNT [TIMEOUT_S]]  the same, CSI 27 u under
//                                                            the keyboard protocol
//   nib_bench_editor paste EDITOR FILE [BYTES [TIMEOUT_S]]   a plain paste at the line's end
//   nib_bench_editor bracketed EDITOR FILE [BYTES [TIMEOUT_S]]  the same, as a bracketed paste
//   nib_bench_editor edge EDITOR FILE [COUNT [TIMEOUT_S]]    typing past the window's right edge
//
// Each prints one tab-separated line per result, for scripts/bench to tabulate; memory in
// millions of bytes, times in seconds (open) or milliseconds (keys, escape):
//   open   EDITOR FILE ok|timeout|failed EXIT_S SHOWN_S PEAK_MB LOADED_MB RUNS
//   keys   EDITOR FILE KIND MEDIAN_MS P99_MS SAMPLES SILENT END_MEDIAN_MS END_P99_MS KEY_BYTES
//          (KIND: type, delete, up, down, left, right, home-end, page; END: to the last byte)
//   escape|escape-protocol nib FILE MEDIAN_MS MAX_MS SAMPLES UNSEEN
//   paste|bracketed EDITOR FILE BYTES ok|timeout|failed SECONDS OUTPUT_BYTES
//   edge   EDITOR FILE BYTES_PER_KEY KEYS
// Environment: NIB_BENCH_HOME, an empty folder for every editor's home (no user configuration);
// NIB_BENCH_NIB, another nib binary to time instead of this build's; ESCDELAY, passed on;
// NIB_BENCH_LOCALE, the editors' LANG (C when unset), with LC_ALL and LC_CTYPE always unset.
// SPDX-License-Identifier: MIT
#include "pty_harness.h"

#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct EditorCommand {
    const char *name;
    const char *program;
    std::vector<std::string> args_before_file; // options that skip configuration and swap files
    std::string insert_keys;                   // from the start to where typing inserts text
    std::string quit_keys;                     // from the start, unmodified, to the exit
};

const std::vector<EditorCommand> &editors() {
    static const std::vector<EditorCommand> table = {
        {"nib", NIB_BINARY, {"open"}, "i", "q"},
        {"vim", "vim", {"-u", "NONE", "-i", "NONE", "-n", "-N"}, "i", ":qa!\r"},
        {"nano", "nano", {"-I"}, "", "\x18"},
        {"mg", "mg", {"-n"}, "", "\x18\x03"},
        {"ne", "ne", {"--no-config"}, "", "\x11"},
        {"kakoune", "kak", {"-n"}, "i", ":q!\r"},
    };
    return table;
}

const EditorCommand *find_editor(const std::string &name) {
    for (const EditorCommand &e : editors())
        if (name == e.name)
            return &e;
    return nullptr;
}

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value below which `fraction` of the samples lie (nearest rank).
double percentile(std::vector<double> v, double fraction) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(v.size()) + 0.999999);
    return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

// The start of the file's first line, short enough to fit any window, that must show on screen:
// up to 16 bytes, and none from 128 up, which an editor may show otherwise (as stand-ins, say).
std::string first_line_probe(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (line.empty() && std::getline(in, line)) {
    }
    size_t end = 0;
    while (end < line.size() && end < 16 && static_cast<unsigned char>(line[end]) < 128)
        end++;
    return line.substr(0, end);
}

bool screen_shows(const PtySession *s, const std::string &probe) {
    for (int row = 0; row < s->rows; row++)
        if (pty_row(s, row).find(probe) != std::string::npos)
            return true;
    return false;
}

// A program named without a folder is looked for in PATH, as a shell would.
std::string program_path(const std::string &program) {
    if (program.find('/') != std::string::npos)
        return program;
    std::string found = pty_find_program(program);
    return found.empty() ? program : found;
}

PtyOptions options_for(const EditorCommand &e, const std::string &path) {
    PtyOptions options;
    options.program = program_path(e.program);
    // Another nib binary (an older build, say) can be timed in the same way.
    const char *other_nib = getenv("NIB_BENCH_NIB");
    if (other_nib != nullptr && std::string(e.name) == "nib")
        options.program = other_nib;
    options.args = e.args_before_file;
    options.args.push_back(path);
    // No user configuration: an empty home and runtime folder of the benchmark's own.
    const char *home = getenv("NIB_BENCH_HOME");
    if (home != nullptr) {
        options.env.push_back(std::string("HOME=") + home);
        options.env.push_back(std::string("XDG_CONFIG_HOME=") + home + "/.config");
        options.env.push_back(std::string("XDG_RUNTIME_DIR=") + home);
        options.env.push_back(std::string("TMPDIR=") + home);
    }
    // The locale is the harness's (C), or the one the benchmark asks for the file.
    const char *locale = getenv("NIB_BENCH_LOCALE");
    if (locale != nullptr && locale[0] != '\0')
        options.locale = locale;
    // The harness clears the escape delay; one set for the benchmark is passed on.
    const char *escape_delay = getenv("ESCDELAY");
    if (escape_delay != nullptr)
        options.env.push_back(std::string("ESCDELAY=") + escape_delay);
    return options;
}

struct OpenRun {
    bool ok;
    bool timed_out;
    double shown_s;   // start to first line on screen
    double exit_s;    // start to process end
    double peak_mb;   // peak resident memory, in millions of bytes
    double loaded_mb; // resident memory once the first line shows
};

// The child's resident memory now, in millions of bytes; 0 when it cannot be read.
double resident_mb(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return 0;
    char text[128] = "";
    bool read_ok = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    if (!read_ok)
        return 0;
    char *after_total = nullptr;
    strtol(text, &after_total, 10);
    long pages_resident = strtol(after_total, nullptr, 10);
    return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

OpenRun open_once(const EditorCommand &e, const std::string &path, const std::string &probe,
                  int timeout_s) {
    OpenRun run{false, false, 0, 0, 0, 0};
    PtySession s;
    double start = now_s();
    if (!pty_start(&s, options_for(e, path))) {
        fprintf(stderr, "%s: %s\n", e.name, s.err.c_str());
        return run;
    }
    int deadline_ms = timeout_s * 1000;
    if (!pty_wait_until(
            &s, [&](const PtySession *t) { return screen_shows(t, probe); }, deadline_ms)) {
        run.timed_out = !s.exited;
        if (!run.timed_out)
            fprintf(stderr, "%s ended without showing the first line:\n%s", e.name,
                    pty_dump(&s).c_str());
        pty_end(&s);
        return run;
    }
    run.shown_s = now_s() - start;
    run.loaded_mb = resident_mb(s.pid);
    pty_send_bytes(&s, e.quit_keys);
    int left_ms = deadline_ms - static_cast<int>((now_s() - start) * 1000);
    PtyExit exit = pty_wait_exit(&s, std::max(left_ms, 1000));
    run.exit_s = now_s() - start;
    run.peak_mb = static_cast<double>(s.max_rss_kb) * 1024 / 1e6;
    run.ok = exit.exited;
    run.timed_out = !exit.exited;
    if (!exit.exited)
        fprintf(stderr, "%s did not quit:\n%s", e.name, pty_dump(&s).c_str());
    pty_end(&s);
    return run;
}

int bench_open(const EditorCommand &e, const std::string &path, int runs, int timeout_s) {
    std::string probe = first_line_probe(path);
    std::vector<double> shown, exited, peak, loaded;
    const char *status = "ok";
    for (int i = 0; i < runs; i++) {
        OpenRun run = open_once(e, path, probe, timeout_s);
        if (!run.ok) {
            status = run.timed_out ? "timeout" : "failed";
            break;
        }
        shown.push_back(run.shown_s);
        exited.push_back(run.exit_s);
        peak.push_back(run.peak_mb);
        loaded.push_back(run.loaded_mb);
    }
    printf("open\t%s\t%s\t%s\t%.4f\t%.4f\t%.1f\t%.1f\t%zu\n", e.name, path.c_str(), status,
           median(exited), median(shown), median(peak), median(loaded), exited.size());
    return 0;
}

double now_us() {
    return now_s() * 1e6;
}

// Starts the editor on the file and waits for its first line and then for quiet.
bool start_ready(PtySession *s, const EditorCommand &e, const std::string &path, int timeout_s,
                 PtyAnswers answers = PtyAnswers::emulator) {
    std::string probe = first_line_probe(path);
    PtyOptions options = options_for(e, path);
    options.answers = answers;
    if (!pty_start(s, options))
        return false;
    if (!pty_wait_until(
            s, [&](const PtySession *t) { return screen_shows(t, probe); }, timeout_s * 1000))
        return false;
    return pty_wait_quiet(s, 200, timeout_s * 1000);
}

enum KeyKind { typing, deleting, up, down, left, right, home_end, page, kind_count };
const char *const kind_names[kind_count] = {"type", "delete", "up",       "down",
                                            "left", "right",  "home-end", "page"};

struct TimedKey {
    std::string name; // a letter, or a key named as pty_key_bytes names it
    KeyKind kind;
};

// The bytes a terminal sends for the key in the mode the editor has put it in: the cursor
// keys, Home and End differ between the normal and the application cursor mode, and an editor
// that never asks for the latter gets the former, as from a real terminal.
std::string terminal_key_bytes(PtySession *s, const std::string &name) {
    static const struct {
        const char *name;
        VTermKey key;
    } keys[] = {{"up", VTERM_KEY_UP},
                {"down", VTERM_KEY_DOWN},
                {"left", VTERM_KEY_LEFT},
                {"right", VTERM_KEY_RIGHT},
                {"home", VTERM_KEY_HOME},
                {"end", VTERM_KEY_END},
                {"npage", VTERM_KEY_PAGEDOWN},
                {"ppage", VTERM_KEY_PAGEUP},
                {"backspace", VTERM_KEY_BACKSPACE}};
    for (const auto &k : keys)
        if (name == k.name) {
            vterm_keyboard_key(s->vt, k.key, VTERM_MOD_NONE);
            char bytes[32];
            size_t n = vterm_output_read(s->vt, bytes, sizeof bytes);
            return std::string(bytes, n);
        }
    return name;
}

// Keys that each change the screen, `count` of each kind or a few more, kept inside the first
// hundred lines (the smallest file has a hundred) and the window's width, so that none is a
// no-op on screen:
// - on each line 30 letters typed at its start and deleted again with Backspace, then a step
//   down;
// - down and back up across screens, sixty lines each way (the window follows), with End and
//   Home on every other line;
// - right and left in turn along a line;
// - three pages down and three back up, over and over.
std::vector<TimedKey> key_script(int count) {
    const int per_line = 30;
    const int sweep = 60;
    std::vector<TimedKey> keys;
    int samples[kind_count] = {};
    auto add = [&](const char *name, KeyKind kind) {
        keys.push_back({name, kind});
        samples[kind]++;
    };
    for (int done = 0; done < count; done += per_line) {
        for (int i = 0; i < per_line; i++)
            keys.push_back({std::string(1, static_cast<char>('a' + i % 26)), typing});
        for (int i = 0; i < per_line; i++)
            keys.push_back({"backspace", deleting});
        add("down", down);
    }
    samples[typing] = samples[deleting] = count;
    while (samples[down] < count || samples[up] < count) {
        for (int direction = 0; direction < 2; direction++)
            for (int i = 0; i < sweep; i++) {
                add(direction == 0 ? "down" : "up", direction == 0 ? down : up);
                if (i % 2 == 0 && samples[home_end] < count) {
                    add("end", home_end);
                    add("home", home_end);
                }
            }
    }
    for (int i = 0; i < count; i++) {
        add("right", right);
        add("left", left);
    }
    while (samples[page] < count)
        for (const char *name : {"npage", "npage", "npage", "ppage", "ppage", "ppage"})
            add(name, page);
    return keys;
}

struct KeyRun {
    const EditorCommand *e = nullptr;
    PtySession s;
    bool ok = false;
    std::vector<double> ms[kind_count];     // to the first byte of output
    std::vector<double> end_ms[kind_count]; // to the last byte of the key's output
    size_t bytes[kind_count] = {};          // written for the keys sent, silent ones included
    int sent[kind_count] = {};
    int silent[kind_count] = {};
    std::map<std::string, int> unanswered; // by key: sends that drew nothing, -1 once one drew
};

// Whether the process is asleep (state S in /proc), waiting rather than at work.
bool process_asleep(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// Waits, up to 2 s, until the editor has gone to sleep with no output left to take in, so that
// none of its work for a key runs on into the next editor's key: on shared CPUs that work
// would be timed as the other editor's.
void settle(PtySession *s) {
    long long start = pty_now_ms();
    // Each look at the process follows a millisecond's wait for output, so that the driver
    // does not take the shared CPU from the editor it waits for.
    while (pty_now_ms() - start < 2000)
        if (!pty_pump(s, 1) && process_asleep(s->pid))
            return;
}

// A pause in an editor's output this long ends its output for a key.
constexpr int output_pause_ms = 5;

// Reads a key's output from the terminal after its first byte has come, until the output
// pauses, and hands it to the emulator only then, so that the emulator's work does not delay
// the reading. The time of the last read that brought bytes, in microseconds.
double read_key_output(PtySession *s) {
    std::string got;
    double last = now_us();
    char buffer[65536];
    for (;;) {
        pollfd ready{s->master, POLLIN, 0};
        if (poll(&ready, 1, output_pause_ms) != 1 || (ready.revents & POLLIN) == 0)
            break;
        ssize_t n = read(s->master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        last = now_us();
        got.append(buffer, static_cast<size_t>(n));
    }
    pty_take_output(s, got);
    return last;
}

// Times the key script in every editor of the list at once, each key sent to one editor after
// the other (a different one first for each key), so that the machine's slower and faster spells
// fall on all of them alike. Each delay is one key's: the editor has gone back to sleep, its
// output taken in, before the next editor's key is sent. A key that draws nothing within half a
// second is counted apart, and a key of which the first ten sends drew nothing (the editor does
// nothing with it) is not sent to that editor again: its sends are all counted so.
int bench_keys(const std::vector<EditorCommand> &list, const std::string &path, int count,
               int timeout_s) {
    std::vector<KeyRun> runs(list.size());
    for (size_t i = 0; i < list.size(); i++) {
        KeyRun *r = &runs[i];
        r->e = &list[i];
        r->ok = start_ready(&r->s, *r->e, path, timeout_s);
        if (r->ok) {
            pty_send_bytes(&r->s, r->e->insert_keys);
            pty_wait_quiet(&r->s, 200, 5000);
        }
    }
    const int give_up_after = 10;
    std::vector<TimedKey> script = key_script(count);
    for (size_t i = 0; i < script.size(); i++)
        for (size_t turn = 0; turn < runs.size(); turn++) {
            // Each key starts with the next editor, so that none always follows the same one.
            const TimedKey &key = script[i];
            KeyRun &r = runs[(i + turn) % runs.size()];
            if (!r.ok)
                continue;
            int &unanswered = r.unanswered[key.name];
            if (unanswered >= give_up_after) {
                r.silent[key.kind]++;
                continue;
            }
            // Output that came after the editor had settled is taken in first, and waited out,
            // so that it is not timed as this key's.
            if (pty_pump(&r.s, 0))
                pty_wait_quiet(&r.s, 10, 2000);
            std::string bytes = terminal_key_bytes(&r.s, key.name);
            size_t written_before = r.s.raw.size();
            double sent = now_us();
            pty_send_bytes(&r.s, bytes);
            // The time is taken when output is there to read, before the emulator takes it in.
            pollfd ready{r.s.master, POLLIN, 0};
            if (poll(&ready, 1, 500) == 1 && (ready.revents & POLLIN) != 0) {
                r.ms[key.kind].push_back((now_us() - sent) / 1000.0);
                r.end_ms[key.kind].push_back((read_key_output(&r.s) - sent) / 1000.0);
                unanswered = -1;
            } else {
                r.silent[key.kind]++;
                if (unanswered >= 0)
                    unanswered++;
            }
            settle(&r.s);
            r.bytes[key.kind] += r.s.raw.size() - written_before;
            r.sent[key.kind]++;
            r.ok = !r.s.output_ended;
        }
    for (KeyRun &r : runs) {
        if (!r.ok || r.s.output_ended) {
            printf("keys\t%s\t%s\tfailed\n", r.e->name, path.c_str());
        } else {
            for (int k = 0; k < kind_count; k++)
                printf("keys\t%s\t%s\t%s\t%.3f\t%.3f\t%zu\t%d\t%.3f\t%.3f\t%.1f\n", r.e->name,
                       path.c_str(), kind_names[k], median(r.ms[k]), percentile(r.ms[k], 0.99),
                       r.ms[k].size(), r.silent[k], median(r.end_ms[k]),
                       percentile(r.end_ms[k], 0.99),
                       r.sent[k] > 0 ? static_cast<double>(r.bytes[k]) / r.sent[k] : 0.0);
        }
        pty_end(&r.s);
    }
    return 0;
}

// The editors of a comma-separated list; LABEL=PATH is a nib binary to time under that label
// (another build, for before-and-after figures). False when a name is not known.
bool editor_list(const std::string &names, std::vector<std::string> *paths,
                 std::vector<EditorCommand> *list) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= names.size();) {
        size_t end = names.find(',', start);
        if (end == std::string::npos)
            end = names.size();
        parts.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    paths->reserve(2 * parts.size()); // the commands point into it
    for (const std::string &part : parts) {
        size_t equals = part.find('=');
        if (equals == std::string::npos) {
            const EditorCommand *e = find_editor(part);
            if (e == nullptr)
                return false;
            list->push_back(*e);
            continue;
        }
        EditorCommand nib = *find_editor("nib");
        paths->push_back(part.substr(0, equals));
        nib.name = paths->back().c_str();
        paths->push_back(part.substr(equals + 1));
        nib.program = paths->back().c_str();
        if (access(nib.program, X_OK) != 0)
            return false;
        list->push_back(nib);
    }
    return !list->empty();
}

// What the child is doing: the number of the system call it waits in, -1 while it runs.
long current_syscall(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return -2;
    char text[64] = "";
    bool read_ok = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    if (!read_ok || strncmp(text, "running", 7) == 0)
        return -1;
    return strtol(text, nullptr, 10);
}

// The read calls the process has made so far (/proc/PID/io's syscr); -1 when unreadable.
long long read_calls(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long value = -1;
    while (io >> name >> value)
        if (name == "syscr:")
            return value;
    return -1;
}

// nib shows no mode on screen; the mode changes when the key wait gives the Escape, after
// which the editor goes back to waiting for the keyboard. So: from the Escape sent to the
// first moment the child is seen waiting for a key again, having first been seen elsewhere
// or having read since (a quick round trip may fall between two looks).
// Under the protocol the terminal answers as kitty does, nib pushes the protocol, and Escape
// is kitty's CSI 27 u.
int bench_escape(const EditorCommand &e, const std::string &path, int count, int timeout_s,
                 bool protocol) {
    const char *name = protocol ? "escape-protocol" : "escape";
    const std::string escape = protocol ? pty_kitty_key_bytes("escape") : "\x1b";
    PtySession s;
    bool ready =
        start_ready(&s, e, path, timeout_s, protocol ? PtyAnswers::kitty : PtyAnswers::emulator) &&
        current_syscall(s.pid) >= -1;
    if (ready && protocol)
        ready = pty_wait_until(
            &s, [](const PtySession *t) { return pty_keyboard_flags(t) == 1; }, 5000);
    if (!ready) {
        printf("%s\t%s\t%s\tfailed\n", name, e.name, path.c_str());
        pty_end(&s);
        return 1;
    }
    std::vector<double> ms;
    int unseen = 0;
    for (int i = 0; i < count; i++) {
        pty_send_bytes(&s, "i");
        pty_wait_quiet(&s, 20, 2000);
        long long reads = read_calls(s.pid);
        double sent = now_us();
        pty_send_bytes(&s, escape);
        bool left_wait = false;
        double done = 0;
        while (now_us() - sent < 2e6) {
            // the reads first: a wait seen after a read that came since is the next one
            bool read_since = reads >= 0 && read_calls(s.pid) > reads;
            bool waiting = pty_waiting_for_key(s.pid);
            if (!waiting || read_since)
                left_wait = true;
            if (waiting && left_wait) {
                done = now_us();
                break;
            }
            if (!left_wait && now_us() - sent > 5e5)
                break;
        }
        if (done > 0)
            ms.push_back((done - sent) / 1000.0);
        else
            unseen++;
        pty_pump(&s, 0);
    }
    printf("%s\t%s\t%s\t%.3f\t%.3f\t%zu\t%d\n", name, e.name, path.c_str(), median(ms),
           ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), ms.size(), unseen);
    pty_end(&s);
    return 0;
}

// Text as a terminal pastes it: lines of 59 bytes and a carriage return, `bytes` in all,
// ending in a mark that shows once the editor has drawn the end.
std::string paste_text(size_t bytes) {
    const std::string mark = "END-OF-PASTE";
    std::string text;
    text.reserve(bytes);
    for (size_t n = 0; text.size() + mark.size() < bytes; n++) {
        std::string line = std::to_string(n) + " ";
        while (line.size() < 59)
            line += static_cast<char>('a' + line.size() % 26);
        text += line + "\r";
    }
    text.resize(bytes - mark.size());
    return text + mark;
}

// Starts the editor on the file, takes it to insert mode at the end of the first line.
bool start_at_line_end(PtySession *s, const EditorCommand &e, const std::string &path,
                       int timeout_s) {
    if (!start_ready(s, e, path, timeout_s))
        return false;
    pty_send_bytes(s, e.insert_keys + pty_key_bytes("end"));
    return pty_wait_quiet(s, 200, 5000);
}

// From the first byte of the paste written, as fast as the terminal takes it, until the
// editor has drawn its end and then written nothing for half a second: the time to its last
// output, and the bytes it wrote to the terminal meanwhile.
int bench_paste(const EditorCommand &e, const std::string &path, size_t bytes, bool bracketed,
                int timeout_s) {
    const char *kind = bracketed ? "bracketed" : "paste";
    PtySession s;
    if (!start_at_line_end(&s, e, path, timeout_s)) {
        printf("%s\t%s\t%s\t%zu\tfailed\n", kind, e.name, path.c_str(), bytes);
        pty_end(&s);
        return 1;
    }
    std::string text = paste_text(bytes);
    if (bracketed)
        text = pty_bracketed(text);
    size_t output_before = s.raw.size();
    long long start_ms = pty_now_ms();
    bool ok = pty_send_large(&s, text, timeout_s * 1000);
    int left_ms = timeout_s * 1000 - static_cast<int>(pty_now_ms() - start_ms);
    ok = ok && pty_wait_until(
                   &s, [](const PtySession *t) { return screen_shows(t, "END-OF-PASTE"); },
                   std::max(left_ms, 1));
    ok = ok && pty_wait_quiet(&s, 500, std::max(left_ms, 1000));
    double seconds = static_cast<double>(s.last_output_ms - start_ms) / 1000.0;
    printf("%s\t%s\t%s\t%zu\t%s\t%.3f\t%zu\n", kind, e.name, path.c_str(), bytes,
           ok ? "ok" : "timeout", seconds, s.raw.size() - output_before);
    if (!ok)
        fprintf(stderr, "%s did not show the whole paste:\n%s", e.name, pty_dump(&s).c_str());
    pty_end(&s);
    return ok ? 0 : 1;
}

// Letters typed one at a time at the end of a line wider than the window, each once the
// output of the one before has settled: the bytes written to the terminal per key.
int bench_edge(const EditorCommand &e, const std::string &path, int count, int timeout_s) {
    PtySession s;
    if (!start_at_line_end(&s, e, path, timeout_s)) {
        printf("edge\t%s\t%s\tfailed\n", e.name, path.c_str());
        pty_end(&s);
        return 1;
    }
    size_t output_before = s.raw.size();
    for (int i = 0; i < count; i++) {
        pty_send_bytes(&s, std::string(1, static_cast<char>('a' + i % 26)));
        pty_wait_quiet(&s, 30, 2000);
    }
    printf("edge\t%s\t%s\t%.1f\t%d\n", e.name, path.c_str(),
           static_cast<double>(s.raw.size() - output_before) / count, count);
    pty_end(&s);
    return 0;
}

// A count or time from the command line; `fallback` when it is absent, and 0 when it is not a
// positive number, which the caller refuses.
int positive_arg(int argc, char **argv, int index, int fallback) {
    if (index >= argc)
        return fallback;
    char *end = nullptr;
    long value = strtol(argv[index], &end, 10);
    return end != argv[index] && *end == '\0' && value > 0 && value < 1000000000
               ? static_cast<int>(value)
               : 0;
}

int usage(const char *program) {
    fprintf(stderr,
            "usage: %s open EDITOR FILE [RUNS [TIMEOUT_S]]\n"
            "       %s keys EDITOR[,EDITOR|,LABEL=NIB_PATH...] FILE [COUNT [TIMEOUT_S]]\n"
            "       %s escape|escape-protocol nib FILE [COUNT [TIMEOUT_S]]\n"
            "       %s paste|bracketed EDITOR FILE [BYTES [TIMEOUT_S]]\n"
            "       %s edge EDITOR FILE [COUNT [TIMEOUT_S]]\n"
            "editors:",
            program, program, program, program, program);
    for (const EditorCommand &e : editors())
        fprintf(stderr, " %s", e.name);
    fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4)
        return usage(argv[0]);
    std::string mode = argv[1];
    std::vector<std::string> labels;
    std::vector<EditorCommand> list;
    if (mode == "keys" && !editor_list(argv[2], &labels, &list))
        return usage(argv[0]);
    const EditorCommand *e = mode == "keys" ? &list[0] : find_editor(argv[2]);
    std::string path = argv[3];
    if (e == nullptr || access(path.c_str(), R_OK) != 0)
        return usage(argv[0]);
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int timeout_s = positive_arg(argc, argv, 5, 120);
    bool nib = std::string(e->name) == "nib";
    int defaults = mode == "open" ? 5 : (mode == "keys" ? 200 : (mode == "edge" ? 150 : 20));
    if (mode == "paste" || mode == "bracketed")
        defaults = 65536;
    int count = positive_arg(argc, argv, 4, defaults);
    if (timeout_s == 0 || count == 0)
        return usage(argv[0]);
    if (mode == "open")
        return bench_open(*e, path, count, timeout_s);
    if (mode == "keys")
        return bench_keys(list, path, count, timeout_s);
    if ((mode == "escape" || mode == "escape-protocol") && nib)
        return bench_escape(*e, path, count, timeout_s, mode == "escape-protocol");
    if (mode == "paste" || mode == "bracketed")
        return bench_paste(*e, path, static_cast<size_t>(count), mode == "bracketed", timeout_s);
    if (mode == "edge")
        return bench_edge(*e, path, count, timeout_s);
    return usage(argv[0]);
}
