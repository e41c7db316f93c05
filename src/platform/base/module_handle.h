// The instance handle of the module that holds the base classes.
#pragma once

#include "platform/dshow.h"

// Set by DllEntryPoint; the property page's dialog and the registered server path come from it.
// Kept apart from the factory templates so that code using it needs no g_Templates.
extern HINSTANCE g_hInst;
