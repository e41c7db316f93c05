#include "engine/byte_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

TEST(ByteRing, HoldsOneByteLessThanItsSize) {
    ByteRing ring;
    ASSERT_TRUE(ring.Create(16));
    std::vector<std::uint8_t> bytes(16, 0xAB);
    EXPECT_EQ(ring.Write(bytes.data(), 16), 0u);
    EXPECT_EQ(ring.Write(bytes.data(), 15), 15u);
    EXPECT_EQ(ring.Used(), 15u);
    EXPECT_EQ(ring.Room(), 0u);
    EXPECT_EQ(ring.Write(bytes.data(), 1), 0u);
}

// The bytes the spans of `ring` show for its next n stored bytes, in order.
std::vector<std::uint8_t> Joined(const RingSpans& spans) {
    std::vector<std::uint8_t> bytes(spans.first, spans.first + spans.firstSize);
    bytes.insert(bytes.end(), spans.second, spans.second + spans.secondSize);
    return bytes;
}

TEST(ByteRing, FrontAndDiscardRefuseMoreThanIsStored) {
    ByteRing ring;
    ASSERT_TRUE(ring.Create(8));
    const std::uint8_t in[3] = {1, 2, 3};
    ASSERT_EQ(ring.Write(in, 3), 3u);
    RingSpans spans;
    EXPECT_FALSE(ring.Front(4, &spans));
    EXPECT_EQ(ring.Discard(4), 0u);
    EXPECT_EQ(ring.Used(), 3u);
    ASSERT_TRUE(ring.Front(3, &spans));
    EXPECT_EQ(Joined(spans), std::vector<std::uint8_t>({1, 2, 3}));
    EXPECT_EQ(ring.Used(), 3u) << "looking does not free";
    EXPECT_EQ(ring.Discard(3), 3u);
    EXPECT_EQ(ring.Used(), 0u);
}

TEST(ByteRing, PiecesAcrossTheEndComeBackExactInTwoSpans) {
    ByteRing ring;
    ASSERT_TRUE(ring.Create(10));
    std::uint8_t next = 0;
    std::uint8_t expected = 0;
    int wrapped = 0;
    // Piece lengths chosen so that writes and reads straddle the end of the buffer at varying points.
    for (std::uint32_t n : {7u, 5u, 9u, 3u, 8u, 6u, 9u, 1u, 4u}) {
        std::vector<std::uint8_t> in(n);
        for (auto& b : in) b = next++;
        ASSERT_EQ(ring.Write(in.data(), n), n);
        RingSpans spans;
        ASSERT_TRUE(ring.Front(n, &spans));
        ASSERT_EQ(spans.firstSize + spans.secondSize, n);
        if (spans.secondSize != 0) {
            ++wrapped;
            // The piece runs to the buffer's end and goes on at its start.
            EXPECT_EQ(spans.first + spans.firstSize, spans.second + 10);
        }
        for (std::uint8_t b : Joined(spans)) ASSERT_EQ(b, expected++);
        ASSERT_EQ(ring.Discard(n), n);
        EXPECT_EQ(ring.Used(), 0u);
    }
    EXPECT_GE(wrapped, 4);
}

TEST(ByteRing, ZeroSizeIsRefused) {
    ByteRing ring;
    EXPECT_FALSE(ring.Create(0));
    const std::uint8_t b = 1;
    EXPECT_EQ(ring.Write(&b, 1), 0u);
    EXPECT_EQ(ring.Room(), 0u);
}
