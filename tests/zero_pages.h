// Storage as large as the largest string, for tests at the limit: pages of zero bytes reserved
// but not filled. Reading them maps the shared zero page, and a write takes only the page
// written, so a string of 2147483647 bytes costs next to nothing. Not the allocator's: a
// string whose storage this is must never be released.
// SPDX-License-Identifier: MIT
#pragma once

#include "dynstr.h"

#include <sys/mman.h>

struct ZeroPages {
    char *bytes = static_cast<char *>(mmap(nullptr, str_max_length, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ZeroPages() = default;
    ZeroPages(const ZeroPages &) = delete;
    ZeroPages &operator=(const ZeroPages &) = delete;
    ~ZeroPages() {
        if (bytes != MAP_FAILED)
            munmap(bytes, str_max_length);
    }
};
