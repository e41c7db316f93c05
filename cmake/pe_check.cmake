# cmake -DOBJDUMP=<objdump> -DFILE=<dll or exe> -DFORMAT=<pei-i386|pei-x86-64> [-DEXPORTS=<name;name...>]
#       [-DVERSION=<x.y.z>] [-DMINIMUM_WINDOWS=<major.minor>] -P pe_check.cmake
#
# Checks a Windows module of a Windows build: it is a PE file of the build's machine type, it imports
# only DLLs that every Windows has (so the static runtime really is static), when EXPORTS is given it
# exports exactly those names, when VERSION is given it carries a version resource of that version, and
# when MINIMUM_WINDOWS is given its PE header names that system version and subsystem version.

cmake_minimum_required(VERSION 3.25)

# DLLs that ship with Windows and that our modules may import.
set(system_dlls kernel32 user32 gdi32 advapi32 ole32 oleaut32 olepro32 msvcrt shell32 shlwapi comctl32
    comdlg32 winmm version quartz ws2_32 bcrypt)

execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed")
endif()

if(NOT dump MATCHES "file format ${FORMAT}\n")
  string(REGEX MATCH "file format [^\n]+" found "${dump}")
  message(FATAL_ERROR "${FILE} is not ${FORMAT} (${found})")
endif()
message(STATUS "format: ${FORMAT}")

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

# utf16_hex(<out> <ASCII text>): the text's UTF-16LE bytes as file(READ ... HEX) writes them.
function(utf16_hex out text)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${out} ${hex} PARENT_SCOPE)
endfunction()

if(DEFINED VERSION)
  # The resource type table lists each type as a row "<offset>   Entry: ID: <type>"; 0x10 is RT_VERSION.
  if(NOT dump MATCHES "\n[0-9a-f]+   Entry: ID: 0x000010,")
    message(FATAL_ERROR "${FILE} has no version resource")
  endif()
  # Its string table holds UTF-16 pairs of name and value, each ended by a zero unit and padded to 4 bytes.
  file(READ ${FILE} bytes HEX)
  foreach(key FileVersion ProductVersion)
    utf16_hex(key_hex "${key}")
    utf16_hex(value_hex "${VERSION}")
    if(NOT bytes MATCHES "${key_hex}0000(0000)?${value_hex}0000")
      message(FATAL_ERROR "${FILE}: the version resource has no ${key} ${VERSION}")
    endif()
  endforeach()
  message(STATUS "version resource: ${VERSION}")
endif()

if(DEFINED MINIMUM_WINDOWS)
  string(REPLACE "." ";" wanted "${MINIMUM_WINDOWS}")
  list(GET wanted 0 major)
  list(GET wanted 1 minor)
  foreach(field OSystem Subsystem)
    string(REGEX MATCH "Major${field}Version[ \t]+([0-9]+)" ignored "${dump}")
    set(found_major "${CMAKE_MATCH_1}")
    string(REGEX MATCH "Minor${field}Version[ \t]+([0-9]+)" ignored "${dump}")
    set(found_minor "${CMAKE_MATCH_1}")
    if(NOT found_major STREQUAL major OR NOT found_minor STREQUAL minor)
      message(FATAL_ERROR "${FILE}: the PE header names ${field} version ${found_major}.${found_minor}, "
                          "expected ${MINIMUM_WINDOWS}")
    endif()
  endforeach()
  message(STATUS "minimum Windows version: ${MINIMUM_WINDOWS}")
endif()
