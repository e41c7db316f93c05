/*
 * Runs the 32-bit and 64-bit growable lists through single appends, bulk appends, copies, moves
 * and resets, and reads back contents, capacity and the running flags. A single append updates the
 * maximum and the all-equal flag, whereas a bulk append stores values and leaves both as they
 * were, so several expectations depend on which way the values came in.
 */
#include "media/packed_u64_list.h"
#include "media/sample_list.h"

#include <gtest/gtest.h>

#include <vector>

TEST(U32List, FirstGrowthAllocates1024AndThenDoubles) {
    U32List list;
    for (std::uint32_t i = 0; i < 1025; ++i) ASSERT_EQ(list.Append(i), i + 1);
    // The first 1024 values fill the first allocation; the 1025th forces one doubling, 1024 to
    // 2048.
    EXPECT_EQ(list.capacity, 2048u);
    EXPECT_EQ(list.Count(), 1025u);
    EXPECT_EQ(list.Get(1024), 1024u);
}

TEST(U32List, MaxValueAndAllEqualFollowTheAppendedValues) {
    U32List list;
    for (std::uint32_t v : {5u, 5u, 5u}) list.Append(v);
    EXPECT_EQ(list.AllEqual(), 1u);
    EXPECT_EQ(list.maxValue, 5u);
    list.Append(4);
    EXPECT_EQ(list.AllEqual(), 0u);
    EXPECT_EQ(list.maxValue, 5u);
    list.Append(9);
    EXPECT_EQ(list.maxValue, 9u);
}

TEST(U64List, MaxValueComparesUnsigned) {
    U64List list;
    list.Append(7);
    list.Append(0xFFFFFFFFFFFFFFF0ull);
    list.Append(3);
    // Read as a signed number this value would be -16 and 7 would win, so the check fails if the
    // comparison is signed.
    EXPECT_EQ(list.MaxValue(), 0xFFFFFFFFFFFFFFF0ull);
    EXPECT_EQ(list.AllEqual(), 0u);
}

TEST(U64List, GetAndSetOutOfRangeAnswerZero) {
    U64List list;
    EXPECT_EQ(list.Get(0), 0u);
    EXPECT_EQ(list.Set(0, 4), 0u);
    list.Append(11);
    EXPECT_EQ(list.Set(0, 12), 12u);
    EXPECT_EQ(list.Get(0), 12u);
    EXPECT_EQ(list.Set(1, 13), 0u);
    EXPECT_EQ(list.Count(), 1u);
}

TEST(U32List, AppendManyKeepsFlagsAndRefusesEmptyInput) {
    U32List list;
    list.Append(2);
    const std::vector<std::uint32_t> saved = {1, 9, 4};
    EXPECT_EQ(list.AppendMany(nullptr, 3), 0);
    EXPECT_EQ(list.AppendMany(saved.data(), 0), 0);
    ASSERT_EQ(list.AppendMany(saved.data(), 3), 1);
    EXPECT_EQ(list.Count(), 4u);
    EXPECT_EQ(list.Get(2), 9u);
    // The bulk append brought in 9, yet the maximum is still the 2 from the single append.
    EXPECT_EQ(list.maxValue, 2u);
    EXPECT_EQ(list.AllEqual(), 1u);
}

TEST(U32List, AppendManyDoublesUntilTheRequestFits) {
    U32List list;
    const std::vector<std::uint32_t> saved(5000, 7);
    ASSERT_EQ(list.AppendMany(saved.data(), 5000), 1);
    // The capacity goes 1024, 2048, 4096, 8192 and stops at the first step that holds 5000.
    EXPECT_EQ(list.capacity, 8192u);
    EXPECT_EQ(*list.ElementAddress(4999), 7u);
}

TEST(U64List, AppendManyRefusesWhatWouldPassTheBulkLimit) {
    // 8-byte elements: doubling stops at 8,388,608 elements (64 MiB), below 100 MiB.
    U64List list;
    list.Append(1);
    std::vector<std::uint64_t> saved(8388608, 3);
    // One value is already stored, so this asks for 8,388,609 elements. With one value fewer the
    // total is exactly 8,388,608 and is accepted. The refusal leaves the count at 1.
    EXPECT_EQ(list.AppendMany(saved.data(), saved.size()), 0);
    EXPECT_EQ(list.Count(), 1u);
    ASSERT_EQ(list.AppendMany(saved.data(), saved.size() - 1), 1);
    EXPECT_EQ(list.Count(), 8388608u);
}

TEST(U32List, CopiesAreDeepAndMovesLeaveAnEmptyList) {
    U32List a;
    a.Append(1);
    a.Append(2);
    U32List b = a;
    b.Append(3);
    EXPECT_EQ(a.Count(), 2u);
    EXPECT_EQ(b.Count(), 3u);
    EXPECT_NE(a.data, b.data);
    U32List c = std::move(b);
    EXPECT_EQ(c.Count(), 3u);
    EXPECT_EQ(b.Count(), 0u);
    EXPECT_EQ(b.data, nullptr);
    a = c;
    EXPECT_EQ(a.Get(2), 3u);
    a.Reset();
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.capacity, 0u);
    // An empty list counts as all equal, which is also the state Reset returns to.
    EXPECT_EQ(a.AllEqual(), 1u);
}
