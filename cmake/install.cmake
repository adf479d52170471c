# What `cmake --install` puts where: the program, its manual page, the bash completion and the
# documents. The Debian package (debian/) is built on these same rules.
# SPDX-License-Identifier: MIT
include(GNUInstallDirs)

install(TARGETS nib RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/nib.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/share/welcome.txt ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/share/bash-completion/nib
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
