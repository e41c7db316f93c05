// Code-page conversion and the lstr* string helpers of the native stand-in.
// The native stand-in only: the Windows build uses the system's own implementation.
#ifndef _WIN32

#include <cstring>
#include <string>

#include "platform/utf.h"
#include "platform/win32.h"

namespace {

// Converts between UTF-8 and UTF-16 and provides the lstr* helpers. Both conversion calls check
// their arguments, measure the source with Length, convert the whole text in memory and hand it to
// Deliver, which copies it or reports its size. Callers can therefore ask for the size with a
// destCount of 0 and then call again with a buffer.
template <typename Unit>
std::size_t Length(const Unit* text, int count) {
    // An explicit count is taken as given, without looking for a terminator.
    if (count >= 0) return static_cast<std::size_t>(count);
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n + 1;  // -1 counts the terminator too
}

// Copies at most count - 1 units and always terminates; nothing for a count of 0 or less.
template <typename Unit>
Unit* CopyTruncated(Unit* dest, const Unit* source, int count) {
    if (count <= 0) return dest;
    int i = 0;
    // Leaves room for the terminator: "abcd" with a count of 3 gives "ab".
    for (; i < count - 1 && source[i] != 0; ++i) dest[i] = source[i];
    dest[i] = 0;
    return dest;
}

// Copies a converted text to the caller, or reports the size needed when destCount is 0.
template <typename String, typename Unit>
int Deliver(const String& converted, Unit* dest, int destCount) {
    if (converted.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(converted.size());
    // Comes before the null test, so a size query may pass a null dest.
    if (destCount == 0) return needed;
    if (dest == nullptr || destCount < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The result ends in a terminator only if the source count included one, as -1 does.
    std::memcpy(dest, converted.data(), converted.size() * sizeof(Unit));
    return needed;
}

}  // namespace

int WINAPI MultiByteToWideChar(UINT codePage, DWORD, LPCSTR source, int sourceCount, LPWSTR dest,
                               int destCount) {
    // CP_ACP is accepted and treated as UTF-8; other code pages fail.
    if ((codePage != CP_UTF8 && codePage != CP_ACP) || source == nullptr || sourceCount == 0 ||
        sourceCount < -1 || destCount < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string converted =
        qvm_platform::Utf8ToUtf16(std::string_view(source, Length(source, sourceCount)));
    return Deliver(converted, dest, destCount);
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR source, int sourceCount, LPSTR dest,
                               int destCount, LPCSTR, LPBOOL usedDefaultChar) {
    if ((codePage != CP_UTF8 && codePage != CP_ACP) || source == nullptr || sourceCount == 0 ||
        sourceCount < -1 || destCount < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE;
    const std::string converted =
        qvm_platform::Utf16ToUtf8(std::u16string_view(source, Length(source, sourceCount)));
    return Deliver(converted, dest, destCount);
}

int WINAPI lstrlenW(LPCWSTR text) {
    if (text == nullptr) return 0;
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

int WINAPI lstrlenA(LPCSTR text) {
    return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

LPWSTR WINAPI lstrcpyW(LPWSTR dest, LPCWSTR source) {
    // The extra unit carries the terminator along.
    std::memmove(dest, source, (static_cast<std::size_t>(lstrlenW(source)) + 1) * sizeof(WCHAR));
    return dest;
}

LPWSTR WINAPI lstrcpynW(LPWSTR dest, LPCWSTR source, int count) {
    return CopyTruncated(dest, source, count);
}

LPSTR WINAPI lstrcpynA(LPSTR dest, LPCSTR source, int count) {
    return CopyTruncated(dest, source, count);
}

LPWSTR WINAPI lstrcatW(LPWSTR dest, LPCWSTR source) {
    // Starts on dest's own terminator; the buffer must hold both lengths plus one.
    lstrcpyW(dest + lstrlenW(dest), source);
    return dest;
}

int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b) {
    // If b ends first, its zero differs from a's unit and stops the loop, so neither string is
    // read past its end.
    std::size_t i = 0;
    while (a[i] != 0 && a[i] == b[i]) ++i;
    return static_cast<int>(a[i]) - static_cast<int>(b[i]);
}

int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
    return std::strcmp(a, b);
}

#endif  // _WIN32
