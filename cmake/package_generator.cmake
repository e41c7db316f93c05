# Read by CPack for each generator of cmake/package.cmake: the Debian package holds the command line, the
# zip the Windows kit, in one folder named after the archive.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL qvm4mux)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL windows)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME qvm4muxer-${CPACK_PACKAGE_VERSION}-windows)
endif()
