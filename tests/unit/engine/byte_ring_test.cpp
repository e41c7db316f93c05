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

TEST(ByteRing, ReadRefusesMoreThanIsStored) {
    ByteRing ring;
    ASSERT_TRUE(ring.Create(8));
    const std::uint8_t in[3] = {1, 2, 3};
    std::uint8_t out[4] = {};
    ASSERT_EQ(ring.Write(in, 3), 3u);
    EXPECT_EQ(ring.Read(out, 4), 0u);
    EXPECT_EQ(ring.Used(), 3u);
    EXPECT_EQ(ring.Read(out, 3), 3u);
    EXPECT_EQ(out[2], 3);
}

TEST(ByteRing, PiecesAcrossTheEndComeBackExact) {
    ByteRing ring;
    ASSERT_TRUE(ring.Create(10));
    std::uint8_t next = 0;
    std::uint8_t expected = 0;
    // Piece lengths chosen so that writes and reads straddle the end of the buffer at varying points.
    for (std::uint32_t n : {7u, 5u, 9u, 3u, 8u, 6u, 9u, 1u, 4u}) {
        std::vector<std::uint8_t> in(n);
        for (auto& b : in) b = next++;
        ASSERT_EQ(ring.Write(in.data(), n), n);
        std::vector<std::uint8_t> out(n);
        ASSERT_EQ(ring.Read(out.data(), n), n);
        for (std::uint8_t b : out) ASSERT_EQ(b, expected++);
        EXPECT_EQ(ring.Used(), 0u);
    }
}

TEST(ByteRing, ZeroSizeIsRefused) {
    ByteRing ring;
    EXPECT_FALSE(ring.Create(0));
    const std::uint8_t b = 1;
    EXPECT_EQ(ring.Write(&b, 1), 0u);
    EXPECT_EQ(ring.Room(), 0u);
}
