// How the scans and kinds of nib's decoders print in a test's failure: by name, not as the
// bytes of the object.
// SPDX-License-Identifier: MIT
#pragma once

#include "control_sequence.h"
#include "glyph_cells.h"
#include "key_decoder.h"
#include "terminal_answers.h"

#include <ostream>

inline void PrintTo(SequenceScan scan, std::ostream *os) {
    const char *names[] = {"complete", "incomplete", "not a sequence"};
    *os << names[static_cast<int>(scan)];
}

inline void PrintTo(AnswerScan scan, std::ostream *os) {
    const char *names[] = {"answer", "wait", "other"};
    *os << names[static_cast<int>(scan)];
}

inline void PrintTo(HeadKind kind, std::ostream *os) {
    const char *names[] = {"key", "answer", "skipped", "wait"};
    *os << names[static_cast<int>(kind)];
}

inline void PrintTo(CellKind kind, std::ostream *os) {
    const char *names[] = {"byte", "glyph", "glyph_right", "filler"};
    *os << names[static_cast<int>(kind)];
}
