// UTF-8 <-> UTF-16 conversion for the native stand-in (file paths, registry text, code pages).
// Ill-formed input (unpaired surrogates, bad UTF-8 sequences) becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qvm_platform {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace qvm_platform
