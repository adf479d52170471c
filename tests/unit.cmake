# Unit tests: the string unit, the editor on the terminal library's in-memory screen, and the
# decoding of keys and of the terminal's answers at the byte level.
# SPDX-License-Identifier: MIT

# The expected layout of the screen (the gutter rule, rows, the cursor's place), shared by every
# test group; it needs nothing of nib's.
add_library(screen_layout STATIC ${CMAKE_CURRENT_LIST_DIR}/screen_layout.cpp)
target_include_directories(screen_layout PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# The in-memory screen, the screen check, the buffer model and the key stream, shared with other
# test groups.
add_library(nib_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/screen_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buffer_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_stream.cpp)
target_include_directories(nib_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(nib_test_support PUBLIC nib_core screen_layout)

add_executable(unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_dynstr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_screen_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_limits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_control_sequence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_keyboard_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_terminal_answers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_key_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_key_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_glyph_cells.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_row_glyphs.cpp)
target_link_libraries(unit_tests PRIVATE nib_test_support GTest::gtest_main)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS unit)
