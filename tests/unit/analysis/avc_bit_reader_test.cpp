/*
 * Checks the bit reader in two ways: fixed-width reads are compared with known words and with a
 * slow bit-by-bit model, and Exp-Golomb reads with codes spelled out as strings of bits.
 * AvcBitWriter turns those strings into bytes, ReaderOver puts a reader on them, and the decoded
 * value is compared. The remaining tests pin down the edges: data that runs out, overlong zero
 * runs, null data and bit counts outside 1 to 32.
 */
#include "analysis/avc_bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "avc_bit_writer.h"

namespace {

// Callers pass a named vector that lives as long as their reader.
AvcBitReader ReaderOver(const std::vector<std::uint8_t>& bytes) {
    AvcBitReader r;
    r.Init(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return r;
}

// Using up all 64 bits does not yet count as exhausted; it takes a read beyond them, which yields
// 0.
TEST(AvcBitReader, ThirtyTwoBitReadsTakeExactlyTheNextWord) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    AvcBitReader r = ReaderOver(bytes);
    EXPECT_EQ(r.ReadBits(32), 0x00000001u);
    EXPECT_EQ(r.ReadBits(32), 0xFFFFFFFFu);
    EXPECT_FALSE(r.Exhausted());
    EXPECT_EQ(r.ReadBits(8), 0u);
    EXPECT_TRUE(r.Exhausted());
}

TEST(AvcBitReader, ShortTailIsPaddedWithZeroBytes) {
    const std::vector<std::uint8_t> bytes = {0xAB, 0xCD, 0xEF};
    AvcBitReader r = ReaderOver(bytes);
    EXPECT_EQ(r.ReadBits(32), 0xABCDEF00u);
}

// Every read size at every bit position, against a plain bit-at-a-time model.
TEST(AvcBitReader, MatchesBitModelAcrossWordBoundaries) {
    // The standard fixes the output of mt19937, so a failure repeats with the same bytes. 37 bytes
    // are nine 32-bit words and one byte, which brings a partial last word into play.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> bytes(37);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    // Bit 0 is the top bit of the first byte, and positions behind the data read as 0.
    auto modelBits = [&](std::size_t pos, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) {
            const std::uint32_t bit = pos / 8 < bytes.size() ? (bytes[pos / 8] >> (7 - pos % 8)) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    };
    // Twelve reads of 32 bits cover 384 bits, more than the 296 available, so the wide reads also
    // run past the end.
    for (int first = 0; first < 40; ++first) {
        for (int n = 1; n <= 32; ++n) {
            AvcBitReader r = ReaderOver(bytes);
            // One read takes at most 32 bits, so a skip of 39 is done as 32 and then 7.
            for (int skip = first; skip > 0; skip -= 32) r.ReadBits(skip < 32 ? skip : 32);
            std::size_t pos = static_cast<std::size_t>(first);
            for (int k = 0; k < 12; ++k, pos += static_cast<std::size_t>(n)) {
                ASSERT_EQ(r.ReadBits(n), modelBits(pos, n))
                    << "first " << first << " n " << n << " read " << k;
            }
        }
    }
}

// 64 bits wide, so that one type holds both 0xFFFFFFFE and the negative results.
struct GolombCase {
    const char* bits;
    std::int64_t value;
};

class AvcReadUe : public testing::TestWithParam<GolombCase> {};

TEST_P(AvcReadUe, DecodesCode) {
    AvcBitWriter w;
    w.Bits(GetParam().bits);
    const std::vector<std::uint8_t> bytes = w.Bytes();
    AvcBitReader r = ReaderOver(bytes);
    EXPECT_EQ(r.ReadUE(), static_cast<std::uint32_t>(GetParam().value));
}

// With n leading zeros the value is 2^n - 1 plus the n bits behind the 1: 00111 gives 3 + 3 = 6.
// The writer pads the last byte, so "0000" reaches the reader as eight zeros.
INSTANTIATE_TEST_SUITE_P(
    Codes, AvcReadUe,
    testing::Values(GolombCase{"1", 0}, GolombCase{"010", 1}, GolombCase{"00111", 6},
                    // A code in the last bytes of the data, after the look-ahead word has run out.
                    GolombCase{"00100", 3}, GolombCase{"0001000", 7},
                    // 31 leading zeros: the largest code that fits.
                    GolombCase{"0000000000000000000000000000000 1 1111111111111111111111111111111",
                               0xFFFFFFFE},
                    // 32 leading zeros do not fit.
                    GolombCase{"00000000000000000000000000000000 1 00000000000000000000000000000000", 0},
                    // Leading zeros that run off the end of the data.
                    GolombCase{"0000", 0}, GolombCase{"", 0}));

class AvcReadSe : public testing::TestWithParam<GolombCase> {};

TEST_P(AvcReadSe, DecodesCode) {
    AvcBitWriter w;
    w.Bits(GetParam().bits);
    const std::vector<std::uint8_t> bytes = w.Bytes();
    AvcBitReader r = ReaderOver(bytes);
    EXPECT_EQ(r.ReadSE(), GetParam().value);
}

// The unsigned value k maps to (k + 1) / 2 when odd and to -k / 2 when even: 00101 is 4 and gives
// -2. The two longest codes are 0xFFFFFFFE and 0xFFFFFFFD, the extremes on either side.
INSTANTIATE_TEST_SUITE_P(Codes, AvcReadSe,
                         testing::Values(GolombCase{"1", 0}, GolombCase{"010", 1}, GolombCase{"011", -1},
                                         GolombCase{"00100", 2}, GolombCase{"00101", -2},
                                         GolombCase{"0000000000000000000000000000000 1 "
                                                    "1111111111111111111111111111111",
                                                    -2147483647},
                                         GolombCase{"0000000000000000000000000000000 1 "
                                                    "1111111111111111111111111111110",
                                                    2147483647}));

TEST(AvcBitReader, UeAfterTheLastFullWordStillDecodes) {
    // 64 bits of padding, then ue 4 (00101) in the final byte.
    AvcBitWriter w;
    w.U(32, 0xFFFFFFFF).U(32, 0xFFFFFFFF).Bits("00101");
    const std::vector<std::uint8_t> bytes = w.Bytes();
    AvcBitReader r = ReaderOver(bytes);
    r.ReadBits(32);
    r.ReadBits(32);
    EXPECT_EQ(r.ReadUE(), 4u);
    EXPECT_FALSE(r.Exhausted());
}

TEST(AvcBitReader, ZeroRunIsCappedAndReadsAsZero) {
    const std::vector<std::uint8_t> zeros(64, 0);
    std::vector<std::uint8_t> bytes = zeros;
    bytes.push_back(0xFF);
    AvcBitReader r = ReaderOver(bytes);
    EXPECT_EQ(r.ReadUE(), 0u);
    // The reader stopped after 33 zeros instead of walking the whole run.
    EXPECT_EQ(r.ReadBits(7), 0u);
    // 33 + 7 = 40 of 520 bits are used.
    EXPECT_FALSE(r.Exhausted());
}

// The null pointer overrides the claimed length of 16.
TEST(AvcBitReader, NullDataReadsZero) {
    AvcBitReader r;
    r.Init(nullptr, 16);
    EXPECT_EQ(r.ReadBits(32), 0u);
    EXPECT_EQ(r.ReadUE(), 0u);
    EXPECT_TRUE(r.Exhausted());
}

// The last read still finds the first four bits, so the refused counts did not move the position.
TEST(AvcBitReader, OutOfRangeCountsReadNothing) {
    const std::vector<std::uint8_t> bytes = {0xF0};
    AvcBitReader r = ReaderOver(bytes);
    EXPECT_EQ(r.ReadBits(0), 0u);
    EXPECT_EQ(r.ReadBits(33), 0u);
    EXPECT_EQ(r.ReadBits(4), 0xFu);
}

}  // namespace
