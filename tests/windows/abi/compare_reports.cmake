# cmake -DNATIVE=<native platform_abi> -DWINDOWS=<platform_abi.exe> -DWINE_ENV=<scripts/wine-env>
#       -DPREFIX=<wine prefix> -DSOURCE_DIR=<source tree> -DWORK=<dir> -P compare_reports.cmake
# Runs the native program and the Windows one under Wine, keeps both reports in WORK, and fails with
# every fact on which they differ.

if(NOT NATIVE)
  message(FATAL_ERROR "no native platform_abi: configure this build with "
                      "-DQVM_NATIVE_BUILD_DIR=<native build dir> and build platform_abi there")
endif()
if(NOT EXISTS ${NATIVE})
  message(FATAL_ERROR "native platform_abi not found at ${NATIVE}: build it with "
                      "'cmake --build <native build dir> --target platform_abi'")
endif()
# A report from headers older than the tree's would compare the wrong stand-in.
file(GLOB inputs ${SOURCE_DIR}/src/platform/*.h ${SOURCE_DIR}/include/*.h ${SOURCE_DIR}/tests/windows/abi/*.h
     ${SOURCE_DIR}/tests/windows/abi/*.cpp)
foreach(input IN LISTS inputs)
  if("${input}" IS_NEWER_THAN "${NATIVE}")
    message(FATAL_ERROR "native platform_abi (${NATIVE}) is older than ${input}: rebuild it")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK})
# run(<side> <command...>): the report of one side in report_<side>, as a list of lines.
function(run side)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(REPLACE "\r" "" out "${out}")
  file(WRITE ${WORK}/${side}.txt "${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${side} platform_abi failed (${rc}): ${err}")
  endif()
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  list(POP_BACK lines last)
  list(LENGTH lines count)
  if(NOT last STREQUAL "end ${count} facts")
    message(FATAL_ERROR "${side} report incomplete: its last line is '${last}' after ${count} facts")
  endif()
  set(report_${side} "${lines}" PARENT_SCOPE)
endfunction()

run(native ${NATIVE})
run(windows ${WINE_ENV} ${PREFIX} run ${WINDOWS})

# The layouts of records holding pointers are compared only between sides of one pointer width.
foreach(side native windows)
  set(lines ${report_${side}})
  list(FILTER lines INCLUDE REGEX "^pointer width ")
  set(${side}_width "${lines}")
endforeach()
if(NOT native_width STREQUAL windows_width)
  message(STATUS "native '${native_width}', windows '${windows_width}': the layouts of records that hold "
                 "pointers are not compared")
  foreach(side native windows)
    list(FILTER report_${side} EXCLUDE REGEX "^(pointer|pfield|precord) ")
  endforeach()
endif()

# A fact is "<kind> <name> <value>"; its key is "<kind> <name>".
function(keys out)
  set(result "")
  foreach(line IN LISTS ARGN)
    string(REGEX MATCH "^[^ ]+ [^ ]+" key "${line}")
    list(APPEND result "${key}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
keys(native_keys ${report_native})
keys(windows_keys ${report_windows})

set(problems "")
foreach(line IN LISTS report_native)
  string(REGEX MATCH "^[^ ]+ [^ ]+" key "${line}")
  list(FIND windows_keys "${key}" at)
  if(at EQUAL -1)
    list(APPEND problems "only native:   ${line}")
  else()
    list(GET report_windows ${at} other)
    if(NOT line STREQUAL other)
      list(APPEND problems "native:        ${line}" "windows:       ${other}")
    endif()
  endif()
endforeach()
foreach(line IN LISTS report_windows)
  string(REGEX MATCH "^[^ ]+ [^ ]+" key "${line}")
  list(FIND native_keys "${key}" at)
  if(at EQUAL -1)
    list(APPEND problems "only windows:  ${line}")
  endif()
endforeach()

list(LENGTH report_native facts)
if(problems)
  list(JOIN problems "\n" text)
  message("${text}")
  message(FATAL_ERROR "the stand-in differs from the Windows headers (reports in ${WORK})")
endif()
message(STATUS "${facts} facts agree (reports in ${WORK})")
