/*
 * Tests big-endian stores, conversions between 100 ns units and timescale ticks, and a box writer
 * that fills in nested sizes. The same writing routine runs against three writers: one that
 * measures with a null buffer and capacity 0, one with a caller's buffer and one that grows its
 * own. They must agree on the size, and an overflow or a box left open must turn Result() into -1.
 */
#include "iso/box_writer.h"

#include <gtest/gtest.h>

#include "iso/timescale.h"
#include "iso_test_support.h"

namespace {

TEST(ByteUtilities, BigEndianStores) {
    std::uint8_t b[8] = {};
    PutBE16(b, 0x12345);  // only the low 16 bits
    EXPECT_EQ(Hex({b[0], b[1]}), Hex({0x23, 0x45}));
    PutBE64(b, 0x0000000123456789ull);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 8), Hex({0, 0, 0, 1, 0x23, 0x45, 0x67, 0x89}));
    // No expectation follows: surviving the null pointers and the zero count is the test.
    PutBE16(nullptr, 1);
    PutByte(nullptr, 1);
    CopyBytes(nullptr, b, 8);
    CopyBytes(b, nullptr, 8);
    CopyBytes(b, b + 1, 0);
}

TEST(Timescale, Conversions) {
    EXPECT_EQ(ToTimescale(10000000, 90000), 90000u);
    EXPECT_EQ(ToTimescale(333667, 30000), 1001u);
    EXPECT_EQ(ToTimescale(5, 1000000), 1u);  // halves go up
    EXPECT_EQ(ToTimescale(4, 1000000), 0u);
    // The way back truncates: 1001 ticks are 333666.67 units, so 333667 does not survive a round
    // trip.
    EXPECT_EQ(FromTimescale(1001, 30000), 333666u);
    EXPECT_EQ(FromTimescale(1001, 0), 0u);
    EXPECT_EQ(ToTimescale(1, 0), 0u);
}

void Sample(BoxWriter& w) {
    w.Start("outr");
    w.U8(1);
    w.U24(0x020304);
    w.Start("innr");
    w.U64(0x0102030405060708ull);
    w.End();
    w.Zeros(3);
    w.End();
}

TEST(BoxWriterTest, MeasureAndWriteAgree) {
    BoxWriter measure(nullptr, 0);
    Sample(measure);
    ASSERT_EQ(measure.Result(), 8 + 4 + 16 + 3);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(measure.Result()));
    BoxWriter w(out.data(), static_cast<std::int64_t>(out.size()));
    Sample(w);
    EXPECT_EQ(w.Result(), measure.Result());
    EXPECT_EQ(out, Hex({0,   0,   0,   31,  'o', 'u', 't', 'r', 1, 2, 3, 4, 0, 0, 0, 16,
                        'i', 'n', 'n', 'r', 1,   2,   3,   4,   5, 6, 7, 8, 0, 0, 0}));
    CheckBoxTree(out);
    BoxWriter grown;
    Sample(grown);
    EXPECT_EQ(grown.Result(), measure.Result());
    EXPECT_EQ(grown.TakeBytes(), out);
}

TEST(BoxWriterTest, OverflowFailsWithoutWritingPastTheEnd) {
    std::vector<std::uint8_t> out(40, 0xEE);
    // One byte short of the 31 that Sample writes, so the overflow falls within the closing zeros;
    // the ten bytes past the capacity keep 0xEE as a guard.
    BoxWriter w(out.data(), 30);
    Sample(w);
    EXPECT_EQ(w.Result(), -1);
    for (std::size_t i = 30; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
}

TEST(BoxWriterTest, UnbalancedBoxesFail) {
    const struct {
        const char* name;
        void (*write)(BoxWriter&);
    } cases[] = {
        {"box left open", [](BoxWriter& w) { w.Start("open"); }},
        {"child left open",
         [](BoxWriter& w) {
             w.Start("outr");
             w.Start("innr");
             w.End();
             w.Start("left");
             w.End();
             // The balanced children before it must not hide that outr and this box are still
             // open.
             w.Start("open");
         }},
    };
    for (const auto& c : cases) {
        BoxWriter grown;
        c.write(grown);
        EXPECT_EQ(grown.Result(), -1) << c.name;
        EXPECT_TRUE(grown.TakeBytes().empty()) << c.name;
        BoxWriter measure(nullptr, 0);
        c.write(measure);
        EXPECT_EQ(measure.Result(), -1) << c.name;
    }
}

TEST(BoxWriterTest, RewindLeavesOutWhatFollowsTheMark) {
    BoxWriter w;
    w.Start("moov");
    w.U32(7);
    const BoxWriter::Mark before = w.Position();
    w.Start("trak");
    w.Start("mdia");  // abandoned half-way: both boxes still open
    // Must restore the nesting as well as the length: the two End calls below then close udta and
    // moov, giving 8 + 4 + 8 = 20 bytes.
    w.Rewind(before);
    w.Start("udta");
    w.End();
    w.End();
    EXPECT_EQ(w.TakeBytes(), Hex({0, 0, 0, 20, 'm', 'o', 'o', 'v', 0, 0, 0, 7, 0, 0, 0, 8, 'u', 'd', 't', 'a'}));
}

#ifndef NDEBUG
TEST(BoxWriterDeathTest, EndWithoutStartIsCaught) {
    BoxWriter w;
    EXPECT_DEATH(w.End(), "End without Start");
}
#endif

}  // namespace
