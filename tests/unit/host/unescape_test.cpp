// Emulation prevention: every 03 after two zeros goes, and nothing else, the zero count starting again
// after each one dropped.
#include <gtest/gtest.h>

#include <random>

#include "es/bits.h"

namespace {

// The rule byte by byte.
std::vector<std::uint8_t> Model(const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (std::uint8_t b : in) {
        // Two or more, since a longer run counts too: in 0 0 0 3 1 the count is 3 when the 3
        // comes, and 0 0 0 1 is left.
        if (zeros >= 2 && b == 3) {
            // Without the reset the second 3 of 0 0 3 3 would go as well.
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

TEST(Unescape, DropsEachEmulationPreventionByteAsTheRuleDoes) {
    const struct {
        std::vector<std::uint8_t> in, out;
    } cases[] = {
        {{}, {}},
        {{3}, {3}},
        {{0, 0, 3}, {0, 0}},
        {{0, 0, 3, 3}, {0, 0, 3}},
        {{0, 0, 0, 3, 1}, {0, 0, 0, 1}},
        {{0, 0, 3, 0, 3}, {0, 0, 0, 3}},
        {{0, 0, 3, 0, 0, 3, 7}, {0, 0, 0, 0, 7}},
    };
    std::vector<std::uint8_t> got;
    for (const auto& c : cases) {
        // The vector is reused from case to case, so Unescape has to replace what it held.
        Unescape(c.in.data(), c.in.size(), &got);
        EXPECT_EQ(got, c.out);
    }
    std::mt19937 random(7);
    // Zero is listed twice, so about half the bytes are zeros and a 3 to drop turns up often.
    const std::uint8_t alphabet[] = {0, 0, 3, 1};
    for (int run = 0; run < 2000; ++run) {
        std::vector<std::uint8_t> in(random() % 40);
        for (auto& b : in) b = alphabet[random() % 4];
        Unescape(in.data(), in.size(), &got);
        ASSERT_EQ(got, Model(in)) << "run " << run;
    }
}

}  // namespace
