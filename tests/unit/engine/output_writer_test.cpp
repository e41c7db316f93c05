/*
 * Checks the two ways bytes reach the output: DeliverSequential cuts them into samples taken from
 * an allocator and hands those to a receiver, while WriteDirect writes them to the peer's stream.
 * A TestDownstream plays the receiving side and records what arrives. The write position belongs
 * to the caller: it goes in as the place to write and comes back moved past the bytes that got
 * out, so a later call can carry on from it.
 */
#include "engine/output_writer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "unit/engine/test_downstream.h"

namespace {

// Values run upward from `first` and wrap after 255, so a byte's value tells its place within a
// run of 256.
std::vector<std::uint8_t> Counting(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

}  // namespace

TEST(DeliverSequential, CutsIntoBufferSizedSamplesStampedWithByteOffsets) {
    TestDownstream down;
    std::int64_t position = 1000;
    std::int64_t offset = -1;
    const auto bytes = Counting(100000);
    ASSERT_EQ(DeliverSequential(down.Allocator(), down.Receiver(), bytes.data(), 100000, position, &offset),
              S_OK);
    EXPECT_EQ(offset, 1000);
    EXPECT_EQ(position, 101000);
    const auto delivered = down.Delivered();
    ASSERT_EQ(delivered.size(), 2u);
    using Range = std::pair<std::int64_t, std::int64_t>;
    // 100000 bytes make one full sample of 65536 and one of 34464, the second starting where the
    // first ends, at 66536.
    EXPECT_EQ(delivered[0], Range(1000, 1000 + 65536));
    EXPECT_EQ(delivered[1], Range(1000 + 65536, 101000));
    const auto file = down.Bytes();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + 1000));
    EXPECT_EQ(down.OutstandingSamples(), 0);
}

TEST(DeliverSequential, ConsecutiveWritesReportConsecutiveOffsets) {
    TestDownstream down;
    std::int64_t position = 0;
    std::int64_t first = -1;
    std::int64_t second = -1;
    const auto bytes = Counting(300);
    ASSERT_EQ(DeliverSequential(down.Allocator(), down.Receiver(), bytes.data(), 300, position, &first),
              S_OK);
    // The second call takes its start from `position`, which the first call left at 300.
    ASSERT_EQ(DeliverSequential(down.Allocator(), down.Receiver(), bytes.data(), 200, position, &second),
              S_OK);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 300);
    EXPECT_EQ(position, 500);
}

TEST(DeliverSequential, ZeroLengthReportsThePositionAndDeliversNothing) {
    TestDownstream down;
    std::int64_t position = 77;
    std::int64_t offset = -1;
    // With no bytes to send, a null data pointer is accepted.
    EXPECT_EQ(DeliverSequential(down.Allocator(), down.Receiver(), nullptr, 0, position, &offset), S_OK);
    EXPECT_EQ(offset, 77);
    EXPECT_TRUE(down.Delivered().empty());
}

TEST(DeliverSequential, FailedDeliveryKeepsWhatWasDeliveredCounted) {
    TestDownstream down;
    // 150000 bytes need three samples. The second is refused, so the position stops after the
    // first 65536 bytes.
    down.FailReceiveFrom(2, E_UNEXPECTED);
    std::int64_t position = 0;
    const auto bytes = Counting(150000);
    EXPECT_EQ(DeliverSequential(down.Allocator(), down.Receiver(), bytes.data(), 150000, position, nullptr),
              E_UNEXPECTED);
    EXPECT_EQ(position, 65536);
    // The refused sample has to go back to the allocator as well.
    EXPECT_EQ(down.OutstandingSamples(), 0);
}

TEST(DeliverSequential, UnconnectedPinFails) {
    std::int64_t position = 5;
    const auto bytes = Counting(10);
    EXPECT_TRUE(FAILED(DeliverSequential(nullptr, nullptr, bytes.data(), 10, position, nullptr)));
    EXPECT_EQ(position, 5);
}

TEST(WriteDirect, PartialWritesContinueWithTheFollowingBytes) {
    TestDownstream down;
    down.LimitWrite(7);
    std::int64_t position = 40;
    std::int64_t offset = -1;
    const auto bytes = Counting(30, 100);
    ASSERT_EQ(WriteDirect(down.Peer(), bytes.data(), 30, position, &offset), S_OK);
    EXPECT_EQ(offset, 40);
    EXPECT_EQ(position, 70);
    // At 7 bytes a call, 30 bytes take four full writes and one of 2.
    EXPECT_EQ(down.DirectWrites(), 5);
    const auto file = down.Bytes();
    const auto counts = down.WriteCounts();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + 40));
    // Comparing contents would not show a byte written twice; the counts do.
    for (std::size_t i = 40; i < 70; ++i) EXPECT_EQ(counts[i], 1u) << i;
}

TEST(WriteDirect, NoPeerOrNoStreamFails) {
    TestDownstream down;
    down.HideStream();
    std::int64_t position = 0;
    const auto bytes = Counting(4);
    EXPECT_EQ(WriteDirect(nullptr, bytes.data(), 4, position, nullptr), E_FAIL);
    EXPECT_EQ(WriteDirect(down.Peer(), bytes.data(), 4, position, nullptr), E_NOINTERFACE);
    EXPECT_EQ(position, 0);
}
