#include "media/packed_u64_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Sequence {
    std::string name;
    std::uint64_t count;
    std::function<std::uint64_t(std::uint64_t)> value;
    double maxBytesPerValue;  // of the arrays the list holds, growth slack included
};

// Offsets that jump by more than 2 GiB inside a block, times around a B-frame pattern, values at both ends
// of the range and alternating NTSC durations: each reads back exactly.
const std::vector<Sequence>& Sequences() {
    static const std::vector<Sequence> s = {
        {"constant durations", 4096, [](std::uint64_t) { return 166833ull; }, 4.2},
        {"alternating NTSC durations", 4096, [](std::uint64_t i) { return i % 2 ? 333667ull : 333666ull; }, 4.2},
        {"B-frame times", 4096,
         [](std::uint64_t i) { return (i % 3 == 1 ? i + 2 : i % 3 == 2 ? i - 1 : i) * 400000ull; }, 4.2},
        {"offsets of 100 kB samples past 4 GiB", 4096, [](std::uint64_t i) { return 0xFFFF0000ull + i * 100000; },
         4.2},
        {"offsets of 40 MB samples", 300, [](std::uint64_t i) { return 48 + i * 40000000ull; }, 40},
        {"both ends of the range", 200, [](std::uint64_t i) { return i % 2 ? kMax - i : i; }, 40},
    };
    return s;
}

TEST(PackedU64List, EveryValueReadsBackAndRegularTablesCostAboutFourBytes) {
    for (const Sequence& seq : Sequences()) {
        U64List list;
        for (std::uint64_t i = 0; i < seq.count; ++i) ASSERT_EQ(list.Append(seq.value(i)), i + 1) << seq.name;
        for (std::uint64_t i = 0; i < seq.count; ++i) ASSERT_EQ(list.Get(i), seq.value(i)) << seq.name << " " << i;
        std::vector<std::uint64_t> out(seq.count - 10);
        list.CopyOut(5, out.size(), out.data());
        for (std::uint64_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], seq.value(i + 5)) << seq.name;
        EXPECT_LE(static_cast<double>(list.BytesHeld()) / static_cast<double>(seq.count), seq.maxBytesPerValue)
            << seq.name;
        EXPECT_EQ(list.Get(seq.count), 0u) << seq.name;
    }
}

TEST(PackedU64List, SetMovesValuesBetweenThePackedAndTheWholeForm) {
    U64List list;
    for (std::uint64_t i = 0; i < 200; ++i) list.Append(1000 + i);
    const struct {
        std::uint64_t index;
        std::uint64_t value;
    } steps[] = {
        {70, 1ull << 40},  // whole, inserted between none
        {3, kMax},         // whole, inserted before the first
        {130, 5},          // whole at the end
        {70, 1071},        // back into its block
        {3, 1ull << 41},   // a whole value replaced
        {199, 0},          // the last value
        {64, 1ull << 35},  // the first value of a block; its base stays
        {65, 1066},
    };
    std::vector<std::uint64_t> expected(200);
    for (std::uint64_t i = 0; i < 200; ++i) expected[i] = 1000 + i;
    for (const auto& step : steps) {
        ASSERT_EQ(list.Set(step.index, step.value), step.value);
        expected[step.index] = step.value;
        for (std::uint64_t i = 0; i < 200; ++i) ASSERT_EQ(list.Get(i), expected[i]) << "after " << step.index;
    }
    EXPECT_EQ(list.Set(200, 1), 0u);
    EXPECT_EQ(list.Count(), 200u);
}

TEST(PackedU64List, AllEqualComparesWithTheLastValueAsSet) {
    U64List list;
    list.Append(7);
    list.Append(8);
    list.Set(1, 7);
    list.Append(7);
    EXPECT_EQ(list.AllEqual(), 0u);  // 8 was appended
    U64List same;
    same.Append(1ull << 50);
    same.Set(0, 9);
    same.Append(9);
    EXPECT_EQ(same.AllEqual(), 1u);
    EXPECT_EQ(same.Get(0), 9u);
}

TEST(PackedU64List, AppendManyKeepsWholeValuesAndCopiesAreDeep) {
    U64List list;
    list.Append(4);
    const std::vector<std::uint64_t> saved = {kMax, 5, 1ull << 33, 6};
    ASSERT_EQ(list.AppendMany(saved.data(), saved.size()), 1);
    EXPECT_EQ(list.AllEqual(), 1u);  // bulk appends leave the flags alone
    EXPECT_EQ(list.MaxValue(), 4u);
    U64List copy = list;
    copy.Set(1, 3);
    U64List moved = std::move(copy);
    for (std::uint64_t i = 0; i < saved.size(); ++i) EXPECT_EQ(list.Get(i + 1), saved[i]);
    EXPECT_EQ(moved.Get(1), 3u);
    EXPECT_EQ(moved.Get(3), 1ull << 33);
    EXPECT_EQ(copy.Count(), 0u);
    list.Reset();
    EXPECT_EQ(list.BytesHeld(), 0u);
    EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
