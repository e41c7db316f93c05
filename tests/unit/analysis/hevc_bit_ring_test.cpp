/*
 * Pins down how HevcBitRing hands out single bits and Exp-Golomb codes, and how UnescapeHevcNal
 * strips emulation prevention bytes from a NAL unit. The Exp-Golomb tables turn each bit pattern
 * into bytes, load them into a new ring and compare the value read, so no table case inherits a
 * read position from another. Within one ring each read goes on where the previous one stopped, so
 * the order of the expectations matters. The unescape tests do not use the ring; they check the
 * returned length and, where there is output, the bytes written.
 */
#include "analysis/hevc_bit_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hevc_test_support.h"

namespace {

using hevc_test::BitWriter;
using hevc_test::Bytes;

// Any character other than '1' becomes a 0 bit. The first character is the first bit read back, so
// the tables can show codes in reading order.
Bytes FromBitString(const std::string& bits) {
    BitWriter w;
    for (char c : bits) {
        w.Bit(c == '1' ? 1 : 0);
    }
    return w.Raw();
}

// Drops the count that LoadBytes returns, so it suits only data that fits the ring; tests of the
// limit call LoadBytes themselves.
void Load(HevcBitRing& ring, const Bytes& b) {
    ring.LoadBytes(b.data(), static_cast<std::int32_t>(b.size()));
}

// A read that finds fewer bits than asked returns those it has, right-aligned: after 0xA, the four
// bits left of 0xA5 give 0x5 and not 0x50. An empty ring yields 0, the same as a real zero, so
// only Empty() tells the two apart.
TEST(HevcBitRing, ShortReadAtTheEndThenZeros) {
    HevcBitRing ring(HevcBitRing::kParamSetCapacity);
    const std::uint8_t byte = 0xA5;
    ring.LoadBytes(&byte, 1);
    EXPECT_EQ(ring.ReadBits(4), 0xAu);
    EXPECT_EQ(ring.ReadBits(8), 0x5u);  // only four bits were left: not padded
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.ReadBits(1), 0u);
    EXPECT_EQ(ring.ReadBits(32), 0u);
    EXPECT_EQ(ring.ReadUE(), 0u);
}

TEST(HevcBitRing, ReadBitsAcrossBytes) {
    HevcBitRing ring(HevcBitRing::kParamSetCapacity);
    Load(ring, {0x12, 0x34, 0x56, 0x78, 0x9A});
    // Counts of zero or less must consume nothing: the next read still gets the first nibble, 0x1.
    EXPECT_EQ(ring.ReadBits(0), 0u);
    EXPECT_EQ(ring.ReadBits(-3), 0u);
    EXPECT_EQ(ring.ReadBits(4), 0x1u);
    // Starting in the middle of a byte, these 32 bits touch all five bytes: the low nibble of
    // 0x12, three whole bytes and the high nibble of 0x9A.
    EXPECT_EQ(ring.ReadBits(32), 0x23456789u);
    EXPECT_EQ(ring.ReadBits(4), 0xAu);
    EXPECT_TRUE(ring.Empty());
}

struct CodeCase {
    const char* bits;
    std::uint32_t ue;
};

// A code of n zeros, a 1 and n more bits is worth 2^n - 1 plus those bits: "00111" has n = 2 and
// the bits 11, so 3 + 3 = 6.
TEST(HevcBitRing, ReadUE) {
    const std::string zeros31(31, '0');
    const std::string ones31(31, '1');
    const std::vector<CodeCase> cases = {
        {"1", 0},        {"010", 1}, {"011", 2}, {"00111", 6}, {"0001000", 7}, {"000000011111111", 254},
        {"00000000", 0},  // the zeros run past the data
    };
    for (const CodeCase& c : cases) {
        HevcBitRing ring(HevcBitRing::kParamSetCapacity);
        Load(ring, FromBitString(c.bits));
        EXPECT_EQ(ring.ReadUE(), c.ue) << c.bits;
    }
}

TEST(HevcBitRing, ReadUELongCodes) {
    struct Long {
        int zeros;
        std::uint32_t expected;
        std::uint32_t nextByte;  // the code is followed by 0x5A; what a read of 8 bits gives then
    };
    const std::vector<Long> cases = {
        {31, 0xFFFFFFFEu, 0x5A},  // 2^31 - 1 + (2^31 - 1): the largest value that fits
        {32, 0, 0x5A},            // does not fit 32 bits: capped to 0, but read past
        {33, 0, 0x5A},
    };
    for (const Long& c : cases) {
        BitWriter w;
        // Each code takes 2 * zeros + 1 bits, that is 63, 65 or 67. The 0x5A behind it is read
        // correctly only if ReadUE consumed exactly that many, even when it returns 0.
        w.Bits(0, c.zeros).Bit(1);
        for (int i = 0; i < c.zeros; ++i) {
            w.Bit(1);
        }
        w.Bits(0x5A, 8);
        HevcBitRing ring(HevcBitRing::kParamSetCapacity);
        Load(ring, w.Raw());
        EXPECT_EQ(ring.ReadUE(), c.expected) << c.zeros;
        EXPECT_EQ(ring.ReadBits(8), c.nextByte) << c.zeros;
    }
    // 34 zeros: no code; reading stops after the 34th zero.
    BitWriter w;
    w.Bits(0, 34).Bit(1).Bits(0x5, 3);
    HevcBitRing ring(HevcBitRing::kParamSetCapacity);
    Load(ring, w.Raw());
    EXPECT_EQ(ring.ReadUE(), 0u);
    EXPECT_EQ(ring.ReadBits(4), 0xDu);  // 1 101
}

// The unsigned code k maps to (k + 1) / 2 when odd and to -(k / 2) when even: "00100" is k = 3 and
// gives 2, "00101" is k = 4 and gives -2.
TEST(HevcBitRing, ReadSE) {
    const std::vector<std::pair<const char*, std::int32_t>> cases = {
        {"1", 0}, {"010", 1}, {"011", -1}, {"00100", 2}, {"00101", -2}, {"0001000", 4}, {"0001001", -4},
    };
    for (const auto& [bits, value] : cases) {
        HevcBitRing ring(HevcBitRing::kParamSetCapacity);
        Load(ring, FromBitString(bits));
        EXPECT_EQ(ring.ReadSE(), value) << bits;
    }
    BitWriter w;  // the extremes of a 31-zero code
    // The first code is k = 2^31 - 1 + 0x7FFFFFFE = 4294967293, odd, so 2147483647; the second is
    // one higher, even, so -2147483647.
    w.Bits(0, 31).Bit(1).Bits(0x7FFFFFFE, 31).Bits(0, 31).Bit(1).Bits(0x7FFFFFFF, 31);
    HevcBitRing ring(HevcBitRing::kParamSetCapacity);
    Load(ring, w.Raw());
    EXPECT_EQ(ring.ReadSE(), 2147483647);
    EXPECT_EQ(ring.ReadSE(), -2147483647);
}

TEST(HevcBitRing, NeverOverwritesUnreadBytes) {
    HevcBitRing ring(4);
    const Bytes five = {1, 2, 3, 4, 5};
    EXPECT_EQ(ring.LoadBytes(five.data(), 5), 3);  // a full ring would look empty
    EXPECT_EQ(ring.ReadBits(8), 1u);
    EXPECT_EQ(ring.LoadBytes(five.data() + 3, 2), 1);  // wraps behind the read index
    EXPECT_EQ(ring.ReadBits(24), 0x020304u);
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.LoadBytes(nullptr, 2), 0);
}

TEST(HevcBitRing, ParamSetRingHoldsAMaximalParamSet) {
    // One byte less than the capacity is the most a ring can hold, so the expected 255 also fixes
    // kParamSetCapacity at 256.
    Bytes data(HevcBitRing::kParamSetCapacity - 1, 0xFF);
    HevcBitRing ring(HevcBitRing::kParamSetCapacity);
    EXPECT_EQ(ring.LoadBytes(data.data(), static_cast<std::int32_t>(data.size())), 255);
    std::uint32_t ones = 0;
    while (!ring.Empty()) {
        ones += ring.ReadBits(1);
    }
    EXPECT_EQ(ones, 255u * 8);
}

TEST(HevcBitRing, ZeroCapacityReadsNothing) {
    HevcBitRing ring(0);
    const std::uint8_t byte = 0xFF;
    EXPECT_EQ(ring.LoadBytes(&byte, 1), 0);
    EXPECT_EQ(ring.ReadBits(8), 0u);
    EXPECT_EQ(ring.ReadUE(), 0u);
}

struct UnescapeCase {
    const char* name;
    Bytes in;
    Bytes out;
};

// The pattern is matched on the input, not on the output: in the first case dropping 0x03 leaves
// 00 00 01 in the target, which must not count as a start code. A real start code ends the unit,
// and its two zeros are left out as well.
TEST(UnescapeHevcNal, Table) {
    const std::vector<UnescapeCase> cases = {
        {"emulation prevention removed",
         {0x42, 0x01, 0xAA, 0xBB, 0x00, 0x00, 0x03, 0x01, 0xCC},
         {0x42, 0x01, 0xAA, 0xBB, 0x00, 0x00, 0x01, 0xCC}},
        {"start code ends the unit",
         {0x42, 0x01, 0xAA, 0xBB, 0xCC, 0x00, 0x00, 0x01, 0xDD},
         {0x42, 0x01, 0xAA, 0xBB, 0xCC}},
        {"first four bytes not examined",
         {0x42, 0x01, 0x00, 0x00, 0x03, 0x05},
         {0x42, 0x01, 0x00, 0x00, 0x03, 0x05}},
        {"0x03 as the last byte",
         {0x42, 0x01, 0xAA, 0xBB, 0x00, 0x00, 0x03},
         {0x42, 0x01, 0xAA, 0xBB, 0x00, 0x00}},
        {"three zeros then 0x03",
         {0x42, 0x01, 0xAA, 0xBB, 0x00, 0x00, 0x00, 0x03, 0x07},
         {0x42, 0x01, 0xAA, 0xBB, 0x00, 0x00, 0x00, 0x07}},
        {"two escapes",
         {0x42, 0x01, 0xAA, 0xBB, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02},
         {0x42, 0x01, 0xAA, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x02}},
        {"shorter than a header", {0x42}, {0x42}},
        {"empty", {}, {}},
    };
    for (const UnescapeCase& c : cases) {
        std::uint8_t target[256];
        const std::uint32_t n =
            UnescapeHevcNal(c.in.data(), static_cast<std::uint32_t>(c.in.size()), target, sizeof target);
        EXPECT_EQ(Bytes(target, target + n), c.out) << c.name;
    }
}

TEST(UnescapeHevcNal, LongUnitIsCutAtTheTarget) {
    Bytes unit(300, 0x11);
    unit[254] = 0x00;  // 00 00 | 03: the escape byte lies beyond the copied 256 bytes
    unit[255] = 0x00;
    unit[256] = 0x03;
    Bytes target(300, 0xEE);
    // The limit passed is 256 although the vector has 300 bytes, so the 0xEE filler behind the
    // limit can reveal an overrun.
    EXPECT_EQ(UnescapeHevcNal(unit.data(), 300, target.data(), 256), 256u);
    EXPECT_EQ(Bytes(target.begin(), target.begin() + 256), Bytes(unit.begin(), unit.begin() + 256));
    EXPECT_EQ(target[256], 0xEE);  // nothing written past the target
}

TEST(UnescapeHevcNal, NullPointers) {
    std::uint8_t target[8];
    const std::uint8_t src[4] = {1, 2, 3, 4};
    EXPECT_EQ(UnescapeHevcNal(nullptr, 4, target, 8), 0u);
    EXPECT_EQ(UnescapeHevcNal(src, 4, nullptr, 8), 0u);
}

}  // namespace
