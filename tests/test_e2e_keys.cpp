// End-to-end cases of the sequences each terminal type's keys are read from: the CSI and the
// SS3 forms of the cursor keys, Home and End on every description, the description's own
// binding winning where it gives one of them to another key, and a binding that also begins
// a longer one.
// SPDX-License-Identifier: MIT
#include "test_e2e_case.h"

#include <gtest/gtest.h>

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
            .rows = {"1    86rt42sabcdef1357", "2    xqyzu"},
            .cursor = {1, 10},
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
     .rows = {"1    6784rt2asbcdef135", "2    xyzqu"},
     .cursor = {1, 10},
     .env = {"TERM=rxvt-unicode-256color"}},
};

INSTANTIATE_TEST_SUITE_P(EveryTerminal, KeyForms, testing::ValuesIn(form_cases),
                         [](const testing::TestParamInfo<ScreenCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
