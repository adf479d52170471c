# What `cmake --install` puts where, and the Debian package built from the same rules. The
# version comes from project() alone; nothing here repeats it.
# SPDX-License-Identifier: MIT
include(GNUInstallDirs)

install(TARGETS nib RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/nib.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/share/welcome.txt ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/share/bash-completion/nib
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nib)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Whoever builds the package names themselves here (-DNIB_MAINTAINER=..., or make package
# NIB_MAINTAINER=...); the default is a placeholder at a reserved domain that lintian accepts.
set(NIB_MAINTAINER "nib authors <nib@example.org>" CACHE STRING
    "The Maintainer field of the Debian package: Name <address>")
if(NOT NIB_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "NIB_MAINTAINER is '${NIB_MAINTAINER}', not 'Name <address>'")
endif()
set(CPACK_PACKAGE_CONTACT ${NIB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small modal text editor for the terminal")
# The summary above becomes the first line of the Debian description; this is the rest.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "nib opens one file, shows its non-empty lines behind a line-number\n"
    "gutter, and lets you move a cursor and insert and delete bytes, in a\n"
    "normal and an insert mode much like those of vi. Every byte takes one\n"
    "screen cell: control bytes and bytes above 127 are shown as reverse-video\n"
    "stand-ins and never reach the terminal raw.\n"
    "\n"
    "nib never saves: the file is opened read-only, and quitting discards\n"
    "every edit.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies (the wide ncurses runtime among them) are read off the binary by
# dpkg-shlibdeps rather than listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The staging step reads these (CPack passes on only CPACK_ variables).
set(CPACK_NIB_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_NIB_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_NIB_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-stage.cmake)

include(CPack)
