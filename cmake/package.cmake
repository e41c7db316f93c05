# The release packages, made by the release build's `package` target (CPack):
#   packages/qvm4mux_<version>_<arch>.deb      qvm4mux, its manual page and bash completion (component
#                                              qvm4mux, installed by tools/qvm4mux)
#   packages/qvm4muxer-<version>-windows.zip   the Windows kit (component windows): both modules and
#                                              programs by width, with their debug symbols, the header,
#                                              the application guide, the example's source, the licence
#                                              and the register scripts
# The kit takes its modules from the two Windows build trees, QVM_WINDOWS_BUILD_DIR and
# QVM_WINDOWS64_BUILD_DIR, which must be built first: scripts/package builds all three trees and packages.

set(QVM_WINDOWS_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/windows CACHE PATH "The windows build tree the kit takes")
set(QVM_WINDOWS64_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/windows64 CACHE PATH
    "The windows64 build tree the kit takes")

# The kit's Windows-side text files, with the line ends cmd.exe and Notepad expect.
set(kit_text ${CMAKE_BINARY_DIR}/kit)
set(QVM_VERSION ${PROJECT_VERSION})
foreach(text register.cmd unregister.cmd README.txt)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/${text} ${kit_text}/${text} @ONLY NEWLINE_STYLE CRLF)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/LICENSE.txt ${kit_text}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

install(FILES ${kit_text}/register.cmd ${kit_text}/unregister.cmd ${kit_text}/README.txt ${kit_text}/LICENSE.txt
        DESTINATION . COMPONENT windows)
install(FILES ${PROJECT_SOURCE_DIR}/include/qvm4muxer.h DESTINATION include COMPONENT windows)
install(FILES ${PROJECT_SOURCE_DIR}/docs/APPLICATIONS.md DESTINATION docs COMPONENT windows)
# The example's source: it builds from the kit alone (README.txt says how).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/capture_graph DESTINATION examples COMPONENT windows)
foreach(width x86 x64)
  if(width STREQUAL x86)
    set(tree ${QVM_WINDOWS_BUILD_DIR})
    set(preset windows)
  else()
    set(tree ${QVM_WINDOWS64_BUILD_DIR})
    set(preset windows64)
  endif()
  set(files "")
  foreach(name qvm4muxer.ax qvm4mux.exe capture_graph.exe)
    list(APPEND files ${tree}/bin/${name} ${tree}/bin/${name}.debug)
  endforeach()
  # Named before CPack copies: a missing tree says which build to run instead of naming one file.
  install(CODE "
    foreach(file ${files})
      if(NOT EXISTS \${file})
        message(FATAL_ERROR \"The Windows kit needs the ${preset} build: \${file} is missing. Build it \"
                            \"(cmake --preset ${preset} && cmake --build --preset ${preset}) or run scripts/package.\")
      endif()
    endforeach()" COMPONENT windows)
  install(FILES ${files} DESTINATION ${width} COMPONENT windows)
endforeach()

include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qvm4mux RENAME copyright
        COMPONENT qvm4mux)

set(CPACK_PACKAGE_NAME qvm4muxer)
set(CPACK_PACKAGE_VENDOR Quorvelan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MP4 multiplexer: the qvm4mux command line and the DirectShow filter")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB ZIP)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
# Each generator packages its own component (cmake/package_generator.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_generator.cmake)

set(CPACK_DEBIAN_QVM4MUX_PACKAGE_NAME qvm4mux)
set(CPACK_DEBIAN_QVM4MUX_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvelan")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_QVM4MUX_DESCRIPTION
    "MP4 multiplexer for elementary streams\n qvm4mux writes one H.264, HEVC or MPEG-4 Visual stream and one AAC, AC-3, MPEG audio,\n AMR-NB or PCM stream into a 3GPP, MP4, PSP, iPod, XAVC S or 360 file.")
set(CPACK_ARCHIVE_WINDOWS_FILE_NAME qvm4muxer-${PROJECT_VERSION}-windows)

include(CPack)
