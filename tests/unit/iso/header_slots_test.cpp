#include "iso/header_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::uint32_t BE32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// A moov of `size` bytes whose body is filled with `mark`.
std::vector<std::uint8_t> Moov(std::size_t size, std::uint8_t mark) {
    std::vector<std::uint8_t> m(size, mark);
    m[0] = static_cast<std::uint8_t>(size >> 24);
    m[1] = static_cast<std::uint8_t>(size >> 16);
    m[2] = static_cast<std::uint8_t>(size >> 8);
    m[3] = static_cast<std::uint8_t>(size);
    m[4] = 'm', m[5] = 'o', m[6] = 'o', m[7] = 'v';
    return m;
}

void Put(std::vector<std::uint8_t>& file, const FilePatch& p) {
    std::copy(p.bytes.begin(), p.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(p.offset));
}
void Put(std::vector<std::uint8_t>& file, std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

// The top-level boxes a reader walks over the reserved area: their types, and the mark of each moov.
// Empty when a box runs past the area or a size is below a header's.
std::string Walk(const std::vector<std::uint8_t>& file, std::uint64_t start, std::uint64_t end) {
    std::string seen;
    for (std::uint64_t at = start; at < end;) {
        const std::uint32_t size = BE32(file, static_cast<std::size_t>(at));
        if (size < 8 || at + size > end) return "";
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               file.begin() + static_cast<std::ptrdiff_t>(at + 8));
        seen += type;
        if (type == "moov") seen += "(" + std::to_string(file[static_cast<std::size_t>(at + 8)]) + ")";
        seen += " ";
        at += size;
    }
    return seen;
}

TEST(HeaderSlots, SplitHalvesWhatFollowsTheSwitch) {
    struct Case {
        std::uint64_t reserved, a, b;
    };
    const Case cases[] = {
        {8 + 2 * 1000, 1000, 1000}, {8 + 2001, 1000, 1001}, {24, 8, 8}, {23, 0, 0}, {0, 0, 0},
        {0x100000000ull, 0, 0},  // beyond a box's 32-bit size
    };
    for (const Case& c : cases) {
        const HeaderSlots s = SplitReserve(28, c.reserved);
        EXPECT_EQ(s.sizeA, c.a) << c.reserved;
        EXPECT_EQ(s.sizeB, c.b) << c.reserved;
        if (c.a != 0) {
            EXPECT_EQ(s.Offset(1) + s.sizeB, 28 + c.reserved);
        }
    }
    const HeaderSlots fitted = SplitReserve(28, TwoSlotReserveSize(5000));
    EXPECT_TRUE(SlotHolds(fitted, 0, 5000) && SlotHolds(fitted, 1, 5000));
    EXPECT_FALSE(SlotHolds(fitted, 0, 5001));
}

TEST(HeaderSlots, AMoovFitsWhenItLeavesNothingOrAFreeBoxBehind) {
    const HeaderSlots s = SplitReserve(0, 8 + 200);  // two slots of 100
    struct Case {
        int slot;
        std::uint64_t moov;
        bool fits;
    };
    const Case cases[] = {
        {1, 100, true}, {1, 92, true}, {1, 93, false}, {1, 99, false}, {1, 101, false},
        // Slot A's free box, hiding slot B, must start inside A.
        {0, 92, true}, {0, 93, false}, {0, 100, false}, {0, 7, false},
    };
    for (const Case& c : cases) EXPECT_EQ(SlotHolds(s, c.slot, c.moov), c.fits) << c.slot << " " << c.moov;
}

// Each step of a recording leaves the reserved area a walk of whole boxes in which exactly one moov is
// seen, the newest one switched live; writing the idle slot changes nothing a reader sees.
TEST(HeaderSlots, EveryStepShowsOneMoovTheLatestSwitched) {
    const std::uint64_t start = 36;
    for (std::uint64_t reserved : {std::uint64_t{8 + 2 * 300}, std::uint64_t{8 + 601}}) {
        const HeaderSlots s = SplitReserve(start, reserved);
        std::vector<std::uint8_t> file(static_cast<std::size_t>(start + reserved), 0);
        Put(file, start, EmptySlotsHead(s));
        const std::uint64_t end = start + reserved;
        EXPECT_EQ(Walk(file, start, end), "free free ");

        struct Step {
            int slot;
            std::size_t moov;
            std::uint8_t mark;
        };
        const Step steps[] = {{1, 120, 1}, {0, 200, 2}, {1, s.sizeB, 3}, {0, s.sizeA - 8, 4}, {1, 16, 5}};
        std::string shown = "free free ";
        for (const Step& step : steps) {
            SCOPED_TRACE(std::to_string(reserved) + " step " + std::to_string(step.mark));
            ASSERT_TRUE(SlotHolds(s, step.slot, step.moov));
            Put(file, s.Offset(step.slot), SlotImage(s, step.slot, Moov(step.moov, step.mark)));
            EXPECT_EQ(Walk(file, start, end), shown) << "the idle slot is hidden";
            Put(file, SlotSwitch(s, step.slot));
            shown = Walk(file, start, end);
            EXPECT_NE(shown.find("moov(" + std::to_string(step.mark) + ")"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("moov"), shown.rfind("moov")) << shown;
        }
        Put(file, HideSlots(s));
        EXPECT_EQ(Walk(file, start, end), "free ");
    }
}

TEST(HeaderSlots, TheSwitchIsOneWriteInsideOneSector) {
    for (std::uint64_t start : {std::uint64_t{28}, std::uint64_t{36}, std::uint64_t{176}}) {
        const HeaderSlots s = SplitReserve(start, 8 + 2 * 4096);
        for (const FilePatch& p : {SlotSwitch(s, 0), SlotSwitch(s, 1), HideSlots(s)}) {
            EXPECT_EQ(p.offset, start);
            ASSERT_EQ(p.bytes.size(), 4u);
            EXPECT_EQ(p.offset / 512, (p.offset + 3) / 512);
        }
    }
}

}  // namespace
