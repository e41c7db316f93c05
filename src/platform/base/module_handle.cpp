/*
 * Defines the shared module instance handle, null until it is set.
 */
#include "platform/base/module_handle.h"

HINSTANCE g_hInst = nullptr;
