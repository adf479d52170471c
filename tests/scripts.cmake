# Unit tests of the developer scripts: the test summary that make check and make test print.
# SPDX-License-Identifier: MIT
add_test(NAME scripts.stage_summary
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/test_stage_summary.sh ${PROJECT_SOURCE_DIR}/scripts)
set_tests_properties(scripts.stage_summary PROPERTIES LABELS unit)
