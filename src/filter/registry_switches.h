// The two machine-wide switches of the filter, read once when a filter is constructed:
// HKEY_LOCAL_MACHINE\SOFTWARE\Quorvelan, DWORD values "M4MuxShowPage" (1 offers the property page) and
// "M4MuxDisableFP" (1 turns the frame parser off). Any other data, or a missing key or value, leaves a
// switch off. On Linux the registry is the platform's in-process key tree, loaded from the REGEDIT4 file
// named by the QVM_REGISTRY environment variable.
#pragma once

#include "platform/registry.h"

// Opens `subkey` under `root` for reading, queries `value` into `buffer` (at most `size` bytes) and closes
// the key. The Windows error code of the open or of the query; ERROR_SUCCESS when both succeed. The
// value's registry type is not examined.
LONG ReadRegistryValue(HKEY root, const char* subkey, const char* value, void* buffer, DWORD size);

struct RegistrySwitches {
    bool showPropertyPage = false;
    bool disableFrameParser = false;
};

RegistrySwitches ReadRegistrySwitches();
