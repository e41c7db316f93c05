# The 32-bit Windows build (preset windows).
set(QVM_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
