/*
 * Packs colour fields into a control-flags word, runs ColourFromControlFlags on each table row and
 * compares the presence flag, three code points and range with the expected ones.
 */
#include "pins/format_colour.h"

#include <gtest/gtest.h>

namespace {

// dwControlFlags as an upstream filter fills it: AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT and the
// extended format's fields above them.
constexpr std::uint32_t Flags(std::uint32_t range, std::uint32_t matrix, std::uint32_t primaries,
                              std::uint32_t transfer) {
    // Nothing is masked, so range and matrix must stay below 8 and primaries and transfer below
    // 32, or they spill into neighbouring bits. Flags(2, 1, 2, 5) gives 0x2880A081.
    return 0x81 | range << 12 | matrix << 15 | primaries << 22 | transfer << 27;
}

TEST(FormatColour, ExtendedFormatFieldsBecomeColourCodePoints) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        bool present;
        int primaries, transfer, matrix;
        bool fullRange;
    };
    // A field that is unknown or past the tables becomes 2. One known field is enough for present;
    // range alone is not, yet fullRange still follows it.
    const Case cases[] = {
        {"BT.709 limited", Flags(2, 1, 2, 5), true, 1, 1, 1, false},
        {"BT.601 full", Flags(1, 2, 5, 5), true, 6, 1, 6, true},
        {"HDR10", Flags(2, 4, 9, 15), true, 9, 16, 9, false},
        {"HLG", Flags(2, 5, 9, 16), true, 9, 18, 9, false},
        {"sRGB primaries only", Flags(0, 0, 2, 7), true, 1, 13, 2, false},
        {"all unknown", Flags(1, 0, 0, 0), false, 2, 2, 2, true},
        {"values past the tables", Flags(2, 7, 31, 31), false, 2, 2, 2, false},
        {"flag clear", Flags(2, 1, 2, 5) & ~0x80u, false, 2, 2, 2, false},
    };
    for (const Case& c : cases) {
        const VideoColour got = ColourFromControlFlags(c.flags);
        EXPECT_EQ(got.present, c.present) << c.name;
        // With bit 0x80 clear only present is checked, so that row's colour columns go uncompared;
        // rows with the bit set are compared even when present is false.
        if (!c.present && (c.flags & 0x80) == 0) continue;
        EXPECT_EQ(got.primaries, c.primaries) << c.name;
        EXPECT_EQ(got.transfer, c.transfer) << c.name;
        EXPECT_EQ(got.matrix, c.matrix) << c.name;
        EXPECT_EQ(got.fullRange, c.fullRange) << c.name;
    }
}

}  // namespace
