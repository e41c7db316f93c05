/*
 * Converts text in two calls each way, one to measure and one to fill; empty text or a failed
 * measurement gives an empty string.
 */
#include "host/wide_text.h"

WideString WideFromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    WideString out(static_cast<std::size_t>(n), WCHAR{});
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string Utf8FromWide(const WCHAR* text) {
    if (text == nullptr || *text == 0) return {};
    // The length -1 makes the count include the terminator, so 1 means no text.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n) - 1);  // the terminator
    return out;
}
