# cmake -DOBJDUMP=<objdump> -DFILE=<dll or exe> [-DEXPORTS=<name;name...>] -P pe_check.cmake
#
# Checks a Windows module of the windows build: it imports only DLLs that every Windows has (so the
# static runtime really is static), and, when EXPORTS is given, it exports exactly those names.

cmake_minimum_required(VERSION 3.25)

# DLLs that ship with Windows and that our modules may import.
set(system_dlls kernel32 user32 gdi32 advapi32 ole32 oleaut32 olepro32 msvcrt shell32 shlwapi comctl32
    comdlg32 winmm version quartz ws2_32 bcrypt)

execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line ${imports})
  string(REGEX REPLACE "DLL Name: ([^ \n]+)\\.[dD][lL][lL].*" "\\1" dll "${line}")
  string(TOLOWER "${dll}" dll)
  if(dll MATCHES "^api-ms-win-")
    continue()
  endif()
  if(NOT dll IN_LIST system_dlls)
    list(APPEND foreign ${dll})
  endif()
  list(APPEND all_imports ${dll})
endforeach()
message(STATUS "imports: ${all_imports}")
if(foreign)
  message(FATAL_ERROR "${FILE} imports DLLs that Windows does not ship: ${foreign}")
endif()

if(DEFINED EXPORTS)
  # The name table lists "[ordinal] name" rows after "[Ordinal/Name Pointer] Table".
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
  set(exported "")
  if(at GREATER -1)
    string(SUBSTRING "${dump}" ${at} -1 table)
    string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
    foreach(row ${rows})
      string(REGEX REPLACE "\\[ *[0-9]+\\] ([^ \n]+).*" "\\1" name "${row}")
      list(APPEND exported ${name})
    endforeach()
  endif()
  list(SORT exported)
  set(expected ${EXPORTS})
  list(SORT expected)
  message(STATUS "exports: ${exported}")
  if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "${FILE} exports [${exported}], expected exactly [${expected}]")
  endif()
endif()
