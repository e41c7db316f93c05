// UTF-8 text of the command line to and from the UTF-16 text of Win32 and COM calls.
#pragma once

#include <string>

#include "platform/win32.h"

using WideString = std::basic_string<WCHAR>;

// Ill-formed input becomes U+FFFD.
WideString WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const WCHAR* text);
