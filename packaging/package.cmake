# The packages of `scripts/package.sh` (cpack in a release build folder):
#   trellisfab_<version>_amd64.deb             the client (component client)
#   trellisfab-devserver_<version>_amd64.deb   the development platform (component devserver)
#   trellisfab_<version>_amd64.tar.gz          the client's files, to unpack anywhere
#   trellisfab-devserver_<version>_amd64.tar.gz  the development platform's, likewise
# Both tarballs unpack into one folder, trellisfab_<version>_amd64/
# (cpack_generator.cmake).
# Included by CMakeLists.txt after the install rules.
# lintian reports no errors; the warnings kept (tests/package/installed_test.sh
# shows them):
#   trellisfab: uses-dpkg-database-directly: `update` reads dpkg's file lists
#     to refuse replacing an executable that a package owns, without running
#     a process or touching the network.
#   trellisfab-devserver: no-manual-page: a development tool; its --help and
#     README are its reference.

set(TRELLISFAB_MAINTAINER "TrellisFab developers <dev@trellisfab.dev>" CACHE STRING "Maintainer field of the packages")

# Debian wants a changelog beside the copyright file, compressed as gzip -9n.
set(TF_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${TF_CHANGELOG}
  COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${PROJECT_BINARY_DIR}/packaging/changelog ${TF_CHANGELOG}
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(trellisfab-changelog ALL DEPENDS ${TF_CHANGELOG})
install(FILES ${TF_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trellisfab COMPONENT client)
if(TARGET trellisfab-devserver)
  install(FILES ${TF_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trellisfab-devserver COMPONENT devserver EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME trellisfab)
set(CPACK_PACKAGE_VENDOR "TrellisFab")
set(CPACK_PACKAGE_CONTACT "${TRELLISFAB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://trellisfab.dev")
set(CPACK_STRIP_FILES OFF)  # the build strips, keeping the debug information beside
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")

# One package per component, a .deb and a tarball each.
set(CPACK_COMPONENTS_ALL client devserver)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_CLIENT_DISPLAY_NAME "trellisfab")
set(CPACK_COMPONENT_DEVSERVER_DISPLAY_NAME "trellisfab-devserver")
set(CPACK_ARCHIVE_CLIENT_FILE_NAME "trellisfab_${PROJECT_VERSION}_amd64")
set(CPACK_ARCHIVE_DEVSERVER_FILE_NAME "trellisfab-devserver_${PROJECT_VERSION}_amd64")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_generator.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TRELLISFAB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME trellisfab)
# libcurl and libcrypto are opened with dlopen, out of shlibdeps' sight;
# 7.85 brought the protocol lists the client sets.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libssl3")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "libjq1, xdg-utils")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
"command-line client of the TrellisFab PCB manufacturing platform
trellisfab logs in to the TrellisFab platform through the browser and then
works from a terminal: it uploads EDA designs (KiCad, Eagle, Altium, IPC-2581)
as projects and revisions, follows their import, lists and edits bills of
materials, searches the part catalogue, and shows workspaces, orders and
issues. Every listing has exact text output and a --json form for scripts.
.
It comes with manual pages for every command and completion for bash, zsh
and fish.")
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_NAME trellisfab-devserver)
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEVSERVER_DESCRIPTION
"offline development platform for the trellisfab client
trellisfab-devserver answers the API of the TrellisFab platform on a loopback
port, with a built-in fixture of users, workspaces, projects, orders and a
part catalogue, so that scripts using trellisfab can be tested offline, in
continuous integration for example. It is not a production server.")

include(CPack)
