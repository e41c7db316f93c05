// A sample whose bytes wrap round the end of its queue's ring goes out in two writes, straight from the
// ring. The downstream holds its deliveries so that the fourth sample of 300 bytes lands across the end of
// a 1000-byte ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/mux_manager.h"
#include "unit/engine/engine_harness.h"

namespace {

constexpr std::uint32_t kSize = 300;
constexpr std::int64_t kFrame = 400000;

std::vector<std::uint8_t> Bytes(std::uint32_t index) {
    std::vector<std::uint8_t> bytes(kSize);
    for (std::uint32_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(index * 61 + i * 3);
    return bytes;
}

HRESULT Submit(MuxManager& engine, std::uint32_t index) {
    const std::vector<std::uint8_t> bytes = Bytes(index);
    return engine.SubmitSample({.trackId = 1, .kind = StreamKind::kH264, .syncPoint = index == 0 ? 1u : 0u,
                                .startTime = index * kFrame, .stopTime = (index + 1) * kFrame,
                                .bytes = bytes.data(), .size = kSize});
}

struct WrapCase {
    const char* name;
    int failFrom;  // the downstream's Receive call that fails first (0: none)
    std::uint64_t recorded;
    std::size_t writes;  // that succeeded
    std::int64_t bytes;  // behind the leading bytes
};

class RingWrapWrite : public testing::TestWithParam<WrapCase> {};

TEST_P(RingWrapWrite, TheWrappedSampleIsRecordedOnlyWhenBothPiecesAreWritten) {
    const WrapCase& c = GetParam();
    EngineHarness h;
    StreamState video;
    video.kind = StreamKind::kH264;
    video.trackId = 1;
    h.downstream.HoldReceivesFrom(1);
    h.downstream.FailReceiveFrom(c.failFrom, E_FAIL);
    h.Start(&video, nullptr, 1000, 1000);
    // Sample 0 is taken and waits in the downstream; 1 and 2 queue behind it, filling the ring to 900.
    for (std::uint32_t i = 0; i < 3; ++i) ASSERT_EQ(Submit(h.engine, i), S_OK);
    // Sample 3 finds room once 0 is out and 1 waits in the downstream: at 900, 100 bytes at the end of
    // the ring and 200 at its front.
    std::thread producer([&] { EXPECT_EQ(Submit(h.engine, 3), S_OK); });
    h.downstream.HoldReceivesFrom(2);
    producer.join();
    h.downstream.HoldReceivesFrom(0);
    h.engine.SetVideoEnded();
    h.engine.SetAudioEnded();
    h.engine.WaitForWorker();
    EXPECT_EQ(h.engine.LastWorkerExitCode(), 1u);

    const std::vector<WriteLogEntry> log = h.Log();
    ASSERT_EQ(log.size(), c.writes) << c.name;
    EXPECT_EQ(log[3].length, 100u) << c.name;
    EXPECT_EQ(log[3].offset, EngineHarness::kLeadingBytes + 3 * kSize) << c.name;
    if (c.writes > 4) {
        EXPECT_EQ(log[4].length, 200u) << c.name;
        EXPECT_EQ(log[4].offset, log[3].offset + 100) << c.name;
    }
    ASSERT_EQ(video.sampleSizes.Count(), c.recorded) << c.name;
    const std::vector<std::uint8_t> file = h.downstream.Bytes();
    for (std::uint32_t i = 0; i < c.recorded; ++i) {
        const std::uint64_t offset = video.sampleOffsets.Get(i);
        EXPECT_EQ(offset, EngineHarness::kLeadingBytes + i * kSize) << c.name;
        ASSERT_LE(offset + kSize, file.size()) << c.name;
        EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(offset),
                               file.begin() + static_cast<std::ptrdiff_t>(offset + kSize), Bytes(i).begin()))
            << c.name << ": sample " << i;
    }
    EXPECT_EQ(h.BytesWritten(), EngineHarness::kLeadingBytes + c.bytes) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, RingWrapWrite,
                         testing::Values(WrapCase{"both pieces written", 0, 4, 5, 4 * kSize},
                                         WrapCase{"the second piece fails", 5, 3, 4, 3 * kSize + 100}),
                         [](const testing::TestParamInfo<WrapCase>& info) {
                             return info.param.failFrom == 0 ? std::string("Written") : std::string("Failed");
                         });

}  // namespace
