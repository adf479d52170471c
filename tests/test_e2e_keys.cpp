// End-to-end cases of the sequences each terminal type's keys are read from: the CSI and the
// SS3 forms of the cursor keys, Home and End on every description, the description's own
// binding winning where it gives one of them to another key, and a binding that also begins
// a longer one.
// SPDX-License-Identifier: MIT
#include "keys.h"
#include "test_e2e_case.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const std::string csi = "\x1b[";
const std::string ss3 = "\x1bO";

// In insert mode, each form of End and Home, then of the arrows, each followed by a digit or a
// letter, so that the text records where every key left the cursor.
const std::vector<std::string> every_form = {
    "i",       csi + "F",  "1",       csi + "H",  "2",       ss3 + "F",  "3",       ss3 + "H",
    "4",       csi + "8~", "5",       csi + "7~", "6",       csi + "4~", "7",       csi + "1~",
    "8",       csi + "B",  "q",       ss3 + "A",  "r",       csi + "C",  ss3 + "C", "s",
    csi + "D", ss3 + "D",  ss3 + "D", "t",        ss3 + "B", "u"};

ScreenCase forms_case(const char *name, const char *term) {
    return {.name = name,
            .content = "abcdef\nxyz\n",
            .keys = every_form,
            .rows = {gutter_row(1, "86rt42sabcdef1357"), gutter_row(2, "xqyzu")},
            .cursor = cursor_at(1, 5),
            .env = {std::string("TERM=") + term}};
}

class KeyForms : public testing::TestWithParam<ScreenCase> {};

TEST_P(KeyForms, ShowsTheBufferAndCursor) {
    run_screen_case(GetParam());
}

// urxvt's description binds CSI 1 ~ to Find and CSI 4 ~ to Select, keys with no row: they do
// nothing, and the other forms still move.
const ScreenCase form_cases[] = {
    forms_case("Xterm", "xterm-256color"),
    forms_case("Screen", "screen"),
    forms_case("LinuxConsole", "linux"),
    forms_case("Tmux", "tmux-256color"),
    {.name = "UrxvtFindAndSelectWin",
     .content = "abcdef\nxyz\n",
     .keys = every_form,
     .rows = {gutter_row(1, "6784rt2asbcdef135"), gutter_row(2, "xyzqu")},
     .cursor = cursor_at(1, 5),
     .env = {"TERM=rxvt-unicode-256color"}},
};

INSTANTIATE_TEST_SUITE_P(EveryTerminal, KeyForms, testing::ValuesIn(form_cases),
                         [](const testing::TestParamInfo<ScreenCase> &info) {
                             return std::string(info.param.name);
                         });

// Lines 2 to 11 of 30, x and y typed at the start of line 11.
std::vector<std::string> page_down_rows() {
    std::vector<std::string> rows = numbered_rows(2, 9, "l");
    rows.push_back(gutter_row(11, "xyl11"));
    return rows;
}

// hp2392's Page Down (ESC u) and Page Up (ESC v) begin its F6 and F7 (ESC u CR, ESC v CR),
// here on xterm's description so that the screen can be read: each is its key where no longer
// one follows, in the same write as the byte after it too. Page Down, x, F6 (nothing), y, Page
// Up, z on line 1, and Page Down again, which comes last and alone.
TEST(KeyForms, ABindingThatBeginsALongerOneIsItsKey) {
    std::string dir = make_temp_dir();
    std::string command = "infocmp -x xterm-256color | sed -e 's/knp=[^,]*,/knp=\\\\Eu,/' -e "
                          "'s/kpp=[^,]*,/kpp=\\\\Ev,/' -e 's/kf6=[^,]*,/kf6=\\\\Eu\\\\r,/' -e "
                          "'s/kf7=[^,]*,/kf7=\\\\Ev\\\\r,/' -e 's/^xterm-256color|/xterm-hp|/' > " +
                          dir + "/entry && tic -x -o " + dir + "/terminfo " + dir + "/entry";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    run_screen_case({.name = "PageDownAndUpBeginF6AndF7",
                     .content = numbered_lines(30, "l"),
                     .keys = {"i", "\x1bu", "x", "\x1bu\r", "y", "\x1bv", "z", "\x1bu"},
                     .rows = page_down_rows(),
                     .cursor = cursor_at(9, 3),
                     .env = {"TERM=xterm-hp", "TERMINFO=" + dir + "/terminfo"}});
    remove_temp_dir(dir);
}

// A form of a key under the keyboard protocol as kitty writes it: a letter's number 1 left out
// when no modifier is sent.
std::string protocol_bytes(ProtocolKey key, uint32_t modifiers) {
    // Appended, not joined with operator+: that trips a false -Wrestrict in GCC 12.
    std::string bytes = "\x1b[";
    bool lettered = key.final != 'u' && key.final != '~';
    if (!lettered || modifiers != 0)
        bytes.append(std::to_string(key.number));
    if (modifiers != 0)
        bytes.append(";").append(std::to_string(modifiers + 1));
    return bytes.append(1, static_cast<char>(key.final));
}

// The harness's tables of key bytes, checked against the key table: each key of the table that
// xterm's description names, the harness sends by a name of its own, and under the protocol
// (the name's '-' a '+': ctrl+home) in one of the row's forms.
TEST(KeyForms, TheHarnessSendsEachKeyOfTheTable) {
    int checked = 0, kitty_checked = 0;
    for (size_t i = 0; i < key_table.count; i++) {
        const KeyRow &row = key_table.rows[i];
        std::string bytes = row.capability != nullptr ? pty_capability(row.capability) : "";
        if (bytes.empty())
            continue;
        SCOPED_TRACE(row.name);
        std::vector<std::string> names = pty_key_names();
        auto name = std::find_if(names.begin(), names.end(),
                                 [&](const std::string &n) { return pty_key_bytes(n) == bytes; });
        ASSERT_NE(name, names.end()) << "the harness has no name for " << row.capability;
        checked++;
        std::string kitty_name = *name;
        std::replace(kitty_name.begin(), kitty_name.end(), '-', '+');
        std::string kitty = pty_kitty_key_bytes(kitty_name);
        if (row.protocol.keys[0].number == 0 || kitty.empty())
            continue;
        bool found = false;
        for (const ProtocolKey &form : row.protocol.keys)
            found = found || (form.number != 0 && protocol_bytes(form, row.modifiers) == kitty);
        EXPECT_TRUE(found) << kitty_name
                           << " as the harness's kitty sends it: " << escaped_bytes(kitty);
        kitty_checked++;
    }
    EXPECT_GE(checked, 25);
    EXPECT_GE(kitty_checked, 20);
}

} // namespace
