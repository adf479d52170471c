# End-to-end tests: the real binary in a pseudo-terminal, its screen read through libvterm.
# SPDX-License-Identifier: MIT
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)

# The harness is shared with the benchmark driver, so it does not depend on the test framework.
add_library(pty_harness STATIC pty_harness.cpp)
target_include_directories(pty_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pty_harness PUBLIC PkgConfig::VTERM PkgConfig::NCURSESW util)
target_compile_definitions(pty_harness PRIVATE NIB_BINARY="$<TARGET_FILE:nib>")
add_dependencies(pty_harness nib)

file(GLOB e2e_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_e2e*.cpp)
# The random sequences are checked against the buffer model that the unit tests use too, and
# pastes against the editor's own code on the in-memory screen; the stop needs a job shell.
add_executable(e2e_tests ${e2e_sources})
target_link_libraries(e2e_tests PRIVATE pty_harness nib_test_support GTest::gtest_main)
target_compile_definitions(e2e_tests PRIVATE NIB_VERSION="${PROJECT_VERSION}"
                                             NIB_JOB_SHELL="$<TARGET_FILE:reliability_job_shell>"
                                             NIB_BINARY="$<TARGET_FILE:nib>"
                                             NIB_SANITIZE="${NIB_SANITIZE}")
add_dependencies(e2e_tests reliability_job_shell)
# The cases that read files of hundreds of megabytes or more take the lock the other large
# cases take, so that no two of them run side by side.
gtest_discover_tests(e2e_tests TEST_FILTER "-Limits.Large*"
                     DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 60 LABELS e2e)
gtest_discover_tests(e2e_tests TEST_FILTER "Limits.Large*"
                     DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 300 LABELS e2e RESOURCE_LOCK nib_2gb)
