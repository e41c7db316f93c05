/*
 * Checks two in-place helpers for H.264 payload bytes with tables of byte strings and expected
 * results. One group strips the 0x03 escape bytes from a buffer and compares what is left, the
 * other measures how much of a payload remains once its trailing zeros are cut. Both groups also
 * pass a null pointer with a non-zero length and expect 0 back.
 */
#include "analysis/avc_rbsp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct EmulationCase {
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
};

class AvcEmulationPrevention : public testing::TestWithParam<EmulationCase> {};

TEST_P(AvcEmulationPrevention, RemovesEscapes) {
    std::vector<std::uint8_t> buf = GetParam().in;
    // The buffer is rewritten in place and the return value is the new length, so the vector has
    // to shrink to n before the comparison. Otherwise the stale tail bytes would still count.
    const std::uint32_t n = RemoveEmulationPrevention(buf.data(), static_cast<std::uint32_t>(buf.size()));
    buf.resize(n);
    EXPECT_EQ(buf, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, AvcEmulationPrevention,
                         testing::Values(EmulationCase{{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
                                         // The zero count restarts after an escape, so the second 0x03 stays.
                                         EmulationCase{{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
                                         // An escape in the last position is dropped.
                                         EmulationCase{{0x45, 0x00, 0x00, 0x03}, {0x45, 0x00, 0x00}},
                                         // Two escapes in a row of zeros.
                                         EmulationCase{{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00},
                                                       {0x00, 0x00, 0x00, 0x00, 0x00}},
                                         // Not after two zeros: kept.
                                         EmulationCase{{0x00, 0x03, 0x00, 0x03}, {0x00, 0x03, 0x00, 0x03}},
                                         EmulationCase{{0x03}, {0x03}}, EmulationCase{{}, {}}));

TEST(AvcEmulationPrevention, NullBufferGivesZero) {
    EXPECT_EQ(RemoveEmulationPrevention(nullptr, 4), 0u);
}

struct TrimCase {
    std::vector<std::uint8_t> in;
    // Bytes kept, counting the one that holds the last 1 bit: 45 00 02 00 gives 3, and a buffer of
    // zeros gives 0.
    std::uint32_t length;
};

class AvcTrimRbsp : public testing::TestWithParam<TrimCase> {};

TEST_P(AvcTrimRbsp, KeepsUpToStopBit) {
    const std::vector<std::uint8_t>& in = GetParam().in;
    EXPECT_EQ(TrimRbspTrailing(in.data(), static_cast<std::uint32_t>(in.size())), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Cases, AvcTrimRbsp,
                         testing::Values(TrimCase{{0x45, 0x80, 0x00, 0x00}, 2}, TrimCase{{0x45, 0x81}, 2},
                                         TrimCase{{0x45, 0x00, 0x02, 0x00}, 3}, TrimCase{{0x00, 0x00}, 0},
                                         TrimCase{{}, 0}));

TEST(AvcTrimRbsp, NullBufferGivesZero) {
    EXPECT_EQ(TrimRbspTrailing(nullptr, 4), 0u);
}

}  // namespace
