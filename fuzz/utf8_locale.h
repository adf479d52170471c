// The locale every fuzz target runs under: C.UTF-8's character set, as nib takes it from a
// UTF-8 user's environment, so that the targets' invariants are checked where UTF-8 is text.
// SPDX-License-Identifier: MIT
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>

// For LLVMFuzzerInitialize; ends the run where the system has no C.UTF-8.
inline void fuzz_utf8_locale() {
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        fputs("fuzz: no C.UTF-8 locale\n", stderr);
        abort();
    }
}
