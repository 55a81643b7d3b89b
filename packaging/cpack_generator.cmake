# Read by cpack once for each generator (CPACK_PROJECT_CONFIG_FILE), so that
# a setting meant for the tarball stays out of the .deb: a top-level folder
# there would move every file of the package under it.
if(CPACK_GENERATOR STREQUAL "TGZ")
  # Unpacked anywhere, the tarball makes one folder, trellisfab_<version>_amd64/
  # with bin/ and share/ in it, rather than spilling them into the folder it is
  # unpacked in. The devserver's tarball unpacks into that same folder, so its
  # executable finds the client beside it (its default --release-exe).
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_ARCHIVE_CLIENT_FILE_NAME}")
endif()
