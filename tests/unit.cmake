# Unit tests: the string unit, and the editor on the terminal library's in-memory screen.
add_executable(unit_tests test_dynstr.cpp)
target_link_libraries(unit_tests PRIVATE nib_core GTest::gtest_main)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)
