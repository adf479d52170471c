// The key table as the one place a key is made: a row added here, and nowhere else, is bound
// from the description's capability and from its CSI and SS3 forms, read under the keyboard
// protocol by its number, and dispatched in each mode by its actions.
// SPDX-License-Identifier: MIT
#include "buffer_model.h"
#include "key_decoder.h"
#include "key_stream.h"
#include "keys.h"
#include "screen_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int key_test = nib_keys_base + 100;

bool test_normal(Editor *editor, int) {
    editor->insert_mode = true;
    addchar(editor, 'N');
    return true;
}

bool test_insert(Editor *editor, int) {
    addchar(editor, 'I');
    return true;
}

// nib's rows and one more.
std::vector<KeyRow> rows_with_test_key() {
    std::vector<KeyRow> rows(key_table.rows, key_table.rows + key_table.count);
    rows.push_back({.code = key_test,
                    .name = "test-key",
                    .capability = "kTST",
                    .forms = {"\033[1;2J", "\033O2J"},
                    .protocol = {{{57500, 'u'}}},
                    .normal = test_normal,
                    .insert = test_insert});
    return rows;
}

const std::vector<KeyRow> test_rows = rows_with_test_key();
const KeyTable test_table = {test_rows.data(), test_rows.size()};

// A description that names the test key, and one that does not.
const Bindings named_bindings =
    bind_description(&test_table, {{"kcuu1", "\x1bOA", KEY_UP}, {"kTST", "\x1b[57~", KEY_MAX + 1}});
const Bindings unnamed_bindings = bind_description(&test_table, {{"kcuu1", "\x1bOA", KEY_UP}});

int named(const char *bytes) {
    return binding_in(named_bindings, bytes);
}

int unnamed(const char *bytes) {
    return binding_in(unnamed_bindings, bytes);
}

std::vector<int> codes(const std::string &bytes, BindingLookup bound, bool protocol,
                       const KeyTable *keys) {
    KeyDecoder decoder{};
    decoder.keyboard_protocol = protocol;
    decoder.keys = keys;
    std::vector<int> got;
    for (const Decoded &head : decode_stream(&decoder, {{Pause::none, bytes}}, bound).heads)
        got.push_back(head.code);
    return got;
}

TEST(KeyTable, ARowAddedIsDecodedFromEachForm) {
    struct FormCase {
        const char *what;
        std::string bytes;
        BindingLookup bound;
        bool protocol;
    };
    const FormCase cases[] = {
        {"the description's capability", "\x1b[57~", named, false},
        {"its CSI form", "\x1b[1;2J", named, false},
        {"its SS3 form", "\x1bO2J", named, false},
        {"its CSI form where the description lacks it", "\x1b[1;2J", unnamed, false},
        {"its SS3 form where the description lacks it", "\x1bO2J", unnamed, false},
        {"its protocol number", "\x1b[57500u", named, true},
        {"its protocol number with Caps Lock", "\x1b[57500;65u", named, true},
        {"its CSI form under the protocol", "\x1b[1;2J", named, true},
    };
    for (const FormCase &c : cases)
        EXPECT_EQ(codes(c.bytes, c.bound, c.protocol, &test_table), std::vector<int>{key_test})
            << c.what;
    // Without the row, none of them is the key.
    EXPECT_EQ(codes("\x1b[57500u", named, true, &key_table), std::vector<int>{key_unbound});
    EXPECT_EQ(codes("\x1b[57500;3u", named, true, &test_table), std::vector<int>{key_unbound})
        << "with Alt, which the row has not";
    EXPECT_EQ(unnamed("\x1b[57~"), 0) << "bound where the description lacks the capability";
    EXPECT_EQ(binding_in(bind_description(&key_table, {}), "\x1b[1;2J"), 0);
}

TEST(KeyTable, ARowAddedIsDispatchedInEachMode) {
    ScreenFixture screen = open_screen(5, 20);
    ASSERT_NE(screen.screen, nullptr);
    Editor editor = load_editor("ab\n");
    EXPECT_TRUE(handle_key_in(&test_table, &editor, key_test)); // normal mode: N, insert mode
    EXPECT_TRUE(editor.insert_mode);
    EXPECT_TRUE(handle_key_in(&test_table, &editor, key_test));
    EXPECT_EQ(std::string(editor.lines[0].storage, editor.lines[0].length), "NIab");
    // nib's own table has no such key: it does nothing in insert mode.
    EXPECT_TRUE(handle_key(&editor, key_test));
    EXPECT_EQ(std::string(editor.lines[0].storage, editor.lines[0].length), "NIab");
    EXPECT_EQ(editor_check(&editor), nullptr);
    editor_release(&editor);
    close_screen(&screen);
}

} // namespace
