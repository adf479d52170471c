// The program a real-terminal test runs as the terminal's child: it runs the command after
// `--` (nib, as a rule) in the terminal, then asks the terminal what state it was left in and
// writes the answers to a file. Knows nothing of what the answers should be.
//
//   real_terminal_probe DIR -- PROGRAM ARGS...
//
// The program's standard error goes to DIR/stderr, as a user would send nib's trace away from
// the screen. DIR/pid gets its process id once it runs. When it has ended, DIR/probe
// gets lines of NAME=VALUE (bytes outside printable ASCII as \e or \xNN):
//   status=exit N | signal N        how the program ended
//   pending=BYTES                   input that was waiting before the questions went out
//   keyboard_flags=N | none         the keyboard protocol's flags (CSI ? u) on the normal screen
//   alt_keyboard_flags=N | none     the same on the alternate screen, which keeps its own stack
//   mode_M=V | none                 DECRQM's answer for private mode M (2004, 1049, 25, 1)
//   answers=BYTES                   every answer as it came
// The file appears whole (written beside, then renamed). The probe then prints a last line
// and waits until the terminal hangs it up, so that the screen stays to be read.
// SPDX-License-Identifier: MIT
#include "probe_io.h"
#include "read_until.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const int modes[] = {2004, 1049, 25, 1};

// True once `got` holds the primary device attributes' answer, CSI ? ... c, which ends every
// batch of questions.
bool has_device_attributes(const std::string &got) {
    size_t head = got.find("\x1b[?");
    while (head != std::string::npos) {
        size_t end = got.find_first_not_of("0123456789;", head + 3);
        if (end != std::string::npos && got[end] == 'c')
            return true;
        head = got.find("\x1b[?", head + 3);
    }
    return false;
}

// Sends `questions` and the device attributes' question, and returns the answers.
std::string ask(const std::string &questions) {
    write_text(questions + "\x1b[c");
    std::string answers;
    read_until(STDIN_FILENO, &answers, 3000, has_device_attributes);
    return answers;
}

// The value in the first answer of the form CSI ? `prefix` N `suffix`, as text; "none" when
// there is no such answer.
std::string answer_value(const std::string &answers, const std::string &prefix,
                         const std::string &suffix) {
    std::string head = "\x1b[?" + prefix;
    for (size_t at = answers.find(head); at != std::string::npos; at = answers.find(head, at + 1)) {
        size_t digits = at + head.size();
        size_t end = answers.find_first_not_of("0123456789", digits);
        if (end != std::string::npos && end > digits &&
            answers.compare(end, suffix.size(), suffix) == 0)
            return answers.substr(digits, end - digits);
    }
    return "none";
}

std::string escaped(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b) {
            out += "\\e";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Runs the program with the terminal as it is and waits for it; how it ended, in words.
std::string run(const std::string &dir, char **argv) {
    std::string err_path = dir + "/stderr";
    pid_t pid = fork();
    if (pid < 0)
        return "not started: fork failed";
    if (pid == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            dup2(err, STDERR_FILENO);
            close(err);
        }
        execvp(argv[0], argv);
        fprintf(stderr, "real_terminal_probe: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    write_whole_file(dir + "/pid", std::to_string(pid) + "\n");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return "not waited: " + std::string(strerror(errno));
    }
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: real_terminal_probe DIR -- PROGRAM ARGS...\n");
        return 2;
    }
    std::string dir = argv[1];
    write_text("probe: starting\r\n");
    std::string status = run(dir, argv + 3);

    termios saved{};
    bool have_terminal = make_raw(&saved);
    // Whatever is already waiting was sent before the questions: a short pause lets bytes still
    // on their way arrive.
    std::string pending;
    read_until(STDIN_FILENO, &pending, 100, [](const std::string &) { return false; });
    std::string questions = "\x1b[?u";
    for (int mode : modes)
        questions += "\x1b[?" + std::to_string(mode) + "$p";
    std::string main_answers = ask(questions);
    // The alternate screen keeps a keyboard stack of its own, which a program that pushed
    // there and never popped leaves behind.
    std::string alt_answers = ask("\x1b[?1049h\x1b[?u");
    write_text("\x1b[?1049l");
    if (have_terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);

    std::string report = "status=" + status + "\n";
    report += "pending=" + escaped(pending) + "\n";
    report += "keyboard_flags=" + answer_value(main_answers, "", "u") + "\n";
    report += "alt_keyboard_flags=" + answer_value(alt_answers, "", "u") + "\n";
    for (int mode : modes)
        report += "mode_" + std::to_string(mode) + "=" +
                  answer_value(main_answers, std::to_string(mode) + ";", "$y") + "\n";
    report += "answers=" + escaped(main_answers + alt_answers) + "\n";
    bool written = write_whole_file(dir + "/probe", report);
    write_text(written ? "probe: done\r\n" : "probe: cannot write the answers\r\n");
    for (;;)
        pause();
}
