# Robustness end to end: signals, untouched files, hostile files and terminals, through the
# pseudo-terminal harness. The two cases that read two gigabytes of an endless file take a
# lock so that they never run side by side.
# SPDX-License-Identifier: MIT
add_executable(reliability_job_shell ${CMAKE_CURRENT_LIST_DIR}/test_reliability_shell.cpp)

add_executable(reliability_tests ${CMAKE_CURRENT_LIST_DIR}/test_reliability.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/test_reliability_terminal.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/test_reliability_upkeep.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/test_e2e_case.cpp)
target_link_libraries(reliability_tests PRIVATE pty_harness screen_layout GTest::gtest_main)
# terminal.h says whether this build leaves the fault signals to a sanitizer.
target_include_directories(reliability_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(reliability_tests PRIVATE NIB_BINARY="$<TARGET_FILE:nib>"
                                                     NIB_JOB_SHELL="$<TARGET_FILE:reliability_job_shell>")
add_dependencies(reliability_tests nib reliability_job_shell)
gtest_discover_tests(reliability_tests TEST_FILTER "-*endless*"
                     DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 300 LABELS reliability)
gtest_discover_tests(reliability_tests TEST_FILTER "*endless*"
                     DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 300 LABELS reliability RESOURCE_LOCK nib_2gb)
