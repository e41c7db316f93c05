// What the Windows test hosts share: one PASS or FAIL line per check with a count of failures, and the
// registry keys under HKEY_CLASSES_ROOT where a module's classes and filters are registered.
#pragma once

#include <cstdio>
#include <string>

#include "platform/dshow.h"

// Checks that failed so far; a host exits with 0 only when it is 0.
inline int g_failures = 0;

inline bool Check(bool ok, const char* what, HRESULT hr = S_OK) {
    std::printf("%s: %s", ok ? "PASS" : "FAIL", what);
    if (hr != S_OK) std::printf(" (hr 0x%08lX)", static_cast<unsigned long>(hr));
    std::printf("\n");
    std::fflush(stdout);
    if (!ok) ++g_failures;
    return ok;
}

inline std::wstring GuidString(REFGUID guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

inline bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

inline std::wstring ClassKey(REFCLSID clsid) {
    return L"CLSID\\" + GuidString(clsid);
}

// Where the filter mapper lists a filter of the DirectShow filter category.
inline std::wstring FilterEntryKey(REFCLSID clsid) {
    return L"CLSID\\" + GuidString(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" + GuidString(clsid);
}
