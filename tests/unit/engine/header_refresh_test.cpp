/*
 * Checks when a RefreshSchedule calls a header due: Start sets the interval, Written records the
 * time, media bytes and size of the last header, and Due measures from those.
 */
#include "engine/header_refresh.h"

#include <gtest/gtest.h>

namespace {

// Times count in units of 100 ns.
constexpr std::int64_t kSecond = 10000000;

TEST(RefreshSchedule, DueAtTheIntervalAndWithinTheMediaBudget) {
    struct Case {
        const char* name;
        std::uint64_t lastHeader;
        std::int64_t sinceKey;
        std::uint64_t mediaSince;
        bool due;
    };
    // Above the small-header bound, so the interval alone is not enough: media must also reach
    // kMediaPerHeaderByte times this size.
    const std::uint64_t big = 4 * RefreshSchedule::kSmallHeader;
    const Case cases[] = {
        {"small header, interval reached", 5000, 2 * kSecond, 1, true},
        {"small header, before the interval", 5000, 2 * kSecond - 1, 1 << 30, false},
        {"small header at its bound", RefreshSchedule::kSmallHeader, 2 * kSecond, 0, true},
        {"large header, media short of the budget", big, 60 * kSecond,
         RefreshSchedule::kMediaPerHeaderByte * big - 1, false},
        {"large header, media at the budget", big, 2 * kSecond, RefreshSchedule::kMediaPerHeaderByte * big, true},
        {"large header, budget met before the interval", big, kSecond, 1ull << 40, false},
    };
    // Written starts from nonzero values, so Due must use differences: the second case asks one
    // unit before 12 s.
    for (const Case& c : cases) {
        RefreshSchedule s;
        s.Start(2 * kSecond);
        s.Written(10 * kSecond, 1000, c.lastHeader);
        EXPECT_EQ(s.Due(10 * kSecond + c.sinceKey, 1000 + c.mediaSince), c.due) << c.name;
    }
}

// With no header written yet, Due holds even at time 0, and asking does not use it up: it still
// holds at 1 s, inside the 2 s interval.
TEST(RefreshSchedule, FirstKeyFrameWithMediaIsDueAndStopEndsIt) {
    RefreshSchedule s;
    EXPECT_FALSE(s.Due(0, 0)) << "not started";
    s.Start(2 * kSecond);
    EXPECT_TRUE(s.Due(0, 0));
    EXPECT_TRUE(s.Due(kSecond, 100));
    s.Stop();
    EXPECT_FALSE(s.Active());
    EXPECT_FALSE(s.Due(100 * kSecond, 1ull << 40));
    s.Start(0);
    EXPECT_FALSE(s.Due(100 * kSecond, 1ull << 40)) << "an interval of 0 is off";
}

}  // namespace
