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
    EXPECT_EQ(FromTimescale(1001, 30000), 333666u);
    EXPECT_EQ(FromTimescale(1001, 0), 0u);
    EXPECT_EQ(ToTimescale(1, 0), 0u);
}

void Sample(BoxWriter& w) {
    const std::int64_t outer = w.Open();
    w.U8(1);
    w.U24(0x020304);
    const std::int64_t inner = w.Open();
    w.U64(0x0102030405060708ull);
    w.Close(inner, "innr");
    w.Zeros(3);
    w.Close(outer, "outr");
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
}

TEST(BoxWriterTest, OverflowFailsWithoutWritingPastTheEnd) {
    std::vector<std::uint8_t> out(40, 0xEE);
    BoxWriter w(out.data(), 30);
    Sample(w);
    EXPECT_EQ(w.Result(), -1);
    for (std::size_t i = 30; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
}

#ifndef NDEBUG
TEST(BoxWriterDeathTest, ChildWhoseSizeDisagreesIsCaught) {
    std::vector<std::uint8_t> out(32);
    PutBE32(out.data() + 8, 12);  // a child box declaring 12 bytes
    BoxWriter w(out.data(), 32);
    w.Open();
    EXPECT_DEATH(w.Advance(16), "box size mismatch");
}
#endif

}  // namespace
