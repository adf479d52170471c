// Reading a descriptor until what has come satisfies a condition, with a deadline: shared by
// the real-terminal harness and the probe it runs, which is a program of its own.
// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <ctime>
#include <functional>
#include <poll.h>
#include <string>
#include <unistd.h>

// Appends what `fd` gives to *got until `stop(*got)` holds (true), or until the end of input,
// an error or `wait_ms` milliseconds (false). A null `stop` reads to the end.
inline bool read_until(int fd, std::string *got, int wait_ms,
                       const std::function<bool(const std::string &)> &stop = nullptr) {
    auto now_ms = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
    };
    long long deadline = now_ms() + wait_ms;
    while (!(stop && stop(*got))) {
        long long left = deadline - now_ms();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got->append(buffer, static_cast<size_t>(n));
    }
    return true;
}
