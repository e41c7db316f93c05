#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "engine/write_batch.h"
#include "unit/engine/engine_harness.h"
#include "unit/engine/worker_samples.h"

// Samples that are all queued before the worker may write go out in batches of WriteBatch::kWrites, or
// fewer when they reach WriteBatch::kBytes, each under one taking of the lock; every write lies inside a
// batch.
struct BatchCase {
    std::uint32_t samples;
    int batches;
    std::uint32_t size = 300;
};

class WriteBatches : public testing::TestWithParam<BatchCase> {};

TEST_P(WriteBatches, QueuedSamplesAreWrittenInBatchesUnderTheLock) {
    const BatchCase& c = GetParam();
    EngineHarness h;
    auto video = MakeVideo();
    h.Start(video.get(), nullptr);
    {
        std::lock_guard<std::recursive_mutex> filter(h.FilterLock());
        for (std::uint32_t i = 0; i < c.samples; ++i)
            ASSERT_EQ(SubmitVideo(h.engine, i, i * kFrame40ms, (i + 1) * kFrame40ms, i == 0, c.size), S_OK);
    }
    EndAndJoin(h);
    EXPECT_EQ(video->sampleSizes.Count(), c.samples);
    EXPECT_EQ(h.Batches(), c.batches);
    for (const WriteLogEntry& w : h.Log()) EXPECT_TRUE(w.inBatch) << w.offset;
}

INSTANTIATE_TEST_SUITE_P(Table, WriteBatches,
                         testing::Values(BatchCase{1, 1}, BatchCase{WriteBatch::kWrites, 1},
                                         BatchCase{WriteBatch::kWrites + 1, 2},
                                         BatchCase{3 * WriteBatch::kWrites + 8, 4},
                                         // 100 kB pictures: three reach the byte bound.
                                         BatchCase{7, 3, 100000}, BatchCase{6, 2, 100000}));

// A worker with nothing to write sleeps with the lock given up, so the filter's other threads get it.
TEST(WriteBatches, AnIdleWorkerLeavesTheLockFree) {
    EngineHarness h;
    auto video = MakeVideo();
    h.Start(video.get(), nullptr);
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(SubmitVideo(h.engine, i, i * kFrame40ms, (i + 1) * kFrame40ms, i == 0), S_OK);
    // Waited for through the downstream's own lock: the filter lock may be the one that stays taken.
    for (int i = 0; i < 5000 && h.downstream.Bytes().size() < EngineHarness::kLeadingBytes + 3 * 300; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto taken = std::async(std::launch::async, [&] {
        for (int i = 0; i < 2000; ++i) {
            if (h.FilterLock().try_lock()) {
                h.FilterLock().unlock();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    });
    EXPECT_TRUE(taken.get());
    EndAndJoin(h);
    EXPECT_EQ(h.Batches(), 1);
}
