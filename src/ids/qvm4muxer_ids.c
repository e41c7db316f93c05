/* The definitions of the identifiers that qvm4muxer.h declares, for the Windows programs and modules of
   the build: the one translation unit that includes <initguid.h> before the header. It is C, so the
   header's C form is compiled with every Windows build. */
#include <initguid.h>

#include "qvm4muxer.h"
