#include "engine/data_queue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "counted_new.h"

namespace {

constexpr std::uint32_t kMiB = 1024 * 1024;

std::vector<std::uint8_t> Pattern(std::uint32_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return bytes;
}

int PushPattern(DataQueue& q, std::uint32_t id, std::uint32_t size) {
    const auto bytes = Pattern(size, id);
    return q.Push(id, id & 1, id * 10 + 5, id * 10, size, bytes.data(), 7);
}

// The head entry's bytes as the worker sees them in the ring, in order; the entry stays queued.
std::vector<std::uint8_t> HeadBytes(DataQueue& q, QueuedSample* s, bool* wrapped = nullptr) {
    RingSpans spans;
    if (q.Peek(s, &spans) == 0) return {};
    if (wrapped != nullptr) *wrapped = spans.secondSize != 0;
    std::vector<std::uint8_t> bytes(spans.first, spans.first + spans.firstSize);
    bytes.insert(bytes.end(), spans.second, spans.second + spans.secondSize);
    return bytes;
}

// Takes one entry and checks that it carries the fields and bytes PushPattern gave it. True when its
// bytes wrapped round the ring's end.
bool ExpectPopped(DataQueue& q, std::uint32_t id, std::uint32_t size) {
    QueuedSample s;
    bool wrapped = false;
    const std::vector<std::uint8_t> buffer = HeadBytes(q, &s, &wrapped);
    QueuedSample popped;
    EXPECT_EQ(q.Pop(&popped), 1) << id;
    EXPECT_EQ(popped.trackId, s.trackId) << id;
    EXPECT_EQ(s.trackId, id);
    EXPECT_EQ(s.syncPoint, id & 1);
    EXPECT_EQ(s.startTime, static_cast<std::int64_t>(id) * 10);
    EXPECT_EQ(s.stopTime, static_cast<std::int64_t>(id) * 10 + 5);
    EXPECT_EQ(s.baseTime, 7);
    EXPECT_EQ(s.size, size);
    EXPECT_TRUE(buffer == Pattern(size, id)) << "payload of " << id;
    return wrapped;
}

// `count` sample sizes below `below`, from `seed`; with `emptyOneIn` not 0 about one in that many is empty.
std::vector<std::uint32_t> RandomSizes(std::uint32_t count, std::uint32_t seed, std::uint32_t below,
                                       std::uint32_t emptyOneIn) {
    std::vector<std::uint32_t> sizes(count);
    std::mt19937 random(seed);
    for (auto& s : sizes) s = emptyOneIn != 0 && random() % emptyOneIn == 0 ? 0 : random() % below;
    return sizes;
}

// Waits until the producer of `q` is blocked; false after a few seconds.
bool WaitUntilProducerBlocked(const DataQueue& q) {
    for (int i = 0; i < 5000; ++i) {
        if (q.IsProducerWaiting() != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool IsStillRunning(std::future<int>& f) {
    return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

#ifdef __linux__
// Resident bytes of this process (the VmRSS line of /proc/self/status).
std::uint64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

// A worker that keeps up drains the queue after each sample: the ring rewinds, so 128 MiB through a
// 64 MiB ring keep only its first pages resident.
TEST(DataQueue, ADrainedRingStartsAgainAtItsFront) {
    DataQueue q;
    ASSERT_EQ(q.Initialize(64 * kMiB), 1);
    const std::uint64_t before = ResidentBytes();
    const auto bytes = Pattern(64 * 1024, 3);
    std::vector<std::uint8_t> buffer;
    QueuedSample s;
    for (int i = 0; i < 2048; ++i) {
        ASSERT_EQ(q.Push(1, 0, 0, 0, static_cast<std::uint32_t>(bytes.size()), bytes.data(), 0), 1);
        // One copy of the bytes, at the end: under ASan every freed copy would stay resident a while.
        if (i == 2047) buffer = HeadBytes(q, &s);
        ASSERT_EQ(q.Pop(&s), 1);
    }
    EXPECT_EQ(buffer, bytes);
    EXPECT_LT(ResidentBytes(), before + 16 * kMiB);
}
#endif

}  // namespace

TEST(DataQueue, PushBeforeInitializeFails) {
    DataQueue q;
    EXPECT_EQ(PushPattern(q, 1, 10), 0);
    EXPECT_EQ(q.IsEmpty(), 1);
}

TEST(DataQueue, CapacityNHoldsNMinusOneBytesThenBlocksUntilPop) {
    DataQueue q;
    ASSERT_EQ(q.Initialize(64), 1);
    ASSERT_EQ(PushPattern(q, 1, 40), 1);
    ASSERT_EQ(PushPattern(q, 2, 23), 1);
    auto blocked = std::async(std::launch::async, [&] { return PushPattern(q, 3, 1); });
    ASSERT_TRUE(WaitUntilProducerBlocked(q));
    EXPECT_TRUE(IsStillRunning(blocked));
    ExpectPopped(q, 1, 40);
    EXPECT_EQ(blocked.get(), 1);
    EXPECT_EQ(q.IsProducerWaiting(), 0);
    ExpectPopped(q, 2, 23);
    ExpectPopped(q, 3, 1);
    EXPECT_EQ(q.Capacity(), 64u);
}

TEST(DataQueue, SampleOfCapacityMinusOneFitsWithoutGrowth) {
    DataQueue q;
    ASSERT_EQ(q.Initialize(1000), 1);
    ASSERT_EQ(PushPattern(q, 4, 999), 1);
    EXPECT_EQ(q.Capacity(), 1000u);
    ExpectPopped(q, 4, 999);
}

TEST(DataQueue, PeekLeavesTheEntryAndAgreesWithPop) {
    DataQueue q;
    ASSERT_EQ(q.Initialize(100), 1);
    QueuedSample peeked;
    EXPECT_EQ(q.Peek(&peeked), 0);
    EXPECT_EQ(q.Pop(&peeked), 0);
    ASSERT_EQ(PushPattern(q, 9, 12), 1);
    ASSERT_EQ(q.Peek(&peeked), 1);
    ASSERT_EQ(q.Peek(&peeked), 1);
    EXPECT_EQ(peeked.trackId, 9u);
    EXPECT_EQ(peeked.size, 12u);
    ExpectPopped(q, 9, 12);
    EXPECT_EQ(q.IsEmpty(), 1);
}

TEST(DataQueue, EmptyPayloadsAndMissingBytes) {
    DataQueue q;
    ASSERT_EQ(q.Initialize(100), 1);
    EXPECT_EQ(q.Push(1, 0, 1, 0, 0, nullptr, 0), 1);
    // A size without bytes is refused before anything is linked, so the queue does not jam.
    EXPECT_EQ(q.Push(2, 0, 1, 0, 5, nullptr, 0), 0);
    QueuedSample s;
    EXPECT_TRUE(HeadBytes(q, &s).empty());
    EXPECT_EQ(s.trackId, 1u);
    ASSERT_EQ(q.Pop(&s), 1);
    EXPECT_EQ(q.IsEmpty(), 1);
}

struct GrowthCase {
    std::uint32_t capacity;
    std::uint32_t size;
    std::uint32_t capacityAfter;
    bool stored;
};

class DataQueueGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(DataQueueGrowth, OversizeSampleIntoAnEmptyQueue) {
    const GrowthCase& c = GetParam();
    DataQueue q;
    ASSERT_EQ(q.Initialize(c.capacity), 1);
    ASSERT_EQ(PushPattern(q, 5, c.size), 1);
    EXPECT_EQ(q.Capacity(), c.capacityAfter);
    if (c.stored) {
        ExpectPopped(q, 5, c.size);
    } else {
        EXPECT_EQ(q.IsEmpty(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DataQueueGrowth,
    testing::Values(GrowthCase{1 * kMiB, 5 * kMiB, 6 * kMiB, true},        // next multiple of 2 MiB
                    GrowthCase{1 * kMiB, 4 * kMiB, 6 * kMiB, true},        // a multiple needs one more byte
                    GrowthCase{1 * kMiB, 20 * kMiB, 1 * kMiB, false},      // beyond 16 MiB: dropped
                    GrowthCase{1 * kMiB, 16 * kMiB - 1, 16 * kMiB, true},  // the largest that grows
                    GrowthCase{1 * kMiB, 16 * kMiB, 1 * kMiB, false},      // would need 18 MiB
                    GrowthCase{0, 10, 2 * kMiB, true},                     // zero capacity still works
                    GrowthCase{17 * kMiB, 18 * kMiB, 17 * kMiB, false}));  // no growth past 16 MiB

TEST(DataQueue, WakeAllReleasesABlockedProducerWithZero) {
    DataQueue q;
    ASSERT_EQ(q.Initialize(16), 1);
    ASSERT_EQ(PushPattern(q, 1, 15), 1);
    auto blocked = std::async(std::launch::async, [&] { return PushPattern(q, 2, 5); });
    ASSERT_TRUE(WaitUntilProducerBlocked(q));
    q.WakeAll();
    EXPECT_EQ(blocked.get(), 0);
    // The abort stays: a push that has to wait returns at once, one that fits is still stored.
    EXPECT_EQ(PushPattern(q, 3, 5), 0);
    ExpectPopped(q, 1, 15);
    EXPECT_EQ(PushPattern(q, 4, 5), 1);
    ExpectPopped(q, 4, 5);
}

// Every wake source ends a consumer's wait on an empty queue, whether it comes before the consumer is in
// its wait (between PrepareWait and WaitForData) or while it waits. The queue's peer is a second queue
// whose producer fills it and starts to wait for room.
enum class WakeSource { kFirstEntry, kWakeConsumer, kWakeAll, kPeerProducerBlocks };

struct ConsumerWakeCase {
    WakeSource source;
    bool whileWaiting;
};

class DataQueueConsumerWake : public testing::TestWithParam<ConsumerWakeCase> {};

TEST_P(DataQueueConsumerWake, EndsTheWaitOnAnEmptyQueue) {
    const ConsumerWakeCase& c = GetParam();
    DataQueue q;
    DataQueue peer;
    ASSERT_EQ(q.Initialize(64), 1);
    ASSERT_EQ(peer.Initialize(16), 1);
    peer.SetPeer(&q);
    ASSERT_EQ(PushPattern(peer, 1, 15), 1);
    std::future<int> peerProducer;
    auto wake = [&] {
        switch (c.source) {
            case WakeSource::kFirstEntry:
                PushPattern(q, 7, 10);
                break;
            case WakeSource::kWakeConsumer:
                q.WakeConsumer();
                break;
            case WakeSource::kWakeAll:
                q.WakeAll();
                break;
            case WakeSource::kPeerProducerBlocks:
                peerProducer = std::async(std::launch::async, [&] { return PushPattern(peer, 2, 5); });
                WaitUntilProducerBlocked(peer);
                break;
        }
    };
    q.PrepareWait();
    std::thread waker;
    if (c.whileWaiting) {
        waker = std::thread(wake);
    } else {
        wake();
    }
    auto consumer = std::async(std::launch::async, [&] { q.WaitForData(INFINITE); });
    const bool woken = consumer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!woken) q.WakeConsumer();
    consumer.get();
    if (waker.joinable()) waker.join();
    EXPECT_TRUE(woken) << "the consumer's wait was not ended";
    if (c.source == WakeSource::kFirstEntry) ExpectPopped(q, 7, 10);
    if (peerProducer.valid()) {
        ExpectPopped(peer, 1, 15);
        EXPECT_EQ(peerProducer.get(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DataQueueConsumerWake,
                         testing::Values(ConsumerWakeCase{WakeSource::kFirstEntry, false},
                                         ConsumerWakeCase{WakeSource::kFirstEntry, true},
                                         ConsumerWakeCase{WakeSource::kWakeConsumer, false},
                                         ConsumerWakeCase{WakeSource::kWakeConsumer, true},
                                         ConsumerWakeCase{WakeSource::kWakeAll, true},
                                         ConsumerWakeCase{WakeSource::kPeerProducerBlocks, false},
                                         ConsumerWakeCase{WakeSource::kPeerProducerBlocks, true}));

TEST(DataQueue, OversizeSampleBehindQueuedEntriesIsStoredOnceDrained) {
    DataQueue q;
    ASSERT_EQ(q.Initialize(1 * kMiB), 1);
    ASSERT_EQ(PushPattern(q, 1, 100), 1);
    ASSERT_EQ(PushPattern(q, 2, 200), 1);
    auto oversize = std::async(std::launch::async, [&] { return PushPattern(q, 3, 3 * kMiB); });
    ASSERT_TRUE(WaitUntilProducerBlocked(q));
    ExpectPopped(q, 1, 100);
    EXPECT_TRUE(IsStillRunning(oversize));
    ExpectPopped(q, 2, 200);
    ASSERT_EQ(oversize.get(), 1);
    EXPECT_EQ(q.Capacity(), 4 * kMiB);
    ExpectPopped(q, 3, 3 * kMiB);
}

TEST(DataQueue, UnstorableSampleBehindQueuedEntriesIsDroppedAtOnce) {
    DataQueue q;
    ASSERT_EQ(q.Initialize(1 * kMiB), 1);
    ASSERT_EQ(PushPattern(q, 1, 100), 1);
    EXPECT_EQ(PushPattern(q, 2, 20 * kMiB), 1);
    ExpectPopped(q, 1, 100);
    EXPECT_EQ(q.IsEmpty(), 1);
}

TEST(DataQueue, WrapAroundKeepsEveryPayloadExact) {
    DataQueue q;
    ASSERT_EQ(q.Initialize(1000), 1);
    std::uint32_t pushed = 0;
    std::uint32_t popped = 0;
    std::vector<std::uint32_t> sizes;
    std::mt19937 random(5);
    int wrapped = 0;
    // Keep two or three entries queued so that pops run with and without a successor.
    while (popped < 400) {
        while (pushed < 400 && pushed - popped < 3) {
            const std::uint32_t size = 1 + random() % 330;
            ASSERT_EQ(PushPattern(q, pushed, size), 1);
            sizes.push_back(size);
            ++pushed;
        }
        if (ExpectPopped(q, popped, sizes[popped])) ++wrapped;
        ++popped;
    }
    EXPECT_GT(wrapped, 10) << "entries split at the ring's end";
    EXPECT_EQ(q.Capacity(), 1000u);
}

TEST(DataQueue, ProducerAndConsumerThreadsAgreeOnEveryByte) {
    DataQueue q;
    ASSERT_EQ(q.Initialize(4096), 1);
    constexpr std::uint32_t kCount = 3000;
    const std::vector<std::uint32_t> sizes = RandomSizes(kCount, 11, 2000, 0);
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kCount; ++i) PushPattern(q, i, sizes[i]);
    });
    for (std::uint32_t i = 0; i < kCount; ++i) {
        QueuedSample s;
        while (q.Peek(&s) == 0) std::this_thread::yield();
        ExpectPopped(q, i, sizes[i]);
    }
    producer.join();
    EXPECT_EQ(q.IsEmpty(), 1);
}

// Entries come back for reuse: once the queue has held `depth` samples at once, holding no more than that
// again allocates nothing; holding more allocates just the entries never held before.
struct EntryReuseCase {
    std::uint32_t firstDepth;
    std::uint32_t laterDepth;
    std::uint32_t laterAllocations;
};

class DataQueueEntryReuse : public testing::TestWithParam<EntryReuseCase> {};

// Keeps `depth` samples queued while 200 go through, taking each out behind the next; ids from `id` on.
void CycleAtDepth(DataQueue& q, std::uint32_t depth, std::uint32_t& id,
                  const std::vector<std::uint8_t>& bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    for (std::uint32_t i = 0; i < depth; ++i) ASSERT_EQ(q.Push(id + i, 0, 0, 0, size, bytes.data(), 0), 1);
    for (std::uint32_t i = depth; i < depth + 200; ++i) {
        QueuedSample s;
        ASSERT_EQ(q.Pop(&s), 1);
        ASSERT_EQ(s.trackId, id + i - depth);
        ASSERT_EQ(q.Push(id + i, 0, 0, 0, size, bytes.data(), 0), 1);
    }
    while (q.Pop(nullptr) == 1) {
    }
    id += depth + 200;
}

TEST_P(DataQueueEntryReuse, AllocatesOnlyBeyondTheDeepestItHeld) {
    const EntryReuseCase& c = GetParam();
    DataQueue q;
    ASSERT_EQ(q.Initialize(4096), 1);
    const auto bytes = Pattern(10, 1);
    std::uint32_t id = 0;
    CycleAtDepth(q, c.firstDepth, id, bytes);
    counted_new::Reset();
    CycleAtDepth(q, c.laterDepth, id, bytes);
    EXPECT_EQ(counted_new::Count(), c.laterAllocations);
    EXPECT_EQ(q.IsEmpty(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, DataQueueEntryReuse,
                         testing::Values(EntryReuseCase{1, 1, 0},  // drained after every sample
                                         EntryReuseCase{3, 3, 0},  // a few queued, the head with a successor
                                         EntryReuseCase{5, 2, 0},  // shallower than before
                                         EntryReuseCase{2, 6, 4},  // deeper: only the new entries
                                         EntryReuseCase{40, 40, 0}));

// An entry that cannot be allocated fails the push and stores nothing, unless a recycled one stands in.
struct EntryFailureCase {
    std::uint32_t recycled;  // entries that went through the queue before allocations fail
    std::uint32_t pushes;    // pushes while they fail
    std::uint32_t stored;    // of those, the ones stored
};

class DataQueueEntryFailure : public testing::TestWithParam<EntryFailureCase> {};

TEST_P(DataQueueEntryFailure, PushWithoutAnEntryFailsAndStoresNothing) {
    const EntryFailureCase& c = GetParam();
    DataQueue q;
    ASSERT_EQ(q.Initialize(4096), 1);
    for (std::uint32_t i = 0; i < c.recycled; ++i) ASSERT_EQ(PushPattern(q, 100 + i, 20), 1);
    while (q.Pop(nullptr) == 1) {
    }
    const auto bytes = Pattern(30, 7);
    counted_new::FailOnThisThread(true);
    std::vector<int> results;
    for (std::uint32_t i = 0; i < c.pushes; ++i) results.push_back(PushPattern(q, i, 30));
    counted_new::FailOnThisThread(false);
    for (std::uint32_t i = 0; i < c.pushes; ++i) EXPECT_EQ(results[i], i < c.stored ? 1 : 0) << i;
    // What failed left neither an entry nor bytes behind: the stored ones come out whole, then a fresh one.
    for (std::uint32_t i = 0; i < c.stored; ++i) ExpectPopped(q, i, 30);
    EXPECT_EQ(q.IsEmpty(), 1);
    ASSERT_EQ(PushPattern(q, 50, 4095), 1);
    ExpectPopped(q, 50, 4095);
}

INSTANTIATE_TEST_SUITE_P(Table, DataQueueEntryFailure,
                         testing::Values(EntryFailureCase{0, 1, 0}, EntryFailureCase{0, 3, 0},
                                         EntryFailureCase{1, 1, 1}, EntryFailureCase{1, 3, 1},
                                         EntryFailureCase{4, 6, 4}));

// Both threads at full speed through a ring small enough to block the producer often, with empty samples
// that take no ring bytes among them, so the queue's depth swings widely: every byte arrives, and the
// producer allocates entries only while the queue is deeper than ever before.
TEST(DataQueue, RecycledEntriesSurviveAProducerAndAConsumerAtFullSpeed) {
    DataQueue q;
    ASSERT_EQ(q.Initialize(2048), 1);
    constexpr std::uint32_t kCount = 20000;
    const std::vector<std::uint32_t> sizes = RandomSizes(kCount, 23, 700, 4);
    std::atomic<std::uint32_t> popped{0};
    std::uint32_t deepest = 0;
    std::uint32_t allocations = 0;
    std::thread producer([&] {
        counted_new::Reset();
        for (std::uint32_t i = 0; i < kCount; ++i) {
            deepest = std::max(deepest, i - popped.load());
            PushPattern(q, i, sizes[i]);
        }
        allocations = counted_new::Count();
    });
    std::mt19937 pause(29);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        QueuedSample s;
        while (q.Peek(&s) == 0) std::this_thread::yield();
        // Now and then let the producer run ahead and fill the queue.
        if (pause() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        ExpectPopped(q, i, sizes[i]);
        popped.store(i + 1);
    }
    producer.join();
    EXPECT_EQ(q.IsEmpty(), 1);
    // One more than the deepest seen: an entry is handed back only after its successor may already be queued.
    EXPECT_LE(allocations, deepest + 2);
    EXPECT_GT(deepest, 4u) << "the queue should have filled now and then";
}
