# The 64-bit Windows build (preset windows64).
set(QVM_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
