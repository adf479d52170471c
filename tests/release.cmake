# Release checks: the manual page lints clean, the bash completion offers the right words, and
# the Debian package built from this tree passes lintian, holds the right files, control
# fields, changelog and copyright, and runs once unpacked.
add_test(NAME release.manual_page
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-manpage ${PROJECT_SOURCE_DIR}/doc/nib.1)
# A package of a sanitizer build would carry the sanitizer runtimes: only plain builds are
# packed.
if(NOT NIB_SANITIZE)
  add_test(NAME release.debian_package
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-package --build ${PROJECT_BINARY_DIR}
                   ${PROJECT_VERSION})
endif()
add_test(NAME release.bash_completion
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/test_completion.sh
                 ${PROJECT_SOURCE_DIR}/share/bash-completion/nib)
