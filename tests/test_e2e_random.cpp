// Seeded random key sequences through the pseudo-terminal, checked at a few points and at the
// end against the buffer model and the layout worked out here: the visible rows, their
// reverse-video cells, the cursor, and the new-line trace. Set NIB_E2E_SEED to replay a seed.
// SPDX-License-Identifier: MIT
#define NCURSES_NOMACROS
#include "buffer_model.h"
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace {

struct RandomKey {
    const char *name;
    int code; // what the terminal library hands the editor for it
};

// Every row of the key table, keys without one, and bytes of each kind. "q" is dropped in
// normal mode, where it would end the run.
const RandomKey key_pool[] = {
    {"up", KEY_UP},
    {"down", KEY_DOWN},
    {"left", KEY_LEFT},
    {"right", KEY_RIGHT},
    {"up", KEY_UP},
    {"down", KEY_DOWN},
    {"left", KEY_LEFT},
    {"right", KEY_RIGHT},
    {"home", KEY_HOME},
    {"end", KEY_END},
    {"ppage", KEY_PPAGE},
    {"npage", KEY_NPAGE},
    {"dc", KEY_DC},
    {"dc", KEY_DC},
    {"backspace", KEY_BACKSPACE},
    {"^H", 8},
    {"kpenter", KEY_ENTER},
    {"tab", '\t'},
    {"enter", '\n'},
    {"^C", 3},
    {"f2", KEY_F(2)},
    {"ic", KEY_IC},
    {"\xe9", 0xe9},
    {"a", 'a'},
    {"b", 'b'},
    {"x", 'x'},
    {"space", ' '},
    {"q", 'q'},
    {"i", 'i'},
    {"i", 'i'},
};
const RandomKey escape_key = {"escape", 27};

struct ExpectedScreen {
    std::vector<std::string> rows;
    std::vector<std::string> reverse;
    PtyPos cursor;
};

std::string trimmed(std::string text) {
    size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

ExpectedScreen expected_screen(const BufferModel *m, const ModelView *view) {
    ExpectedScreen e;
    int gutter = layout_gutter(m->lines.size());
    int width = std::max(view->cols - gutter, 0);
    for (int r = 0; r < view->rows; r++) {
        size_t line = static_cast<size_t>(view->top + r);
        std::string text, marks;
        if (line < m->lines.size()) {
            const std::string &bytes = m->lines[line];
            for (int c = view->left; c < static_cast<int>(bytes.size()) && c < view->left + width;
                 c++) {
                unsigned char b = static_cast<unsigned char>(bytes[static_cast<size_t>(c)]);
                bool plain = b >= 32 && b <= 126;
                text += plain ? static_cast<char>(b) : (b < 32 ? static_cast<char>('@' + b) : '?');
                marks += plain ? ' ' : 'r';
            }
            text = (line_start(static_cast<int64_t>(line) + 1, m->lines.size()) + text)
                       .substr(0, static_cast<size_t>(view->cols));
            marks = std::string(static_cast<size_t>(gutter), ' ') + marks;
        }
        e.rows.push_back(trimmed(text));
        e.reverse.push_back(trimmed(marks));
    }
    e.cursor = cursor_at(m->row - view->top, m->col - view->left, m->lines.size());
    return e;
}

bool shows(const PtySession *s, const ExpectedScreen &e) {
    for (int r = 0; r < s->rows; r++)
        if (pty_row(s, r) != e.rows[static_cast<size_t>(r)] ||
            pty_row_reverse(s, r) != e.reverse[static_cast<size_t>(r)])
            return false;
    return pty_cursor(s) == e.cursor;
}

void expect_shows(PtySession *s, const ExpectedScreen &e, const std::string &keys) {
    if (pty_wait_until(
            s, [&](const PtySession *t) { return shows(t, e); }, 3000))
        return;
    std::string want;
    for (size_t r = 0; r < e.rows.size(); r++)
        want += "   |" + e.rows[r] + "|  reverse |" + e.reverse[r] + "|\n";
    ADD_FAILURE() << "after keys: " << keys << "\nexpected cursor (" << e.cursor.row << ","
                  << e.cursor.col << "):\n"
                  << want << pty_dump(s);
}

// Something to edit: empty, short lines, a tall file, wide lines, or bytes of every kind.
std::string random_text(std::mt19937 *rng) {
    std::string text;
    int kind = static_cast<int>((*rng)() % 5);
    int count = kind == 0 ? 0 : (kind == 2 ? 40 : 8);
    for (int n = 0; n < count; n++) {
        int length = static_cast<int>((*rng)() % (kind == 3 ? 120 : 12));
        for (int i = 0; i < length; i++)
            text += kind == 4 ? static_cast<char>((*rng)() % 256)
                              : static_cast<char>('a' + (*rng)() % 26);
        text += (*rng)() % 6 == 0 ? "\n\n" : "\n";
    }
    return text;
}

// The keys of the terminal type `term`, which the editor is told it runs on; a key that type
// has no sequence for is never pressed.
void run_random(unsigned seed, const std::string &term = "xterm-256color") {
    SCOPED_TRACE("seed " + std::to_string(seed) + " on " + term +
                 " (replay with NIB_E2E_SEED=" + std::to_string(seed) + ")");
    std::mt19937 rng(seed);
    std::string content = random_text(&rng);
    ModelView view{static_cast<int>(4 + rng() % 9), static_cast<int>(12 + rng() % 40), 0, 0};
    BufferModel model = model_from_text(content);

    std::string dir = make_temp_dir();
    std::string path = write_file(dir, "random.txt", content);
    PtyOptions options;
    options.rows = view.rows;
    options.cols = view.cols;
    options.args = {"open", path};
    options.env = {"TERM=" + term};
    PtySession s;
    ASSERT_TRUE(pty_start(&s, options)) << s.err;
    ASSERT_TRUE(pty_wait_ready(&s)) << pty_dump(&s);
    model_follow(&view, &model);
    expect_shows(&s, expected_screen(&model, &view), "(none)");

    const int checkpoints = 6;
    const int keys_between = 60;
    for (int point = 0; point < checkpoints && !testing::Test::HasFailure(); point++) {
        std::vector<std::string> names;
        std::string sent;
        for (int k = 0; k < keys_between; k++) {
            const RandomKey *key =
                rng() % 40 == 0 ? &escape_key : &key_pool[rng() % std::size(key_pool)];
            if ((!model.insert_mode && key->code == 'q') || pty_key_bytes(key->name, term).empty())
                continue;
            model_key(&model, &view, key->code);
            names.push_back(key->name);
            sent += std::string(key->name) + " ";
        }
        pty_send_keys(&s, names);
        expect_shows(&s, expected_screen(&model, &view), sent);
        if (rng() % 2 == 0) {
            int rows = static_cast<int>(3 + rng() % 10);
            int cols = static_cast<int>(8 + rng() % 45);
            pty_resize(&s, rows, cols);
            model_resized(&view, &model, rows, cols);
            expect_shows(&s, expected_screen(&model, &view),
                         sent + "and a resize to " + std::to_string(view.rows) + "x" +
                             std::to_string(view.cols));
        }
    }
    expect_clean_quit(&s);
    EXPECT_EQ(s.err, "starting editor openiing file " + path + model.trace);
    pty_end(&s);
    remove_temp_dir(dir);
}

std::vector<unsigned> seeds() {
    const char *chosen = getenv("NIB_E2E_SEED");
    if (chosen != nullptr)
        return {static_cast<unsigned>(strtoul(chosen, nullptr, 10))};
    return {11, 22, 33, 44, 55, 66};
}

} // namespace

class RandomKeys : public testing::TestWithParam<unsigned> {};

TEST_P(RandomKeys, ScreenFollowsTheModel) {
    run_random(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomKeys, testing::ValuesIn(seeds()),
                         [](const auto &info) { return "Seed" + std::to_string(info.param); });

// The screen is drawn with each description's own sequences (the attributes' reset with a
// character set shift on screen and linux, say), and the keys are each one's own. On each, a
// text of bytes of every kind and one of wide lines. Only types whose screen handling the
// emulator shares: it wraps at the right margin as xterm does.
struct TerminalSeed {
    const char *term;
    unsigned seed;
};

void PrintTo(const TerminalSeed &c, std::ostream *os) {
    *os << c.term << " seed " << c.seed;
}

class RandomKeysOn : public testing::TestWithParam<TerminalSeed> {};

TEST_P(RandomKeysOn, ScreenFollowsTheModel) {
    run_random(GetParam().seed, GetParam().term);
}

INSTANTIATE_TEST_SUITE_P(Terminals, RandomKeysOn,
                         testing::Values(TerminalSeed{"screen", 70}, TerminalSeed{"screen", 71},
                                         TerminalSeed{"linux", 74}, TerminalSeed{"linux", 78},
                                         TerminalSeed{"rxvt", 76}, TerminalSeed{"rxvt", 83},
                                         TerminalSeed{"vt220", 79}, TerminalSeed{"vt220", 86}),
                         [](const auto &info) {
                             return std::string(info.param.term) + "_seed" +
                                    std::to_string(info.param.seed);
                         });
