# Real terminals: nib in kitty and xterm on a virtual X display (Xvfb), with X key events and
# the screen read back from the terminal; the glyph widths of those and of foot, VTE and tmux,
# and nib's UTF-8 rows there by the terminal's cursor.
# Each terminal's cases run in one process, which starts one display (and one kitty) for all
# of them; the processes run side by side.
# Label realterm; run once, in the debug build (the sanitize preset and memcheck leave it out).
# SPDX-License-Identifier: MIT
add_executable(real_terminal_probe ${CMAKE_CURRENT_LIST_DIR}/real_terminal_probe.cpp)
# Between the terminal and nib: cuts what the terminal sends, or adds to it; types keys, and
# asks the terminal for its cursor after nib's text.
add_executable(real_terminal_relay ${CMAKE_CURRENT_LIST_DIR}/real_terminal_relay.cpp)
target_link_libraries(real_terminal_relay PRIVATE pty_harness)
# How many cells the terminal gives each character, by its cursor report.
add_executable(glyph_width_probe ${CMAKE_CURRENT_LIST_DIR}/glyph_width_probe.cpp)
target_link_libraries(glyph_width_probe PRIVATE pty_harness)

add_executable(real_terminal_tests ${CMAKE_CURRENT_LIST_DIR}/test_real_terminals.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/real_terminal.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/test_e2e_case.cpp)
target_link_libraries(real_terminal_tests PRIVATE pty_harness nib_core screen_layout GTest::gtest_main)
target_compile_definitions(real_terminal_tests PRIVATE
                           NIB_BINARY="$<TARGET_FILE:nib>"
                           NIB_REAL_TERMINAL_PROBE="$<TARGET_FILE:real_terminal_probe>"
                           NIB_REAL_TERMINAL_RELAY="$<TARGET_FILE:real_terminal_relay>"
                           NIB_GLYPH_WIDTH_PROBE="$<TARGET_FILE:glyph_width_probe>")
add_dependencies(real_terminal_tests nib real_terminal_probe real_terminal_relay
                  glyph_width_probe)

foreach(terminal kitty xterm foot vte tmux)
  string(SUBSTRING ${terminal} 0 1 initial)
  string(TOUPPER ${initial} initial)
  string(SUBSTRING ${terminal} 1 -1 rest)
  add_test(NAME real_terminals.${terminal}
           COMMAND real_terminal_tests --gtest_filter=${initial}${rest}*)
  set_tests_properties(real_terminals.${terminal} PROPERTIES LABELS realterm TIMEOUT 150)
endforeach()
