# Tests of a Windows build run under Wine, in one prefix inside the build tree that the fixture "wine"
# creates on demand (scripts/wine-env does the work). Both builds use a 64-bit prefix, as most Windows
# systems are today: the i686 programs run in it through WoW64, and the module registers in the 32-bit
# view of the registry.

set(QVM_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(QVM_WINE_ENV ${PROJECT_SOURCE_DIR}/scripts/wine-env)
# Some windows tests compare with the programs of a native build tree: configure with
# -DQVM_NATIVE_BUILD_DIR=<native build dir> after building them there.
set(QVM_NATIVE_BUILD_DIR "" CACHE PATH "Native build tree whose programs the windows tests compare with")

# A test whose command is one of our executables runs it in that prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QVM_WINE_ENV} ${QVM_WINEPREFIX} run)

# qvm_wine_fixture(): the prefix setup and the wineserver shutdown around every test that
# requires the fixture "wine".
function(qvm_wine_fixture)
  add_test(NAME wine_prefix_init COMMAND ${QVM_WINE_ENV} ${QVM_WINEPREFIX} init)
  add_test(NAME wine_prefix_stop COMMAND ${QVM_WINE_ENV} ${QVM_WINEPREFIX} stop)
  set_tests_properties(wine_prefix_init PROPERTIES FIXTURES_SETUP wine LABELS windows TIMEOUT 300
                       ENVIRONMENT QVM_WINE_TIMEOUT=280)
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine LABELS windows TIMEOUT 60)
endfunction()

# qvm_wine_test(NAME <test> COMMAND <run|regsvr32|reg> <args...> [TIMEOUT <s>]
#               [FIXTURES_SETUP <f...>] [FIXTURES_CLEANUP <f...>] [FIXTURES_REQUIRED <f...>])
# A windows-label test that runs a scripts/wine-env command in the prefix; it always requires the
# fixture "wine".
function(qvm_wine_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "COMMAND;FIXTURES_SETUP;FIXTURES_CLEANUP;FIXTURES_REQUIRED" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(required wine ${A_FIXTURES_REQUIRED})
  # wine-env gives up a little before CTest would, so that it can still kill a hung wineserver.
  math(EXPR wine_limit "${A_TIMEOUT} - 20")
  add_test(NAME ${A_NAME} COMMAND ${QVM_WINE_ENV} ${QVM_WINEPREFIX} ${A_COMMAND})
  set_tests_properties(${A_NAME} PROPERTIES LABELS windows TIMEOUT ${A_TIMEOUT}
                       ENVIRONMENT QVM_WINE_TIMEOUT=${wine_limit} FIXTURES_REQUIRED "${required}")
  foreach(kind SETUP CLEANUP)
    if(A_FIXTURES_${kind})
      set_tests_properties(${A_NAME} PROPERTIES FIXTURES_${kind} "${A_FIXTURES_${kind}}")
    endif()
  endforeach()
endfunction()

# qvm_pe_check_test(NAME <test> TARGET <target> [VERSIONED] [EXPORTS <name...>])
# A windows-label test that the module is of the build's machine type, imports only system DLLs and names
# the minimum Windows version in its PE header;
# with EXPORTS it exports exactly those names, with VERSIONED it carries the project's version resource.
function(qvm_pe_check_test)
  cmake_parse_arguments(A "VERSIONED" "NAME;TARGET" "EXPORTS" ${ARGN})
  set(args -DOBJDUMP=${CMAKE_OBJDUMP} -DFILE=$<TARGET_FILE:${A_TARGET}>)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    list(APPEND args -DFORMAT=pei-x86-64)
  else()
    list(APPEND args -DFORMAT=pei-i386)
  endif()
  if(A_EXPORTS)
    string(REPLACE ";" "\\;" list "${A_EXPORTS}")
    list(APPEND args "-DEXPORTS=${list}")
  endif()
  if(A_VERSIONED)
    list(APPEND args -DVERSION=${PROJECT_VERSION})
  endif()
  list(APPEND args -DMINIMUM_WINDOWS=${QVM_WINDOWS_MINIMUM})
  add_test(NAME ${A_NAME} COMMAND ${CMAKE_COMMAND} ${args} -P ${PROJECT_SOURCE_DIR}/cmake/pe_check.cmake)
  set_tests_properties(${A_NAME} PROPERTIES LABELS windows TIMEOUT 60)
endfunction()
