// Module queries of the native stand-in: the process is the only module.
// The native stand-in only: the Windows build uses the system's own implementation.
#ifndef _WIN32

#include <unistd.h>
#include <climits>
#include <string>

#include "platform/utf.h"
#include "platform/win32.h"

namespace {

HINSTANCE ProcessModule() {
    static char marker;
    return reinterpret_cast<HINSTANCE>(&marker);
}

std::string ExecutablePath() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Copies with truncation as Windows does: a full buffer is terminated and reports
// ERROR_INSUFFICIENT_BUFFER.
template <typename String, typename Unit>
DWORD CopyOut(const String& text, Unit* dest, DWORD size) {
    if (dest == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() >= size) {
        text.copy(dest, size - 1);
        dest[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    text.copy(dest, text.size());
    dest[text.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

}  // namespace

HMODULE WINAPI GetModuleHandleW(LPCWSTR) {
    return ProcessModule();
}

DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR path, DWORD size) {
    return CopyOut(ExecutablePath(), path, size);
}

DWORD WINAPI GetModuleFileNameW(HMODULE, LPWSTR path, DWORD size) {
    return CopyOut(qvm_platform::Utf8ToUtf16(ExecutablePath()), path, size);
}

#endif  // _WIN32
