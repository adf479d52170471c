// Fuzzes the editor through its key table on the terminal library's in-memory screen: a
// fuzzer-chosen file, window size and key sequence, resizes to tiny windows included, and bursts
// of bytes put in at once as a paste would. After every key and burst the editor's invariants
// must hold, the screen must show what the buffer and the layout say, and the buffer and the
// view must match an independent model of what the keys do.
// SPDX-License-Identifier: MIT
#include "buffer_model.h"
#include "editor.h"
#include "keys.h"
#include "render.h"
#include "screen_check.h"
#include "screen_fixture.h"
#include "utf8_locale.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <string>
#include <vector>

namespace {

// The key table's keys that have an action in either mode, and keys that have none.
std::vector<int> fuzzed_keys() {
    std::vector<int> codes;
    for (size_t i = 0; i < key_table.count; i++)
        if (key_table.rows[i].normal != nullptr || key_table.rows[i].insert != nullptr)
            codes.push_back(key_table.rows[i].code);
    for (int code : {KEY_F(1), static_cast<int>('\n'), static_cast<int>('x'), key_unbound})
        codes.push_back(code);
    return codes;
}

const std::vector<int> table_keys = fuzzed_keys();
const int table_size = static_cast<int>(table_keys.size());

// The in-memory terminal's size when it is opened; it has as many rows between inputs.
const int opening_rows = 24;
const int opening_cols = 80;

void fail(const char *what, const std::string &detail) {
    fprintf(stderr, "fuzz_keys: %s: %s\n", what, detail.c_str());
    abort();
}

// Mostly tiny windows, where the layout has the fewest cells to work with.
int window_size(FuzzedDataProvider *in, int largest) {
    return in->ConsumeBool() ? in->ConsumeIntegralInRange<int>(1, 6)
                             : in->ConsumeIntegralInRange<int>(1, largest);
}

// Every check, in turn: the first that fails, or empty. What was just done is named only
// for a failure.
std::string first_failure(const Editor *editor, const BufferModel *model, const ModelView *view) {
    if (const char *broken = editor_check(editor))
        return broken;
    std::string placed = model_view_diff(view, editor);
    if (!placed.empty())
        return placed;
    render(editor);
    std::string screen = screen_check(editor);
    if (!screen.empty())
        return screen;
    return model_diff(model, editor);
}

// The new-line trace is not compared here: a stream that drops it costs no system call.
FILE *dropping_stream() {
    cookie_io_functions_t drop{};
    drop.write = [](void *, const char *, size_t n) { return static_cast<ssize_t>(n); };
    return fopencookie(nullptr, "w", drop);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_utf8_locale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One in-memory terminal for the whole run; each input starts on a cleared screen.
    static ScreenFixture fixture = open_screen(opening_rows, opening_cols);
    static FILE *trace = dropping_stream();
    if (fixture.screen == nullptr || trace == nullptr)
        fail("setup", "no in-memory terminal");
    set_trace_stream(trace, false);

    // Nothing here refreshes the terminal, so the standard screen alone takes each size.
    FuzzedDataProvider in(data, size);
    resize_standard_screen(window_size(&in, 40), window_size(&in, 100));
    werase(stdscr);
    std::string text = in.ConsumeRandomLengthString(4096);
    Editor editor = load_editor(text);
    BufferModel model = model_from_text(text);
    ModelView view{getmaxy(stdscr), getmaxx(stdscr), 0, 0};
    if (std::string failure = first_failure(&editor, &model, &view); !failure.empty())
        fail("loading", failure);

    while (in.remaining_bytes() > 0) {
        int pick = in.ConsumeIntegralInRange<int>(0, table_size + 2);
        if (pick == table_size + 2) {
            std::string burst = in.ConsumeRandomLengthString(512);
            if (!model.insert_mode)
                continue; // bytes that come together are a paste only in insert mode
            handle_run(&editor, burst.data(), static_cast<uint32_t>(burst.size()));
            model_burst(&model, &view, burst);
            if (std::string failure = first_failure(&editor, &model, &view); !failure.empty())
                fail("a burst", failure);
            continue;
        }
        int code;
        if (pick < table_size) {
            code = table_keys[pick];
        } else if (pick == table_size) {
            code = in.ConsumeIntegral<uint8_t>(); // any byte, typed
        } else {
            resize_standard_screen(window_size(&in, 40), window_size(&in, 100));
            code = KEY_RESIZE;
        }
        bool stays = handle_key(&editor, code);
        if (code == KEY_RESIZE)
            model_resized(&view, &model, getmaxy(stdscr), getmaxx(stdscr));
        if (stays != model_key(&model, &view, code))
            fail("leaving", keyname(code));
        if (std::string failure = first_failure(&editor, &model, &view); !failure.empty())
            fail(keyname(code), failure);
    }
    editor_release(&editor);
    // Back to the opening number of rows: the rows a taller window took are given back, so that
    // an input that leaks nothing frees all it allocated (libFuzzer runs an input that does not
    // once more, looking for a leak). The width may stay: it costs no allocation.
    resize_standard_screen(opening_rows, getmaxx(stdscr));
    return 0;
}
