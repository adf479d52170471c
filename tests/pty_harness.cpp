// The pseudo-terminal harness: starting the child, pumping its output into libvterm, keys from
// terminfo, waits with deadlines, and reading the emulated screen back.
// SPDX-License-Identifier: MIT
#include "pty_harness.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <curses.h>
#include <term.h>

#ifndef NIB_BINARY
#error "NIB_BINARY comes from the build"
#endif

// Runs a program on a pseudo-terminal and plays the terminal to it. pty_start forks the child; its
// output passes through drain and feed into s->raw and into a libvterm emulator, whose screen the
// row and cursor functions read back. Questions in that output are answered by the emulator or by
// script_terminal, which queues timed writes in due_writes. No thread does this in the background:
// reading and due writes happen while a caller is inside pty_pump or a function that waits or
// sends. pty_end kills and reaps a child still running and frees the rest.
void PrintTo(const PtyPos &pos, std::ostream *os) {
    *os << "(" << pos.row << ", " << pos.col << ")";
}

// The steady clock never jumps when the system time is set, so differences between two calls can
// be held against deadlines. The value itself has no meaning as a date.
long long pty_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool pty_wrapped() {
    const char *wrapper = getenv("NIB_TEST_WRAPPER");
    return wrapper != nullptr && wrapper[0] != '\0';
}

// LC_ALL and LC_CTYPE take precedence over LANG for the character encoding, so LANG would have no
// effect on it while either is set.
void pty_set_locale(const std::string &locale) {
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", locale.c_str(), 1);
}

std::vector<std::string> pty_command(const std::string &program,
                                     const std::vector<std::string> &args) {
    std::vector<std::string> words;
    // NIB_TEST_WRAPPER, words split at spaces, runs the program (a memory checker, say).
    const char *wrapper = getenv("NIB_TEST_WRAPPER");
    std::string wrapper_words = wrapper != nullptr ? wrapper : "";
    // strtok writes into the text it splits, which is why it gets a copy and not the environment's
    // own string. Runs of spaces give no empty words: "valgrind  -q" becomes two words ahead of
    // the program.
    for (char *word = strtok(wrapper_words.data(), " "); word != nullptr;
         word = strtok(nullptr, " "))
        words.emplace_back(word);
    words.push_back(program.empty() ? NIB_BINARY : program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

std::string pty_find_program(const std::string &name) {
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // With "/usr/bin:/bin" the parts are 0 to 8 and 9 to 13; then at becomes 14, past the size of
    // 13, and the loop ends. An empty part is passed over and not taken as the current folder.
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (end > at && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return "";
}

namespace {

// Copies `from` to `to` with `from`'s mode; false when it cannot.
bool copy_with_mode(const std::string &from, const std::string &to) {
    struct stat st;
    std::error_code error;
    // The mask 07777 drops the file type from st_mode and keeps the permission, set-ID and sticky
    // bits.
    return stat(from.c_str(), &st) == 0 &&
           std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                      error) &&
           chmod(to.c_str(), st.st_mode & 07777) == 0;
}

} // namespace

// Returns an empty string on success, else the reason the case cannot run. When the caller is not
// root nothing needs changing, and *copies is simply the files. As root the program and the files
// are copied to a scratch folder and *options is rewritten to start the copy through setpriv;
// *options keeps its old content on each failing return.
std::string pty_unprivileged(PtyOptions *options, const std::vector<std::string> &files,
                             std::vector<std::string> *copies, std::string *scratch) {
    *copies = files;
    scratch->clear();
    if (geteuid() != 0)
        return "";
    std::string setpriv = pty_find_program("setpriv");
    if (setpriv.empty())
        return "running as root, and there is no setpriv to run the case as another user";
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr && !pty_wrapped())
        return "running as root, and there is no user nobody to run the case as";
    // mkdtemp fills in the X's in place, so this has to be a writable array. The folder it makes
    // is closed to other users, hence the 0755.
    char pattern[] = "/tmp/nib-unprivileged-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chmod(pattern, 0755) != 0)
        return std::string("running as root, and no scratch folder: ") + strerror(errno);
    std::string dir = pattern;
    std::string program = dir + "/nib";
    std::vector<std::string> copied;
    // The copied program gets 0755 whatever its own mode was, so that the other user can run it.
    bool copied_all =
        copy_with_mode(options->program.empty() ? NIB_BINARY : options->program, program) &&
        chmod(program.c_str(), 0755) == 0;
    for (size_t i = 0; copied_all && i < files.size(); i++) {
        copied.push_back(dir + "/" + std::to_string(i) + "-" +
                         std::filesystem::path(files[i]).filename().string());
        copied_all = copy_with_mode(files[i], copied.back());
    }
    if (!copied_all) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return "running as root, and the program or a file could not be copied";
    }
    std::vector<std::string> args;
    // Under a wrapper the user stays root but loses the capabilities that let root pass file
    // permissions. Both options are needed: at an exec, root regains what is in the bounding set
    // or the inheritable set. Without a wrapper the user becomes nobody, whose entry was checked
    // above for just this case.
    if (pty_wrapped())
        args = {"--bounding-set=-dac_override,-dac_read_search", "--inh-caps=-all"};
    else
        args = {"--reuid=" + std::to_string(nobody->pw_uid),
                "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
    // The "--" ends setpriv's own options, so that arguments of the program that begin with a dash
    // reach the program.
    args.insert(args.end(), {"--", program});
    // An argument is replaced by its copy only when it equals a file's path as a whole; a path
    // inside a longer argument stays as it is.
    for (const std::string &arg : options->args) {
        auto file = std::find(files.begin(), files.end(), arg);
        args.push_back(file == files.end() ? arg : copied[file - files.begin()]);
    }
    // The options are changed from here on, after the last step that can fail and after the old
    // program and arguments have been read.
    options->program = setpriv;
    options->args = args;
    if (options->cwd.empty())
        options->cwd = dir; // the caller's folder may be closed to nobody
    *copies = copied;
    *scratch = dir;
    return "";
}

// The leading byte tells the length and each later byte carries six bits. U+00E9 gives 0xC0 | 3
// and 0x80 | 0x29, which is C3 A9. Values are not checked, so a surrogate comes out as three
// bytes.
std::string pty_utf8(uint32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // U+1F600 gives F0 9F 98 80: the top bits are 0, then come 0x1F, 0x18 and 0.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

namespace {

// The first line of /proc/PID/syscall: "running", or the call's number and then its arguments
// in hexadecimal; empty when it cannot be read.
std::string syscall_line(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return "";
    char text[256] = "";
    bool got = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    return got ? text : "";
}

} // namespace

// Judges by the system call the process is blocked in. A read on any descriptor counts, while a
// poll counts only when it has no time limit, so that a wait for the rest of an escape sequence is
// not taken for a wait for a key. A process that is running gives no number at all, and fields is
// then 0.
bool pty_waiting_for_key(pid_t pid) {
    long call = -1;
    unsigned long args[3] = {0, 0, 0};
    int fields =
        sscanf(syscall_line(pid).c_str(), "%ld %lx %lx %lx", &call, &args[0], &args[1], &args[2]);
    if (fields >= 1 && call == SYS_read)
        return true;
#ifdef SYS_poll
    // The kernel shows whole registers, so the timeout may read ffffffff or ffffffffffffffff; cut
    // to an int both are -1. Some architectures have no poll call, hence the #ifdef.
    if (fields == 4 && call == SYS_poll) // the timeout, an int, is -1
        return static_cast<int>(args[2]) == -1;
#endif
    // The third argument of ppoll is a pointer to the time limit, and null means to wait without
    // one.
    return fields == 4 && call == SYS_ppoll && args[2] == 0; // no timespec
}

namespace {

// Title and icon name both end up in s->title, and each report counts, so output that sets both
// raises title_changes by two.
int on_termprop(VTermProp prop, VTermValue *value, void *user) {
    PtySession *s = static_cast<PtySession *>(user);
    if ((prop == VTERM_PROP_TITLE || prop == VTERM_PROP_ICONNAME) && value->string != nullptr) {
        s->title = value->string;
        s->title_changes++;
    }
    return 1;
}

// The slots are positional and the fourth is the one for terminal properties. The library keeps a
// pointer to this table, so it has to outlive every emulator.
const VTermScreenCallbacks screen_callbacks = {
    nullptr, nullptr, nullptr, on_termprop, nullptr, nullptr, nullptr, nullptr,
};

// read_available depends on this: it reads until EAGAIN, and on a blocking descriptor it would
// hang once the output was used up.
void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Handles partial writes by moving bytes forward. A full queue is waited out in steps of 100 ms
// with no deadline, and any other error ends the write without a report to the caller.
void write_all(int fd, const char *bytes, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (done <= 0)
            return;
        bytes += done;
        n -= static_cast<size_t>(done);
    }
}

// Only async-signal-safe work between fork and exec, apart from setenv in the child, which is
// single-threaded there.
[[noreturn]] void exec_child(const PtyOptions &options, const std::string &program, int slave,
                             int err_write, int input_slave) {
    // A new session has no controlling terminal, which is what lets the next call make the slave
    // the child's own; signals such as SIGWINCH then reach it from there.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    // The order matters from here on, because each later step replaces an earlier one: a separate
    // input terminal takes the place of the slave on standard input, a file takes the place of
    // that, and closing comes last. Standard output stays on the first terminal throughout.
    dup2(options.stderr_on_pty ? slave : err_write, STDERR_FILENO);
    if (input_slave >= 0)
        dup2(input_slave, STDIN_FILENO);
    if (!options.stdin_path.empty()) {
        int fd = open(options.stdin_path.c_str(), O_RDONLY);
        // A file that cannot be opened leaves standard input as the steps above set it.
        if (fd >= 0)
            dup2(fd, STDIN_FILENO);
    }
    if (options.stdin_closed)
        close(STDIN_FILENO);
    // The flag belongs to the open terminal and not to the descriptor, so standard input becomes
    // non-blocking too when it is the same slave.
    if (options.output_nonblocking)
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    // Closes the inherited masters and the spare ends of the pipe. A child that held its own
    // master would keep the terminal from hanging up when the harness closes it.
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    setenv("TERM", "xterm-256color", 1);
    pty_set_locale(options.locale);
    // ncurses would take the size from LINES and COLUMNS ahead of the terminal's, and its Escape
    // delay from ESCDELAY. All three are removed before options.env, which can set them again.
    unsetenv("LINES");
    unsetenv("COLUMNS");
    unsetenv("ESCDELAY");
    for (const std::string &entry : options.env) {
        // "NAME" alone unsets a variable and "NAME=value" sets it. The first '=' splits, so
        // "A=b=c" sets A to "b=c".
        size_t eq = entry.find('=');
        if (eq == std::string::npos)
            unsetenv(entry.c_str());
        else
            setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
        perror("pty harness: chdir");
        _exit(127);
    }
    // argv points into these strings, so words must stay unchanged from here to the exec. The null
    // pointer after the last word ends the list for execvp.
    std::vector<std::string> words = pty_command(program, options.args);
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    perror("pty harness: exec");
    // Reached only when the exec failed. _exit leaves out the exit handlers and the flushing of
    // stdio buffers, which are copies of the parent's.
    _exit(127);
}

// The scripted terminal, at the end of the file: answers to what the output asks, and writes
// that are due at a time.
void script_terminal(PtySession *s);
void send_due_writes(PtySession *s);
int until_due_write(const PtySession *s, int timeout_ms);

// Feeds the emulator, and sends back what it answers, as a terminal does (but where the
// scripted terminal answers instead).
// libvterm 0.1.4 leaves a wrap pending after a repeat (CSI n b) whose last cell is the
// second-last column, so that the next glyph goes to the next row where xterm writes the last
// column. ncurses sends such repeats (a run of stand-ins up to the bottom-right cell, which
// then scrolls the whole screen). Feeds the bytes, and after each such repeat puts the cursor
// where it stands, which ends the pending wrap.
void feed_emulator(PtySession *s, const char *bytes, size_t n) {
    VTermState *state = vterm_obtain_state(s->vt);
    // Everything before bytes + fed has gone to the emulator. The progress through a sequence is
    // kept in the session and not here, because a sequence may be cut between two reads:
    // repeat_bytes is 0 outside one, 1 after ESC, 2 after the bracket, and one more for each
    // digit.
    size_t fed = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1b) {
            // The emulator has to be up to date before its cursor is asked for, since that column
            // is where the first repeated cell will land.
            vterm_input_write(s->vt, bytes + fed, i - fed);
            fed = i;
            VTermPos pos;
            vterm_state_get_cursorpos(state, &pos);
            s->repeat_bytes = 1;
            s->repeat_count = 0;
            s->repeat_from_col = pos.col;
            continue;
        }
        if (s->repeat_bytes == 0)
            continue;
        // Right after ESC only the bracket goes on; after the bracket only digits do. Any other
        // byte ends the sequence and is looked at below.
        if (s->repeat_bytes == 1 ? c == '[' : c >= '0' && c <= '9') {
            // The test is false for the bracket itself, which is no digit. The cap keeps a long
            // run of digits from overflowing the int.
            if (s->repeat_bytes++ > 1)
                s->repeat_count = std::min(s->repeat_count * 10 + (c - '0'), 100000);
            continue;
        }
        // At least the bracket must have been seen, so ESC b is not taken for a repeat.
        bool repeat = s->repeat_bytes > 1 && c == 'b';
        s->repeat_bytes = 0;
        if (!repeat)
            continue;
        vterm_input_write(s->vt, bytes + fed, i + 1 - fed);
        fed = i + 1;
        // A count that is left out or 0 repeats once.
        int count = std::max(s->repeat_count, 1);
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        // On 80 columns, a repeat of 9 from column 70 ends at 70 + 9 - 1 = 78, the second-last,
        // and the cursor then stands at 79. Only then is the cursor set again, to where it already
        // is; the sequence counts from 1, the emulator from 0.
        if (s->repeat_from_col + count - 1 == s->cols - 2 && pos.col == s->cols - 1) {
            std::string here =
                "\x1b[" + std::to_string(pos.row + 1) + ";" + std::to_string(pos.col + 1) + "H";
            vterm_input_write(s->vt, here.data(), here.size());
        }
    }
    vterm_input_write(s->vt, bytes + fed, n - fed);
}

// The bytes go into raw first, because script_terminal scans raw and not the argument.
void feed(PtySession *s, const char *bytes, size_t n) {
    s->raw.append(bytes, n);
    feed_emulator(s, bytes, n);
    char answer[256];
    size_t got;
    // The emulator's answers are taken out even when the scripted terminal answers instead; they
    // are then dropped, so that they do not pile up in the emulator.
    while ((got = vterm_output_read(s->vt, answer, sizeof answer)) > 0)
        if (s->answers == PtyAnswers::emulator)
            write_all(s->master, answer, got);
    script_terminal(s);
}

// Appends what `fd` holds now to *got; false once the writing side is gone for good.
bool read_available(int fd, std::string *got) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            got->append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EAGAIN)
            return true;
        else if (n == 0 || errno != EINTR)
            return false; // end of file, or EIO once no child holds the terminal
    }
}

// Reads what is there now; true when anything was read.
bool drain(PtySession *s) {
    // raw and err only grow here, so comparing their total size before and after tells whether
    // anything came from either.
    size_t before = s->raw.size() + s->err.size();
    if (!s->output_ended) {
        std::string got;
        // The last read can bring bytes and the end together, so what was got is fed even after
        // output_ended is set.
        s->output_ended = !read_available(s->master, &got);
        if (!got.empty())
            feed(s, got.data(), got.size());
    }
    // Setting err_fd to -1 also takes it out of the poll in pty_pump.
    if (s->err_fd >= 0 && !read_available(s->err_fd, &s->err)) {
        close(s->err_fd);
        s->err_fd = -1;
    }
    bool any = s->raw.size() + s->err.size() > before;
    if (any)
        s->last_output_ms = pty_now_ms();
    return any;
}

// With WNOHANG this only looks; with 0 it blocks until the child ends. wait4 gives the memory use
// of this one child, in kilobytes on Linux. Once exited is set the pid is not waited for again, as
// the system may give it to another process.
void reap(PtySession *s, int options) {
    if (s->exited || s->pid <= 0)
        return;
    int status = 0;
    rusage usage{};
    pid_t got = wait4(s->pid, &status, options, &usage);
    if (got == s->pid) {
        s->exited = true;
        s->wait_status = status;
        s->max_rss_kb = usage.ru_maxrss;
    }
}

// The session's emulator, of its size, on the screen the child starts on.
void start_emulator(PtySession *s) {
    // The alternate screen is enabled before the reset, which brings both screens to their first
    // state. The callbacks hold the pointer s, so the session must stay at its address until
    // pty_end frees the emulator.
    s->vt = vterm_new(s->rows, s->cols);
    vterm_set_utf8(s->vt, 1);
    s->screen = vterm_obtain_screen(s->vt);
    vterm_screen_enable_altscreen(s->screen, 1);
    vterm_screen_set_callbacks(s->screen, &screen_callbacks, s);
    vterm_screen_reset(s->screen, 1);
    s->last_output_ms = pty_now_ms();
}

void trim_right(std::string *text) {
    // A text of spaces alone, or an empty one, has no last character to keep and becomes empty.
    size_t end = text->find_last_not_of(' ');
    text->erase(end == std::string::npos ? 0 : end + 1);
}

} // namespace

// On failure the reason is in s->err, and masters already opened stay in the session for pty_end
// to close.
bool pty_start(PtySession *s, const PtyOptions &options) {
    std::string program = options.program.empty() ? NIB_BINARY : options.program;
    s->answers = options.answers;
    s->answers_held = options.answers_held;
    s->answers_split = options.answers_split;
    s->paste_mode_report = options.paste_mode_report;
    s->answers_cut_at = options.answers_cut_at;
    s->answers_gap_ms = options.answers_gap_ms;
    s->keys_before_answers = options.keys_before_answers;
    s->rows = options.rows;
    s->cols = options.cols;
    // Remembers the TERM the child will see, so that key names are turned into the bytes of that
    // terminal's description. The last entry wins, as it does in the child.
    for (const std::string &entry : options.env)
        if (entry.rfind("TERM=", 0) == 0)
            s->term = entry.substr(5);
    // The size is given when the terminal is opened, so that the child finds it right at its first
    // look.
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.cols);
    int slave = -1;
    if (openpty(&s->master, &slave, nullptr, nullptr, &size) != 0) {
        s->err = std::string("openpty: ") + strerror(errno);
        return false;
    }
    // Taken before the child can change them, so that a test can compare the modes after it ends.
    tcgetattr(slave, &s->termios_before);
    int input_slave = -1;
    if (options.separate_input &&
        openpty(&s->input_master, &input_slave, nullptr, nullptr, &size) != 0) {
        s->err = std::string("openpty: ") + strerror(errno);
        close(slave);
        return false;
    }
    int err_pipe[2] = {-1, -1};
    if (!options.stderr_on_pty && pipe(err_pipe) != 0) {
        s->err = std::string("pipe: ") + strerror(errno);
        close(slave);
        return false;
    }
    s->pid = fork();
    // The child never comes back from this call.
    if (s->pid == 0)
        exec_child(options, program, slave, err_pipe[1], input_slave);
    // The parent must not keep the child's ends open: the master reports its end only once nobody
    // holds the slave, and the error pipe only once nobody holds its writing end.
    close(slave);
    if (input_slave >= 0)
        close(input_slave);
    if (err_pipe[1] >= 0)
        close(err_pipe[1]);
    s->err_fd = err_pipe[0];
    if (s->pid < 0) {
        s->err = std::string("fork: ") + strerror(errno);
        return false;
    }
    set_nonblocking(s->master);
    if (s->err_fd >= 0)
        set_nonblocking(s->err_fd);

    // Output written since the fork is not lost; it waits in the terminal until the first drain.
    start_emulator(s);
    return true;
}

// An emulator with no child, fed through pty_take_output. With PtyAnswers::none nothing is sent
// back, as there is no terminal to send it to.
void pty_start_emulator(PtySession *s, int rows, int cols) {
    s->rows = rows;
    s->cols = cols;
    s->answers = PtyAnswers::none;
    start_emulator(s);
}

// SIGKILL cannot be caught, so the blocking reap after it comes to an end. The fields are reset so
// that a second call finds nothing left to close or free.
void pty_end(PtySession *s) {
    if (s->pid > 0 && !s->exited) {
        kill(s->pid, SIGKILL);
        reap(s, 0);
    }
    for (int *fd : {&s->master, &s->input_master, &s->err_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (s->vt != nullptr)
        vterm_free(s->vt);
    s->vt = nullptr;
    s->screen = nullptr;
}

// Returns true when output was read, and false possibly before timeout_ms is over: the wait is cut
// short when a due write falls inside it, and that write goes out at the next call. Callers
// therefore loop and keep their own clock.
bool pty_pump(PtySession *s, int timeout_ms) {
    send_due_writes(s);
    timeout_ms = until_due_write(s, timeout_ms);
    // Output already there is returned at once, before any waiting.
    if (drain(s))
        return true;
    pollfd fds[2];
    nfds_t n = 0;
    if (!s->output_ended)
        fds[n++] = pollfd{s->master, POLLIN, 0};
    if (s->err_fd >= 0)
        fds[n++] = pollfd{s->err_fd, POLLIN, 0};
    if (n == 0) {
        // Nothing left to read; still let the time pass, so that waits stay waits.
        if (timeout_ms > 0)
            usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return false;
    }
    if (poll(fds, n, timeout_ms) <= 0)
        return false;
    return drain(s);
}

void pty_take_output(PtySession *s, const std::string &bytes) {
    if (bytes.empty())
        return;
    feed(s, bytes.data(), bytes.size());
    s->last_output_ms = pty_now_ms();
}

bool pty_wait_quiet(PtySession *s, int quiet_ms, int deadline_ms) {
    long long start = pty_now_ms();
    for (;;) {
        long long now = pty_now_ms();
        // Counts from the later of this call and the last output, so that quiet from before the
        // call does not count. With quiet_ms 100 and output 30 ms ago, the pump below waits at
        // most 70 ms.
        long long since = now - std::max(start, s->last_output_ms);
        if (since >= quiet_ms)
            return true;
        if (now - start >= deadline_ms)
            return false;
        pty_pump(s, static_cast<int>(quiet_ms - since));
    }
}

// The predicate is asked at least once, even with a deadline of 0, and always after reading what
// is there. The pumps are short because a predicate may look at something other than output, as
// pty_in_key_wait does.
bool pty_wait_until(PtySession *s, const std::function<bool(const PtySession *)> &predicate,
                    int deadline_ms) {
    long long start = pty_now_ms();
    for (;;) {
        drain(s);
        if (predicate(s))
            return true;
        if (pty_now_ms() - start >= deadline_ms)
            return false;
        pty_pump(s, 20);
    }
}

// Searches all output since the start, so bytes that came before this call satisfy it at once. To
// wait for a second occurrence, use pty_wait_until with a position, as pty_wait_first_paint does.
bool pty_wait_output(PtySession *s, const std::string &bytes, int deadline_ms) {
    return pty_wait_until(
        s, [&](const PtySession *t) { return t->raw.find(bytes) != std::string::npos; },
        deadline_ms);
}

namespace {

// A deadline stretched under a wrapper such as valgrind, which follows every process a test
// starts: there a start or an exit takes several times as long.
int wrapped_deadline(int deadline_ms) {
    return pty_wrapped() ? 4 * deadline_ms : deadline_ms;
}

} // namespace

bool pty_wait_first_paint(PtySession *s, int deadline_ms) {
    const std::string keypad_on = pty_key_bytes("keypad_on", s->term);
    long long start = pty_now_ms();
    if (!pty_wait_output(s, keypad_on, deadline_ms))
        return false;
    // The first paint clears the screen (as xterm's and screen's descriptions clear it).
    size_t after = s->raw.find(keypad_on);
    // Both waits share one deadline, and the second gets what the first left over.
    long long left = deadline_ms - (pty_now_ms() - start);
    return pty_wait_until(
        s,
        [&](const PtySession *t) {
            // Both forms go home first; one then erases the whole screen, the other from the
            // cursor on, which comes to the same from the top corner.
            return t->raw.find("\x1b[H\x1b[2J", after) != std::string::npos ||
                   t->raw.find("\x1b[H\x1b[J", after) != std::string::npos;
        },
        static_cast<int>(std::max(0LL, left)));
}

bool pty_wait_ready(PtySession *s, int deadline_ms) {
    // Stretched once, here; the waits below are given parts of the stretched time and do not
    // stretch it again.
    deadline_ms = wrapped_deadline(deadline_ms);
    long long start = pty_now_ms();
    if (!pty_wait_output(s, pty_key_bytes("keypad_on", s->term), deadline_ms))
        return false;
    // The first paint goes out whole once it is ready, which under a slow wrapper can be a
    // long pause after the keypad's mode: that pause is not quiet. A start that never clears
    // the screen is left to the quiet wait.
    pty_wait_first_paint(s, static_cast<int>(deadline_ms - (pty_now_ms() - start)));
    // Can be negative when the waits above used everything up, hence the lower bound of 0.
    long long left = deadline_ms - (pty_now_ms() - start);
    return pty_wait_quiet(s, 100, static_cast<int>(std::max(0LL, left)));
}

// Keeps pumping while it waits, because a child blocked on a full terminal would never get to its
// exit. A child still running at the deadline is killed, and the result then has exited false
// although s->exited is true.
PtyExit pty_wait_exit(PtySession *s, int deadline_ms) {
    long long start = pty_now_ms();
    deadline_ms = wrapped_deadline(deadline_ms);
    PtyExit result;
    for (;;) {
        reap(s, WNOHANG);
        if (s->exited)
            break;
        if (pty_now_ms() - start >= deadline_ms) {
            kill(s->pid, SIGKILL);
            reap(s, 0);
            drain(s);
            return result;
        }
        pty_pump(s, 10);
    }
    // What it wrote just before it ended is still in the pipes.
    while (pty_pump(s, 0)) {
    }
    result.exited = true;
    // Only one of the two applies: a status for a child that ended by itself, a signal number for
    // one that was killed.
    if (WIFEXITED(s->wait_status))
        result.status = WEXITSTATUS(s->wait_status);
    if (WIFSIGNALED(s->wait_status))
        result.signal = WTERMSIG(s->wait_status);
    return result;
}

std::string pty_capability(const std::string &name, const std::string &term) {
    // The entries are kept apart from the terminal library's current one, so that a caller
    // that loads its own (or runs the library in-process) neither loses it nor has it replaced.
    // Never destroyed, so that the entries stay reachable to the end (they are never freed).
    static auto *entries = new std::map<std::string, TERMINAL *>;
    TERMINAL *previous = cur_term;
    auto found = entries->find(term);
    if (found == entries->end()) {
        int error = 0;
        // Given a place for the error, setupterm returns on an unknown terminal; with a null
        // pointer it would print a message and end the program. The failure is not remembered, so
        // the next call tries again.
        if (setupterm(const_cast<char *>(term.c_str()), -1, &error) != OK) {
            set_curterm(previous);
            return "";
        }
        found = entries->emplace(term, cur_term).first;
    } else {
        set_curterm(found->second);
    }
    const char *value = tigetstr(const_cast<char *>(name.c_str()));
    // tigetstr returns null for a capability the terminal lacks and -1 for a name that is no
    // string capability; both become an empty text. The value is copied before the current entry
    // is switched back.
    std::string text = value != nullptr && value != reinterpret_cast<char *>(-1) ? value : "";
    set_curterm(previous);
    return text;
}

namespace {

struct NamedKey {
    const char *name;
    const char *capability;
};

// The keypad modes are no keys; they are here so that pty_key_bytes can look them up, and
// pty_key_names leaves them out.
const NamedKey named_keys[] = {
    {"up", "kcuu1"},       {"down", "kcud1"},      {"left", "kcub1"},    {"right", "kcuf1"},
    {"home", "khome"},     {"end", "kend"},        {"ppage", "kpp"},     {"npage", "knp"},
    {"dc", "kdch1"},       {"ic", "kich1"},        {"backspace", "kbs"}, {"kpenter", "kent"},
    {"keypad_on", "smkx"}, {"keypad_off", "rmkx"}, {"f1", "kf1"},        {"f2", "kf2"},
    {"f3", "kf3"},         {"f4", "kf4"},          {"f5", "kf5"},        {"f6", "kf6"},
    {"f7", "kf7"},         {"f8", "kf8"},          {"f9", "kf9"},        {"f10", "kf10"},
    {"f11", "kf11"},       {"f12", "kf12"},        {"begin", "kb2"},     {"ctrl-home", "kHOM5"},
    {"ctrl-end", "kEND5"},
};

} // namespace

std::vector<std::string> pty_key_names() {
    std::vector<std::string> names;
    for (const NamedKey &key : named_keys)
        if (std::string(key.name).rfind("keypad_", 0) != 0)
            names.push_back(key.name);
    return names;
}

// Tries the table first, then the fixed names, then caret notation, and else takes the name as the
// text to type, so a misspelt key name is sent letter by letter. A key the terminal's description
// lacks gives an empty string.
std::string pty_key_bytes(const std::string &name, const std::string &term) {
    for (const NamedKey &key : named_keys)
        if (name == key.name)
            return pty_capability(key.capability, term);
    if (name == "escape")
        return "\x1b";
    if (name == "enter")
        return "\r";
    if (name == "tab")
        return "\t";
    if (name == "space")
        return " ";
    // "^A" is 0x41 & 0x1f, which is 1; "^[" is 0x5b & 0x1f, which is Escape. "^?" is Delete, 127,
    // which the mask could not give.
    if (name.size() == 2 && name[0] == '^')
        return std::string(1, static_cast<char>(name[1] == '?' ? 127 : (name[1] & 0x1f)));
    return name;
}

// With a separate input terminal the keys go there; otherwise the one master serves both
// directions.
void pty_send_bytes(PtySession *s, const std::string &bytes) {
    write_all(s->input_master >= 0 ? s->input_master : s->master, bytes.data(), bytes.size());
}

// Reads the child's output between writes: a child that blocks on its own full output stops
// reading its input, and both sides would then wait for each other. The deadline covers the whole
// text and is looked at when a write does not go through.
bool pty_send_large(PtySession *s, const std::string &bytes, int deadline_ms) {
    int fd = s->input_master >= 0 ? s->input_master : s->master;
    long long deadline = pty_now_ms() + deadline_ms;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (pty_now_ms() > deadline)
            return false;
        pollfd p[2] = {{fd, POLLOUT, 0}, {s->master, POLLIN, 0}};
        // The output side comes second in the array, so that it can be left out by the count once
        // output has ended.
        poll(p, s->output_ended ? 1 : 2, 10);
        drain(s);
    }
    return true;
}

std::string pty_bracketed(const std::string &text) {
    return pty_capability("PS") + text + pty_capability("PE");
}

void pty_send_key(PtySession *s, const std::string &name) {
    pty_send_bytes(s, pty_key_bytes(name, s->term));
}

void pty_send_keys(PtySession *s, const std::vector<std::string> &names) {
    // Only a lone Escape can run into the next key; everything else may go in one write.
    std::string pending;
    for (const std::string &name : names) {
        std::string bytes = pty_key_bytes(name, s->term);
        if (bytes != "\x1b") {
            pending += bytes;
            continue;
        }
        // What was collected goes out before the Escape, so the order of the keys is kept. The
        // quiet wait afterwards lets the child take the Escape as a key of its own and not as the
        // start of a sequence.
        pty_send_bytes(s, pending);
        pending.clear();
        pty_send_bytes(s, bytes);
        pty_wait_quiet(s, 150);
    }
    if (pending.empty() && !names.empty())
        return; // the last key was an Escape, already waited for
    pty_send_bytes(s, pending);
    pty_wait_quiet(s);
}

// Trailing spaces are cut, so written spaces at the end of a row look the same as cells never
// written.
std::string pty_row(const PtySession *s, int row) {
    std::string text;
    for (int col = 0; col < s->cols; col++) {
        VTermScreenCell cell;
        vterm_screen_get_cell(s->screen, VTermPos{row, col}, &cell);
        if (cell.chars[0] == 0) {
            text += ' ';
            continue;
        }
        // One cell may hold a base character and the combining marks after it.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; i++)
            text += pty_utf8(cell.chars[i]);
        // A wide glyph covers the next cell as well, which has no text of its own. One at column 4
        // with width 2 moves col to 5, and the loop goes on at 6.
        if (cell.width > 1)
            col += cell.width - 1;
    }
    trim_right(&text);
    return text;
}

std::vector<std::string> pty_rows(const PtySession *s) {
    std::vector<std::string> rows;
    for (int row = 0; row < s->rows; row++)
        rows.push_back(pty_row(s, row));
    return rows;
}

// One mark for each cell, so an index into the result is a column, and a wide glyph has two; in
// pty_row's text it is one character. Cells 2 and 3 in reverse give two spaces and "rr".
std::string pty_row_reverse(const PtySession *s, int row) {
    std::string marks;
    for (int col = 0; col < s->cols; col++) {
        VTermScreenCell cell;
        vterm_screen_get_cell(s->screen, VTermPos{row, col}, &cell);
        marks += cell.attrs.reverse ? 'r' : ' ';
    }
    trim_right(&marks);
    return marks;
}

PtyPos pty_cursor(const PtySession *s) {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(s->vt), &pos);
    return PtyPos{pos.row, pos.col};
}

std::string pty_dump(const PtySession *s) {
    std::string out;
    PtyPos cursor = pty_cursor(s);
    char line[64];
    snprintf(line, sizeof line, "screen %dx%d, cursor (%d,%d):\n", s->rows, s->cols, cursor.row,
             cursor.col);
    out += line;
    for (int row = 0; row < s->rows; row++) {
        snprintf(line, sizeof line, "%3d|", row);
        out += line + pty_row(s, row) + "|\n";
    }
    return out;
}

// The emulator is resized before the terminal, whose change of size sends SIGWINCH to the child:
// what the child redraws then meets an emulator of the new size. A separate input terminal keeps
// its old size.
void pty_resize(PtySession *s, int rows, int cols) {
    vterm_set_size(s->vt, rows, cols);
    s->rows = rows;
    s->cols = cols;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ioctl(s->master, TIOCSWINSZ, &size);
}

void pty_signal(PtySession *s, int signal_number) {
    // After the child has been reaped its pid may belong to another process, so nothing is sent
    // then.
    if (s->pid > 0 && !s->exited)
        kill(s->pid, signal_number);
}

void pty_close_input(PtySession *s) {
    // Without a separate input terminal this closes the only master, which hangs up the child's
    // terminal. No more output can be read from it, and output_ended keeps drain and poll away
    // from the closed descriptor.
    int *fd = s->input_master >= 0 ? &s->input_master : &s->master;
    close(*fd);
    *fd = -1;
    if (fd == &s->master)
        s->output_ended = true;
}

void pty_close_err(PtySession *s) {
    // After this the child's writes to standard error fail with a broken pipe.
    if (s->err_fd >= 0)
        close(s->err_fd);
    s->err_fd = -1;
}

bool pty_termios(const PtySession *s, termios *out) {
    return s->master >= 0 && tcgetattr(s->master, out) == 0;
}

bool pty_termios_equal(const termios &a, const termios &b) {
    // Compared field by field, because a comparison of the whole structures would take in padding
    // bytes too.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

namespace {

constexpr int split_gap_ms = 100;

int keys_fd(const PtySession *s) {
    return s->input_master >= 0 ? s->input_master : s->master;
}

// Writes `bytes` `delay_ms` after the last write still due (or after now), so that writes stay
// in order.
void schedule(PtySession *s, long long delay_ms, const std::string &bytes) {
    // With the last write due at 500 and a delay of 100, the new one is due at 600, even when it
    // is only 450 now. send_due_writes and until_due_write rely on this order.
    long long after = pty_now_ms();
    if (!s->due_writes.empty())
        after = std::max(after, s->due_writes.back().due_ms);
    s->due_writes.push_back(PtyTimedWrite{after + delay_ms, bytes});
}

void send_answer(PtySession *s, const std::string &bytes) {
    // answers_split takes precedence over answers_cut_at. It cuts after 4 bytes: ESC [ ? 6 2 ; c
    // goes out as ESC [ ? 6 and, 100 ms later, 2 ; c.
    std::vector<size_t> cuts = s->answers_split ? std::vector<size_t>{4} : s->answers_cut_at;
    int gap_ms = s->answers_split ? split_gap_ms : s->answers_gap_ms;
    std::string keys;
    // The swap empties the session's keys, so they go ahead of one answer only, in the same write
    // as its first piece.
    keys.swap(s->keys_before_answers);
    size_t from = 0;
    for (size_t cut : cuts) {
        // A cut that does not lie past the one before, or lies at or beyond the end, is passed
        // over, so no piece is ever empty.
        if (cut <= from || cut >= bytes.size())
            continue;
        schedule(s, from == 0 ? 0 : gap_ms, keys + bytes.substr(from, cut - from));
        keys.clear();
        from = cut;
    }
    schedule(s, from == 0 ? 0 : gap_ms, keys + bytes.substr(from));
}

void answer(PtySession *s, const std::string &bytes) {
    // An empty answer means that this kind of terminal keeps silent.
    if (bytes.empty())
        return;
    if (s->answers_held)
        s->held_answers.push_back(bytes);
    else
        send_answer(s, bytes);
}

// The main and the alternate screen each have a stack of their own, so flags pushed on one are not
// in force on the other.
std::vector<unsigned> *keyboard_stack(PtySession *s) {
    return &s->keyboard_flags[s->alternate_screen ? 1 : 0];
}

// The number in `digits`, or `omitted` when there are none (or anything else).
unsigned number_in(const std::string &digits, unsigned omitted) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return omitted;
    // Nine digits are at most 999999999, which fits an unsigned int, so a long number is cut and
    // cannot overflow.
    return static_cast<unsigned>(std::stoul(digits.substr(0, 9)));
}

// A control sequence in the output: `body` is what follows ESC [.
void sequence_seen(PtySession *s, const std::string &body) {
    const bool kitty = s->answers == PtyAnswers::kitty;
    const bool xterm = s->answers == PtyAnswers::xterm;
    if (body == "?2004$p") {
        // Questions are counted whether or not this terminal answers them. The answer gives 1 for
        // paste mode on and 2 for off, unless the session sets a report of its own.
        s->questions_seen++;
        if (kitty || xterm)
            answer(s, "\x1b[?2004;" +
                          std::to_string(s->paste_mode_report >= 0 ? s->paste_mode_report
                                         : s->paste_mode_on        ? 1
                                                                   : 2) +
                          "$y");
    } else if (body == "?u") {
        s->questions_seen++;
        if (kitty)
            answer(s, "\x1b[?" + std::to_string(pty_keyboard_flags(s)) + "u");
    } else if (body == "c" || body == "0c") {
        s->questions_seen++;
        answer(s, kitty   ? "\x1b[?62;c"
                  : xterm ? "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"
                  : s->answers == PtyAnswers::attributes_only ? "\x1b[?1;2c"
                                                              : "");
    } else if (body == "?2004h" || body == "?2004l") {
        s->paste_mode_on = body.back() == 'h';
    } else if (body == "?1049h" || body == "?1049l" || body == "?1047h" || body == "?1047l" ||
               body == "?47h" || body == "?47l") {
        s->alternate_screen = body.back() == 'h';
    } else if (kitty && body.size() >= 2 && body.back() == 'u' &&
               (body[0] == '>' || body[0] == '<' || body[0] == '=')) {
        // '>' pushes flags, '<' pops as many entries as it says or one, and '=' replaces the top
        // entry.
        std::vector<unsigned> *stack = keyboard_stack(s);
        std::string digits = body.substr(1, body.size() - 2);
        if (body[0] == '>') {
            stack->push_back(number_in(digits, 0));
        } else if (body[0] == '<') {
            for (unsigned n = number_in(digits, 1); n > 0 && !stack->empty(); n--)
                stack->pop_back();
        } else {
            // Setting needs a top entry, so an empty stack first gets one.
            if (stack->empty())
                stack->push_back(0);
            // Only what stands before the ';' is used: "=5;1u" sets the flags to 5.
            stack->back() = number_in(digits.substr(0, digits.find(';')), 0);
        }
    }
}

void script_terminal(PtySession *s) {
    if (s->answers == PtyAnswers::emulator)
        return;
    const std::string &raw = s->raw;
    // Scanning goes on where the last call stopped. A sequence that is not all there yet leaves
    // this at its ESC, so that the next call reads it again from its start and answers it once.
    size_t at = s->scripted_up_to;
    while (at < raw.size()) {
        if (raw[at] != '\x1b') {
            at++;
            continue;
        }
        if (at + 1 == raw.size())
            break; // the rest is still to come
        if (raw[at + 1] != '[') {
            // Steps over the ESC alone, so that a second ESC right behind it can still begin a
            // sequence.
            at++;
            continue;
        }
        size_t end = at + 2;
        // Parameter and intermediate bytes run from 0x20 to 0x3f, and the final byte from 0x40 to
        // 0x7e. For ESC [ ? u, end stops at index 3 and the body is "?u". Any other byte breaks
        // the sequence off, and scanning goes on at that byte.
        while (end < raw.size() && raw[end] >= 0x20 && raw[end] <= 0x3f)
            end++;
        if (end == raw.size())
            break;
        if (raw[end] >= 0x40 && raw[end] <= 0x7e) {
            sequence_seen(s, raw.substr(at + 2, end + 1 - (at + 2)));
            end++;
        }
        at = end;
    }
    s->scripted_up_to = at;
    send_due_writes(s);
}

void send_due_writes(PtySession *s) {
    long long now = pty_now_ms();
    size_t sent = 0;
    // The queue is in order of time, so the first write not yet due ends the loop. The sent ones
    // are erased together afterwards, as erasing inside the loop would shift the entries it
    // indexes.
    while (sent < s->due_writes.size() && s->due_writes[sent].due_ms <= now) {
        const std::string &bytes = s->due_writes[sent++].bytes;
        write_all(keys_fd(s), bytes.data(), bytes.size());
    }
    s->due_writes.erase(s->due_writes.begin(), s->due_writes.begin() + sent);
}

int until_due_write(const PtySession *s, int timeout_ms) {
    if (s->due_writes.empty())
        return timeout_ms;
    long long left = std::max(0LL, s->due_writes.front().due_ms - pty_now_ms());
    // A negative timeout means no limit, so the due write alone then sets the wait. With a timeout
    // of 20 and a write due in 5, the result is 5.
    return timeout_ms < 0 || left < timeout_ms ? static_cast<int>(left) : timeout_ms;
}

// The parts of a key's sequence. number is the text before the modifiers, and final the byte that
// ends the sequence; with a letter other than u as final, the number can be left out when there
// are no modifiers.
struct KittyKey {
    const char *name;
    const char *number;
    char final;
};

// The keys that are no text, in the form the protocol's first flag sends them.
const KittyKey kitty_keys[] = {
    {"escape", "27", 'u'},
    {"enter", "13", 'u'},
    {"tab", "9", 'u'},
    {"backspace", "127", 'u'},
    {"up", "1", 'A'},
    {"down", "1", 'B'},
    {"right", "1", 'C'},
    {"left", "1", 'D'},
    {"home", "1", 'H'},
    {"end", "1", 'F'},
    {"ic", "2", '~'},
    {"dc", "3", '~'},
    {"ppage", "5", '~'},
    {"npage", "6", '~'},
    {"f1", "1", 'P'},
    {"f2", "1", 'Q'},
    {"f3", "13", '~'},
    {"f4", "1", 'S'},
    {"f5", "15", '~'},
    {"f6", "17", '~'},
    {"f7", "18", '~'},
    {"f8", "19", '~'},
    {"f9", "20", '~'},
    {"f10", "21", '~'},
    {"f11", "23", '~'},
    {"f12", "24", '~'},
    {"kp0", "57399", 'u'},
    {"kp1", "57400", 'u'},
    {"kp2", "57401", 'u'},
    {"kp3", "57402", 'u'},
    {"kp4", "57403", 'u'},
    {"kp5", "57404", 'u'},
    {"kp6", "57405", 'u'},
    {"kp7", "57406", 'u'},
    {"kp8", "57407", 'u'},
    {"kp9", "57408", 'u'},
    {"kpdecimal", "57409", 'u'},
    {"kpdivide", "57410", 'u'},
    {"kpmultiply", "57411", 'u'},
    {"kpsubtract", "57412", 'u'},
    {"kpadd", "57413", 'u'},
    {"kpenter", "57414", 'u'},
    {"kpequal", "57415", 'u'},
    {"kpseparator", "57416", 'u'},
    {"kpleft", "57417", 'u'},
    {"kpright", "57418", 'u'},
    {"kpup", "57419", 'u'},
    {"kpdown", "57420", 'u'},
    {"kpppage", "57421", 'u'},
    {"kpnpage", "57422", 'u'},
    {"kphome", "57423", 'u'},
    {"kpend", "57424", 'u'},
    {"kpic", "57425", 'u'},
    {"kpdc", "57426", 'u'},
    {"kpbegin", "57427", 'u'},
};

constexpr unsigned kitty_shift = 1;
// The bits of capslock and numlock as kitty_modifier numbers them; the two have to agree.
constexpr unsigned kitty_locks = 64 | 128;

unsigned kitty_modifier(const std::string &name) {
    // The position in this list is the bit the protocol gives the modifier, so the order is fixed:
    // ctrl is third and gives 4. An unknown name gives 0.
    const char *const names[] = {"shift", "alt",  "ctrl",     "super",
                                 "hyper", "meta", "capslock", "numlock"};
    for (unsigned bit = 0; bit < 8; bit++)
        if (name == names[bit])
            return 1u << bit;
    return 0;
}

// CSI number ; modifiers final, the number and the modifiers left out where they may be.
std::string kitty_sequence(const std::string &number, unsigned modifiers, char final) {
    // The protocol sends the modifier bits plus one: Ctrl and up is ESC [ 1 ; 5 A. Without
    // modifiers up is ESC [ A, but F5 keeps its number, as ESC [ 1 5 ~.
    if (modifiers != 0)
        return "\x1b[" + number + ";" + std::to_string(modifiers + 1) + final;
    bool lettered = final != 'u' && final != '~';
    return "\x1b[" + (lettered ? std::string() : number) + final;
}

} // namespace

int pty_questions_seen(const PtySession *s) {
    return s->questions_seen;
}

void pty_release_answers(PtySession *s) {
    s->answers_held = false;
    // The answers are queued in the order of their questions. Those due now go out at the end of
    // this function, later pieces at later pumps.
    for (const std::string &bytes : s->held_answers)
        send_answer(s, bytes);
    s->held_answers.clear();
    send_due_writes(s);
}

void pty_release_answers_in_paste(PtySession *s, const std::string &text) {
    size_t half = text.size() / 2;
    // Everything goes through the one queue, which keeps the order: for "abcd" the child gets the
    // start marker and "ab", then the held answers, then "cd" and the end marker.
    schedule(s, 0, pty_capability("PS") + text.substr(0, half));
    s->answers_held = false;
    for (const std::string &bytes : s->held_answers)
        send_answer(s, bytes);
    s->held_answers.clear();
    schedule(s, 0, text.substr(half) + pty_capability("PE"));
    send_due_writes(s);
}

unsigned pty_keyboard_flags(const PtySession *s) {
    const std::vector<unsigned> &stack = s->keyboard_flags[s->alternate_screen ? 1 : 0];
    return stack.empty() ? 0 : stack.back();
}

std::string pty_kitty_key_bytes(const std::string &name) {
    // The key is what follows the last '+' that joins; "ctrl++" is Ctrl and '+'.
    size_t join = name.size() >= 2 ? name.rfind('+', name.size() - 2) : std::string::npos;
    std::string key = join == std::string::npos ? name : name.substr(join + 1);
    unsigned modifiers = 0;
    // Goes through the names before the key, split at each '+'. "ctrl+shift+a" gives 4 | 1 = 5;
    // one unknown name makes the whole result empty.
    for (size_t start = 0; join != std::string::npos && start < join;) {
        size_t end = name.find('+', start);
        unsigned bit = kitty_modifier(name.substr(start, end - start));
        if (bit == 0)
            return "";
        modifiers |= bit;
        start = end + 1;
    }
    unsigned pressed = modifiers & ~kitty_locks; // what changes the bytes
    if (key == "space")
        key = " ";
    if (key.size() == 1) {
        unsigned char c = static_cast<unsigned char>(key[0]);
        // Plain or shifted characters are sent as text, and the locks do not change that:
        // "shift+a" is "A" and "capslock+a" is "a".
        if ((pressed & ~kitty_shift) == 0) // text
            return std::string(1, static_cast<char>(pressed != 0 ? toupper(c) : c));
        // The number is that of the unshifted letter, with Shift told by the modifiers:
        // "ctrl+shift+a" is ESC [ 97 ; 6 u.
        return kitty_sequence(std::to_string(tolower(c)), modifiers, 'u');
    }
    for (const KittyKey &k : kitty_keys) {
        if (key != k.name)
            continue;
        // These three keep their old single bytes while nothing but a lock is on; with a modifier
        // they fall through to a sequence.
        if (pressed == 0 && key == "enter")
            return "\r";
        if (pressed == 0 && key == "tab")
            return "\t";
        if (pressed == 0 && key == "backspace")
            return "\x7f";
        // The locks are reported here, unlike with text: "numlock+up" is ESC [ 1 ; 129 A.
        return kitty_sequence(k.number, modifiers, k.final);
    }
    return "";
}

// Gives -2 when the process cannot be looked at, and -1 when it is in no system call, whether
// running or stopped outside one.
long pty_current_syscall(const PtySession *s) {
    std::string line = syscall_line(s->pid);
    if (line.empty())
        return -2;
    return line.compare(0, 7, "running") == 0 ? -1 : strtol(line.c_str(), nullptr, 10);
}

bool pty_in_key_wait(const PtySession *s) {
    return pty_waiting_for_key(s->pid);
}

bool pty_wait_blocked(PtySession *s, int deadline_ms) {
    // Output is read between the looks, so a child that still has much to write can get as far as
    // its wait.
    return pty_wait_until(s, pty_in_key_wait, deadline_ms);
}
