// Track languages as the media header stores them: an ISO 639-2/T code of three lowercase letters, each
// letter less 0x60 in five bits of a 16-bit word.
#pragma once

#include <cstdint>

constexpr std::uint16_t kLanguageEnglishPacked = 0x15C7;  // "eng"

// The packed form of `code`, three letters a-z; a bibliographic form (such as "ger" or "fre") is taken as
// its terminology form ("deu", "fra"), which is what the header holds. False for anything else.
bool PackLanguage(const char* code, std::uint16_t& packed);

// The three letters of a packed code and a terminating zero.
void UnpackLanguage(std::uint16_t packed, char (&code)[4]);
