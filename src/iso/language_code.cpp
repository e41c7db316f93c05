/*
 * Converts between three-letter language codes and their 16-bit packed form, replacing
 * bibliographic codes while packing, so "ger" comes back as "deu".
 */
#include "iso/language_code.h"

#include <cstring>

namespace {

// The codes whose bibliographic form differs from the terminology form.
struct FormPair {
    const char* bibliographic;
    const char* terminology;
};

constexpr FormPair kBibliographic[] = {
    {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"chi", "zho"}, {"cze", "ces"}, {"dut", "nld"},
    {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"}, {"gre", "ell"}, {"ice", "isl"}, {"mac", "mkd"}, {"mao", "mri"},
    {"may", "msa"}, {"per", "fas"}, {"rum", "ron"}, {"slo", "slk"}, {"tib", "bod"}, {"wel", "cym"},
};

bool Letter(char c) {
    return c >= 'a' && c <= 'z';
}

}  // namespace

bool PackLanguage(const char* code, std::uint16_t& packed) {
    // The tests run left to right and stop at a terminator, so a shorter string is not read past
    // its end.
    if (!code || !Letter(code[0]) || !Letter(code[1]) || !Letter(code[2]) || code[3] != 0) return false;
    const char* t = code;
    for (const FormPair& pair : kBibliographic) {
        if (std::memcmp(code, pair.bibliographic, 3) == 0) t = pair.terminology;
    }
    // For "deu" the letters give 4, 5 and 21, packed as 0x10B5.
    packed = static_cast<std::uint16_t>((t[0] - 0x60) << 10 | (t[1] - 0x60) << 5 | (t[2] - 0x60));
    return true;
}

void UnpackLanguage(std::uint16_t packed, char (&code)[4]) {
    // Bit 15 is masked off; a packed 0 gives three 0x60 characters, not letters.
    code[0] = static_cast<char>(((packed >> 10) & 0x1F) + 0x60);
    code[1] = static_cast<char>(((packed >> 5) & 0x1F) + 0x60);
    code[2] = static_cast<char>((packed & 0x1F) + 0x60);
    code[3] = 0;
}
