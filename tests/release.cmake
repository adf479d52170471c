# Release checks: every source file names its licence, the manual page lints clean, the bash
# completion offers the right words, CHANGELOG.md turns into the package's Debian changelog,
# the Debian package built from this tree passes lintian, holds the right files, control
# fields, changelog and copyright, and runs once unpacked, and the source tarball of the
# committed tree builds its unit tests in a scratch folder and passes them.
# SPDX-License-Identifier: MIT
add_test(NAME release.manual_page
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-manpage ${PROJECT_SOURCE_DIR}/doc/nib.1)
add_test(NAME release.licence_headers
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-licence-headers ${PROJECT_SOURCE_DIR})
add_test(NAME release.bash_completion
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/test_completion.sh
                 ${PROJECT_SOURCE_DIR}/share/bash-completion/nib)
add_test(NAME release.debian_changelog
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/test_debian_changelog.sh
                 ${PROJECT_SOURCE_DIR}/scripts/debian-changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                 ${PROJECT_VERSION})
# A package of a sanitizer build would carry the sanitizer runtimes: only plain builds are
# packed. The tarball builds its own plain tree, so one build's run of it is enough.
if(NOT NIB_SANITIZE)
  add_test(NAME release.debian_package
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-package --build ${PROJECT_BINARY_DIR}
                   ${PROJECT_VERSION})
  # Skipped where there is no git checkout, as in an unpacked tarball.
  add_test(NAME release.source_tarball COMMAND ${PROJECT_SOURCE_DIR}/scripts/distcheck --build 4)
  set_tests_properties(release.source_tarball PROPERTIES SKIP_RETURN_CODE 77)
endif()
