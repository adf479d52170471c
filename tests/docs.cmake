# Documentation checks: the README and the manual page state what the code does.
# SPDX-License-Identifier: MIT
add_test(NAME docs.escape_delay
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-escape-delay ${PROJECT_SOURCE_DIR})
add_test(NAME docs.welcome
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-welcome ${PROJECT_SOURCE_DIR})
add_test(NAME docs.make_targets
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-make-targets ${PROJECT_SOURCE_DIR})
set_tests_properties(docs.escape_delay docs.welcome docs.make_targets PROPERTIES LABELS docs)
