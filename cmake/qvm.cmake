# Project-wide helpers. Every source folder is one library built from the files it holds, so that
# adding a file never means editing a list.

add_library(qvm_warnings INTERFACE)
target_compile_options(qvm_warnings INTERFACE -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O2/-O3 reports false overlaps inside the standard library's own string code
  # (GCC bug 105329), wherever std::string is concatenated or assigned.
  target_compile_options(qvm_warnings INTERFACE -Wno-restrict)
endif()

# qvm_folder_library(NAME <target> [FOLDERS <dir>...] [DEPS ...])
# Builds every .cpp directly in the calling folder, and in each of FOLDERS, into a static library.
function(qvm_folder_library)
  cmake_parse_arguments(A "" "NAME" "FOLDERS;DEPS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder ${A_FOLDERS})
    list(APPEND globs ${folder}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  if(srcs)
    add_library(${A_NAME} STATIC ${srcs})
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE qvm_warnings)
  else()
    add_library(${A_NAME} INTERFACE)
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS})
  endif()
endfunction()

# qvm_unit_tests(NAME <exe> DIR <folder under tests/> LABEL <label> DEPS ...)
# One GoogleTest executable per test folder; each TEST becomes a CTest test with the label.
function(qvm_gtest_folder)
  cmake_parse_arguments(A "" "NAME;DIR;LABEL" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${A_NAME} ${srcs})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main qvm_warnings)
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${A_NAME} PRIVATE
    QVM_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QVM_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${A_NAME} PROPERTIES LABELS ${A_LABEL} DISCOVERY_TIMEOUT 60)
  # tests_<label> builds every executable of a label (the sanitizer runs build only tests_unit).
  if(TARGET tests_${A_LABEL})
    add_dependencies(tests_${A_LABEL} ${A_NAME})
  endif()
endfunction()
