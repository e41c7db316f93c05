/*
 * Reads the filter's two switches from the registry, each through its own open, query and close of
 * the key. A switch turns on only if its query succeeds and yields exactly 1.
 */
#include "filter/registry_switches.h"

namespace {
constexpr char kSwitchKey[] = "SOFTWARE\\Quorvelan";
}

LONG ReadRegistryValue(HKEY root, const char* subkey, const char* value, void* buffer, DWORD size) {
    HKEY key = nullptr;
    LONG error = RegOpenKeyExA(root, subkey, 0, KEY_READ, &key);
    if (error != ERROR_SUCCESS) return error;
    DWORD length = size;
    // `length` goes in as the buffer's capacity; a value larger than that fails with
    // ERROR_MORE_DATA, which leaves a switch off.
    error = RegQueryValueExA(key, value, nullptr, nullptr, static_cast<BYTE*>(buffer), &length);
    RegCloseKey(key);
    return error;
}

RegistrySwitches ReadRegistrySwitches() {
    RegistrySwitches switches;
    DWORD data = 0;
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kSwitchKey, "M4MuxShowPage", &data, sizeof data) ==
            ERROR_SUCCESS &&
        data == 1) {
        switches.showPropertyPage = true;
    }
    data = 0;  // a value shorter than 4 bytes must not inherit the bytes of the first switch
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kSwitchKey, "M4MuxDisableFP", &data, sizeof data) ==
            ERROR_SUCCESS &&
        data == 1) {
        switches.disableFrameParser = true;
    }
    return switches;
}
