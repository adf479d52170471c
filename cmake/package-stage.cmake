# Run by CPack on the staged tree before it is packed, to give it what a Debian package holds
# beyond the install rules: compressed manual pages and changelog (gzip -9n, so that the
# package does not change with the time it was built), the machine-readable copyright file,
# and a binary stripped of the sections it does not need at run time.
# SPDX-License-Identifier: MIT
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_NIB_DOCDIR}")

file(GLOB_RECURSE pages "${root}/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# changelog.gz, in the Debian form, from CHANGELOG.md.
execute_process(
  COMMAND ${CPACK_NIB_SOURCE_DIR}/scripts/debian-changelog ${CPACK_NIB_SOURCE_DIR}/CHANGELOG.md
          ${CPACK_PACKAGE_VERSION} ${CPACK_PACKAGE_CONTACT}
  OUTPUT_FILE "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)

# copyright, in the Debian copyright format 1.0, from LICENSE: its copyright line names the
# holders, and the text after it is the licence.
file(READ "${CPACK_NIB_SOURCE_DIR}/LICENSE" licence)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE does not begin with 'MIT License' and a copyright line")
endif()
set(holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" text)
string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
string(REGEX REPLACE "\n" "\n " text "${text}")
file(WRITE "${doc}/copyright"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: nib\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holders}\n"
     "License: MIT\n"
     " ${text}\n")

# CPack's strip leaves the compiler's notes in; Debian's own tools take them out.
execute_process(
  COMMAND strip --remove-section=.comment --remove-section=.note "${root}/${CPACK_NIB_BINDIR}/nib"
  COMMAND_ERROR_IS_FATAL ANY)

# What lintian says of the package that is right for it, each with its reason.
file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
file(COPY_FILE "${CPACK_NIB_SOURCE_DIR}/packaging/lintian-overrides"
     "${root}/share/lintian/overrides/nib")
