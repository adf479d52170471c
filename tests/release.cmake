# Release checks: every source file names its licence, the manual page lints clean, the bash
# completion offers the right words, CHANGELOG.md turns into the package's Debian changelog
# and the committed debian/changelog is in step with it, scripts/install-deps asks apt only
# for what is missing, the Debian package built from this tree passes lintian, is hardened
# and holds the right files, fields, changelog and copyright, and the source tarball of the
# committed tree builds, tests, builds the Debian way (dpkg-source -b, dpkg-buildpackage),
# packages (the same package, byte for byte, each way), installs and uninstalls in a scratch
# folder. All carry the label "release": make test runs them as a stage of their own.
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
add_test(NAME release.install_deps
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/test_install_deps.sh
                 ${PROJECT_SOURCE_DIR}/scripts/install-deps)
# The committed debian/changelog, which the tarball's Debian build uses, is CHANGELOG.md's.
add_test(NAME release.debian_changelog_in_step
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-changelog --check)
set(release_tests release.manual_page release.licence_headers release.bash_completion
                  release.debian_changelog release.debian_changelog_in_step release.install_deps)
# The package is built from the sources with Debian's own flags, whatever this tree's are, so
# one build's run is enough: the plain ones run it.
if(NOT NIB_SANITIZE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(package_dir ${PROJECT_BINARY_DIR}/deb)
  add_test(NAME release.debian_package
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/package ${package_dir})
  # Four jobs, as the tarball's builds below.
  set_tests_properties(release.debian_package PROPERTIES FIXTURES_SETUP debian_package
                                                         ENVIRONMENT DEB_BUILD_OPTIONS=parallel=4)
  # Skipped where there is no git checkout, as in an unpacked tarball.
  add_test(NAME release.source_tarball
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/distcheck --build 4
                   ${package_dir}/nib_${PROJECT_VERSION}_${arch}.deb)
  set_tests_properties(release.source_tarball PROPERTIES SKIP_RETURN_CODE 77
                                                         FIXTURES_REQUIRED debian_package)
  list(APPEND release_tests release.debian_package release.source_tarball)
endif()
set_tests_properties(${release_tests} PROPERTIES LABELS release)
