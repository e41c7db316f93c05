#include "pins/format_colour.h"

namespace {

constexpr std::uint32_t kColourInfoPresent = 0x80;  // AMCONTROL_COLORINFO_PRESENT
constexpr std::uint8_t kUnspecified = 2;
constexpr std::uint32_t kRangeFull = 1;  // nominal range 0-255

// Each field's values in the order the extended format numbers them, as colour-box code points
// (kUnspecified where the box has none).
constexpr std::uint8_t kMatrices[] = {kUnspecified, 1, 6, 7, 9, 9};  // unknown, 709, 601, 240M, 2020 (10, 12 bit)
constexpr std::uint8_t kPrimaries[] = {
    kUnspecified, kUnspecified, 1, 4, 5, 6, 7, 22, 6, 9, 10, 11,  // ..., 709, 470M, 470BG, 170M, 240M, EBU
};                                                               // 3213, SMPTE C, 2020, XYZ, DCI-P3
constexpr std::uint8_t kTransfers[] = {
    kUnspecified, 8, kUnspecified, kUnspecified, 4, 1, 7, 13, 5,  // unknown, linear, 1.8, 2.0, 2.2, 709, 240M,
    9, 10, kUnspecified, 14, 14, kUnspecified, 16, 18,            // sRGB, 2.8, log 100, log 316, 709 sym,
};                                                                // 2020 constant, 2020, 2.6, 2084, HLG

template <std::size_t N>
std::uint8_t Map(const std::uint8_t (&table)[N], std::uint32_t value) {
    return value < N ? table[value] : kUnspecified;
}

}  // namespace

VideoColour ColourFromControlFlags(std::uint32_t controlFlags) {
    if ((controlFlags & kColourInfoPresent) == 0) return {};
    const std::uint32_t range = (controlFlags >> 12) & 0x7;
    const std::uint32_t matrix = (controlFlags >> 15) & 0x7;
    const std::uint32_t primaries = (controlFlags >> 22) & 0x1F;
    const std::uint32_t transfer = (controlFlags >> 27) & 0x1F;
    VideoColour c;
    c.primaries = Map(kPrimaries, primaries);
    c.transfer = Map(kTransfers, transfer);
    c.matrix = Map(kMatrices, matrix);
    c.fullRange = range == kRangeFull;
    c.present = c.primaries != kUnspecified || c.transfer != kUnspecified || c.matrix != kUnspecified;
    return c;
}
