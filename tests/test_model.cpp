// Randomized: seeded sequences of keys, resizes and bursts of bytes put in at once, on the
// in-memory screen. After every key and burst the editor's invariants hold, its buffer, cursor,
// mode and view match the buffer model, and the screen shows the buffer; at the end the
// new-line trace matches the model's.
// SPDX-License-Identifier: MIT
#include "buffer_model.h"
#include "editor.h"
#include "keys.h"
#include "render.h"
#include "screen_check.h"
#include "screen_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Size {
    int rows, cols;
};

// Tiny windows on purpose: narrower than the gutter, a single row, a single cell.
const Size sizes[] = {{1, 1},  {2, 10},  {5, 3},   {1, 40}, {3, 6},  {4, 7},
                      {6, 12}, {10, 30}, {24, 80}, {40, 9}, {2, 120}};

uint32_t pick(std::mt19937 *rng, uint32_t n) {
    return static_cast<uint32_t>((*rng)() % n);
}

std::string random_line(std::mt19937 *rng, uint32_t max_length, bool any_byte) {
    std::string line;
    uint32_t length = pick(rng, max_length + 1);
    for (uint32_t i = 0; i < length; i++)
        line +=
            any_byte ? static_cast<char>(pick(rng, 256)) : static_cast<char>(32 + pick(rng, 95));
    return line;
}

// Empty, short, tall or wide texts, with blank lines and carriage returns, or any byte; the
// seed chooses which, so that a few seeds cover every shape.
std::string random_text(std::mt19937 *rng, uint32_t seed) {
    struct Shape {
        uint32_t lines, max_length;
        bool any_byte;
    };
    const Shape shapes[] = {{0, 0, false},   {3, 8, false},   {40, 6, false},
                            {300, 3, false}, {4, 200, false}, {20, 30, true}};
    const Shape &shape = shapes[seed % (sizeof shapes / sizeof shapes[0])];
    std::string text;
    for (uint32_t i = 0; i < shape.lines; i++)
        text += random_line(rng, shape.max_length, shape.any_byte) + (pick(rng, 8) ? "\n" : "\r\n");
    return text;
}

// The codes of the key table's rows that have an action in `mode`, in the table's order.
std::vector<int> codes_in(const KeyMode *mode) {
    std::vector<int> codes;
    for (size_t i = 0; i < key_table.count; i++)
        if (key_action(&key_table.rows[i], mode) != nullptr)
            codes.push_back(key_table.rows[i].code);
    return codes;
}

int pick_code(std::mt19937 *rng, const std::vector<int> &codes) {
    return codes[pick(rng, static_cast<uint32_t>(codes.size()))];
}

// Every key of the table with an action in a mode, bytes (mostly printable), key codes without
// a row, and resizes, which come back as the code KEY_RESIZE after the window changed.
int random_key(std::mt19937 *rng) {
    static const std::vector<int> insert_codes = codes_in(&insert_mode_keys);
    static const std::vector<int> normal_codes = codes_in(&normal_mode_keys);
    uint32_t kind = pick(rng, 100);
    if (kind < 40)
        return pick_code(rng, insert_codes);
    if (kind < 48)
        return pick_code(rng, normal_codes);
    if (kind < 85)
        return static_cast<int>(32 + pick(rng, 95));
    if (kind < 91)
        return static_cast<int>(pick(rng, 256));
    if (kind < 96) {
        const int unbound[] = {KEY_F(1), KEY_F(12), KEY_IC, KEY_SLEFT, KEY_MOUSE, 0x1234, -1};
        return unbound[pick(rng, sizeof unbound / sizeof unbound[0])];
    }
    const Size &size = sizes[pick(rng, sizeof sizes / sizeof sizes[0])];
    resize_screen(size.rows, size.cols);
    return KEY_RESIZE;
}

std::string read_back(FILE *file) {
    std::string text;
    rewind(file);
    for (int c; (c = fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

// One seeded run; the first failure, or empty.
std::string run_seed(uint32_t seed, int key_count) {
    std::mt19937 rng(seed);
    const Size &start = sizes[pick(&rng, sizeof sizes / sizeof sizes[0])];
    ScreenFixture screen = open_screen(start.rows, start.cols);
    if (screen.screen == nullptr)
        return "no screen";
    FILE *trace = tmpfile();
    set_trace_stream(trace, false);

    std::string text = random_text(&rng, seed);
    Editor editor = load_editor(text);
    BufferModel model = model_from_text(text);
    ModelView view{getmaxy(stdscr), getmaxx(stdscr), 0, 0};
    std::string failure;
    std::vector<std::string> recent;
    for (int i = 0; i < key_count && failure.empty(); i++) {
        bool stays = true, model_stays = true;
        if (model.insert_mode && pick(&rng, 100) < 4) {
            // Bytes that came together: short runs, and runs longer than any window is wide.
            std::string burst =
                random_line(&rng, pick(&rng, 4) == 0 ? 400 : 12, pick(&rng, 3) == 0);
            recent.push_back("(burst of " + std::to_string(burst.size()) + ")");
            handle_run(&editor, burst.data(), static_cast<uint32_t>(burst.size()));
            model_burst(&model, &view, burst);
        } else {
            int code = random_key(&rng);
            recent.push_back(std::to_string(code));
            stays = handle_key(&editor, code);
            if (code == KEY_RESIZE)
                model_resized(&view, &model, getmaxy(stdscr), getmaxx(stdscr));
            model_stays = model_key(&model, &view, code);
        }
        const char *broken = editor_check(&editor);
        if (broken != nullptr)
            failure = broken;
        else if (stays != model_stays)
            failure =
                "the editor would " + std::string(stays ? "stay" : "leave") + ", the model not";
        else
            failure = model_view_diff(&view, &editor);
        if (failure.empty())
            failure = model_diff(&model, &editor);
        if (failure.empty()) {
            render(&editor);
            failure = screen_check(&editor);
        }
        if (!failure.empty()) {
            std::string keys;
            for (size_t k = recent.size() > 12 ? recent.size() - 12 : 0; k < recent.size(); k++)
                // Appended, not joined with operator+: that trips a false -Wrestrict in GCC 12.
                keys.append(" ").append(recent[k]);
            failure = "step " + std::to_string(i) + " of a " + std::to_string(model.lines.size()) +
                      "-line buffer in " + std::to_string(getmaxy(stdscr)) + "x" +
                      std::to_string(getmaxx(stdscr)) + ", last keys" + keys + ": " + failure;
        }
    }
    set_trace_stream(nullptr, false);
    if (failure.empty() && read_back(trace) != model.trace)
        failure = "the new-line trace differs from the model's";
    fclose(trace);
    editor_release(&editor);
    close_screen(&screen);
    return failure;
}

} // namespace

// The model against the key table: each key with an action, pressed once in each mode from the
// middle of a small buffer (line 2, column 2), does to the buffer, the cursor and the mode what the
// model says.
TEST(Model, EachKeyOfTheTableIsModelled) {
    ScreenFixture screen = open_screen(4, 20);
    ASSERT_NE(screen.screen, nullptr);
    const std::string text = "abc\ndefgh\nij\nklm\nnopq\n";
    for (bool insert : {false, true}) {
        for (int code : codes_in(insert ? &insert_mode_keys : &normal_mode_keys)) {
            SCOPED_TRACE(std::string(insert ? "insert" : "normal") + " mode, key " +
                         std::to_string(code));
            Editor editor = load_editor(text);
            BufferModel model = model_from_text(text);
            ModelView view{getmaxy(stdscr), getmaxx(stdscr), 0, 0};
            for (int key : {static_cast<int>('i'), KEY_DOWN, KEY_RIGHT, KEY_RIGHT}) {
                handle_key(&editor, key);
                model_key(&model, &view, key);
            }
            if (!insert) {
                handle_key(&editor, 27);
                model_key(&model, &view, 27);
            }
            ASSERT_EQ(model_diff(&model, &editor), "");
            EXPECT_EQ(handle_key(&editor, code), model_key(&model, &view, code));
            EXPECT_EQ(model_diff(&model, &editor), "");
            editor_release(&editor);
        }
    }
    close_screen(&screen);
}

TEST(Model, RandomKeysMatchTheModelAndTheScreen) {
    // NIB_SEED=n runs that one seed, with more keys, to follow up a failure.
    const char *chosen = getenv("NIB_SEED");
    std::vector<uint32_t> seeds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    int key_count = 3000;
    if (chosen != nullptr) {
        seeds = {static_cast<uint32_t>(strtoul(chosen, nullptr, 10))};
        key_count = 20000;
    }
    for (uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(run_seed(seed, key_count), "");
    }
}
