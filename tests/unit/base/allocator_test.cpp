/*
 * Exercises the pool of media samples behind IMemAllocator: how it is set up, lent out, waited on
 * and torn down. The tests follow one cycle: NewAllocator makes the object, Configure fixes count
 * and size, Commit makes buffers available, GetBuffer lends one and the sample's Release returns
 * it. Calls made out of that order are checked for their error codes. Samples are held as raw
 * pointers, so each test releases by hand what it took. Blocking is watched from threads that wait
 * in GetBuffer while the main thread pauses, then releases or decommits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_filters.h"

namespace {

using namespace std::chrono_literals;

// CreateInstance returns a CUnknown rather than an interface, so the interface is asked for
// through the object's own, non-delegating query. The reference gained that way belongs to the
// returned ComPtr.
ComPtr<IMemAllocator> NewAllocator() {
    ComPtr<IMemAllocator> allocator;
    HRESULT hr = S_OK;
    CUnknown* made = CMemAllocator::CreateInstance(nullptr, &hr);
    made->NonDelegatingQueryInterface(IID_IMemAllocator, allocator.OutVoid());
    return allocator;
}

// Only the result code matters to the callers, so the properties actually granted are dropped. The
// defaults ask for byte alignment and no prefix.
HRESULT Configure(IMemAllocator* allocator, LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
    ALLOCATOR_PROPERTIES request{count, size, align, prefix};
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&request, &actual);
}

TEST(Allocator, SetPropertiesValidatesTheRequest) {
    struct Case {
        LONG count, size, align, prefix;
        HRESULT expected;
    };
    // The two overflow rows reach 2^32 exactly: 0x10000 blocks of 0x10000 bytes, and 2 blocks of
    // 0x7FFFFFFF + 1 prefix byte, which is 2 x 0x80000000. Of the alignments listed, 3 is the only
    // one that is neither zero nor a power of two.
    const Case cases[] = {
        {2, 64, 1, 0, S_OK},
        {2, 64, 0, 0, S_OK},  // no alignment asked: byte alignment
        {2, 64, 16, 8, S_OK},
        {0, 64, 1, 0, E_INVALIDARG},
        {2, 0, 1, 0, E_INVALIDARG},
        {-1, 64, 1, 0, E_INVALIDARG},
        {2, 64, 3, 0, VFW_E_BADALIGN},
        {2, 64, 1, -1, E_INVALIDARG},
        // Blocks whose total size overflows 32 bits are refused before anything is allocated.
        {0x10000, 0x10000, 1, 0, E_OUTOFMEMORY},
        {2, 0x7FFFFFFF, 1, 1, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        // A new allocator per row keeps properties accepted by one row from influencing the next.
        ComPtr<IMemAllocator> allocator = NewAllocator();
        EXPECT_EQ(Configure(allocator.get(), c.count, c.size, c.align, c.prefix), c.expected)
            << c.count << " x " << c.size << " align " << c.align;
    }
}

TEST(Allocator, CommitNeedsPropertiesAndGetBufferNeedsCommit) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    IMediaSample* sample = nullptr;
    // Without a commit the call has to fail at once. It passes no flags, so an allocator that
    // waited here would hang the test.
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    ASSERT_EQ(Configure(allocator.get(), 1, 32), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(Configure(allocator.get(), 1, 32), VFW_E_ALREADY_COMMITTED);

    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetSize(), 32);
    IMediaSample* second = nullptr;
    // The only buffer is held by this same thread, so a plain GetBuffer would wait forever.
    // AM_GBF_NOWAIT turns that wait into a timeout result.
    EXPECT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    // Decommitted with a sample out: properties stay fixed until it comes back.
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(Configure(allocator.get(), 1, 32), VFW_E_BUFFERS_OUTSTANDING);
    sample->Release();
    EXPECT_EQ(Configure(allocator.get(), 1, 32), S_OK);
}

TEST(Allocator, BuffersAreAlignedAndPrefixed) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    // Size 10 is deliberately no multiple of 16: blocks packed end to end would start at offsets
    // 0, 10 and 20, and the later ones would be misaligned. Holding three samples at once makes
    // such a stride error visible.
    ASSERT_EQ(Configure(allocator.get(), 3, 10, 16, 0), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* samples[3] = {};
    for (IMediaSample*& sample : samples) {
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* data = nullptr;
        ASSERT_EQ(sample->GetPointer(&data), S_OK);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 16, 0u);
        std::fill(data, data + sample->GetSize(), BYTE{0x5A});  // whole buffer writable (ASan)
    }
    for (IMediaSample* sample : samples) {
        sample->Release();
    }
}

TEST(Allocator, GetBufferBlocksUntilASampleIsReleased) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ASSERT_EQ(Configure(allocator.get(), 1, 16), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* first = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);

    // The flag is atomic because it is read while the waiter may be writing it. The result and the
    // second pointer are plain variables, so they may be read only after join.
    std::atomic<bool> returned{false};
    HRESULT waited = E_FAIL;
    IMediaSample* second = nullptr;
    std::thread waiter([&] {
        waited = allocator->GetBuffer(&second, nullptr, nullptr, 0);
        returned = true;
    });
    // Gives the waiter time to enter GetBuffer. A slow thread start cannot cause a false failure
    // here, since the flag is then still false.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    first->Release();
    waiter.join();
    EXPECT_EQ(waited, S_OK);
    // The one buffer came back and went out again.
    EXPECT_EQ(second, first);
    second->Release();
}

// Each returned sample wakes one of several blocked callers: every one of them gets a sample.
TEST(Allocator, EveryReleaseWakesOneOfSeveralWaiters) {
    constexpr int kCount = 3;
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ASSERT_EQ(Configure(allocator.get(), kCount, 16), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* held[kCount] = {};
    // Takes the whole pool, so that each waiter started below finds it empty.
    for (IMediaSample*& sample : held) ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

    std::atomic<int> served{0};
    IMediaSample* taken[kCount] = {};
    std::thread waiters[kCount];
    for (int i = 0; i < kCount; ++i) {
        // The index is captured by value because the loop changes it while the threads run. Each
        // thread writes only its own slot of taken.
        waiters[i] = std::thread([&, i] {
            if (allocator->GetBuffer(&taken[i], nullptr, nullptr, 0) == S_OK) ++served;
        });
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(served.load(), 0);
    for (IMediaSample* sample : held) {
        sample->Release();
        // The pause lets a woken caller take its sample before the next one comes back, so the
        // releases act one at a time and not as a single burst.
        std::this_thread::sleep_for(10ms);
    }
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(served.load(), kCount);
    for (IMediaSample* sample : taken) {
        // A slot stays null if its waiter got no sample. The check lets the test report that
        // through the served count instead of crashing.
        if (sample != nullptr) sample->Release();
    }
}

TEST(Allocator, DecommitReleasesBlockedCallers) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ASSERT_EQ(Configure(allocator.get(), 1, 16), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    // E_FAIL is a value the test does not expect back, so a result that was never stored shows up
    // as a mismatch.
    HRESULT results[2] = {E_FAIL, E_FAIL};
    std::thread waiters[2];
    for (int i = 0; i < 2; ++i) {
        waiters[i] = std::thread([&, i] {
            IMediaSample* sample = nullptr;
            results[i] = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        });
    }
    std::this_thread::sleep_for(50ms);
    // The held sample is not released yet, so the decommit alone must wake both threads. If it
    // woke only one, the joins below would hang.
    ASSERT_EQ(allocator->Decommit(), S_OK);
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(results[0], VFW_E_NOT_COMMITTED);
    EXPECT_EQ(results[1], VFW_E_NOT_COMMITTED);

    // The sample still out stays valid until it is released; then the memory goes.
    BYTE* data = nullptr;
    held->GetPointer(&data);
    // Index 15 is the last byte of the 16-byte buffer, which must still be writable after the
    // decommit.
    data[15] = 1;
    held->Release();

    // A new commit makes fresh samples.
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* fresh = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&fresh, nullptr, nullptr, 0), S_OK);
    fresh->Release();
}

TEST(Allocator, OutstandingSampleKeepsTheAllocatorAlive) {
    const LONG before = CUnknown::ObjectCount();
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ASSERT_EQ(Configure(allocator.get(), 1, 8), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    allocator->Decommit();
    allocator.Reset();
    // The test's own reference went with Reset, so the one extra live object is the allocator,
    // kept by the sample that is still out. Releasing that sample must bring the count back to its
    // starting value.
    EXPECT_EQ(CUnknown::ObjectCount(), before + 1);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    data[0] = 7;
    sample->Release();
    EXPECT_EQ(CUnknown::ObjectCount(), before);
}

// Lends one committed 100-byte sample to each test. With a count of 1, a sample that is released
// and requested again must be the same object, which the flag test relies on.
class SampleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        allocator = NewAllocator();
        ASSERT_EQ(Configure(allocator.get(), 1, 100), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    }
    void TearDown() override {
        // The pointer is null if SetUp stopped before GetBuffer succeeded, or if a test gave the
        // sample back and got no new one.
        if (sample != nullptr) {
            sample->Release();
        }
    }
    ComPtr<IMemAllocator> allocator;
    IMediaSample* sample = nullptr;
};

TEST_F(SampleTest, TimeStamps) {
    REFERENCE_TIME start = 0, stop = 0;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

    REFERENCE_TIME s = 400000, e = 800000;
    ASSERT_EQ(sample->SetTime(&s, &e), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(start, 400000);
    EXPECT_EQ(stop, 800000);

    // A start without a stop still yields a usable interval: the stop reads back as start + 1,
    // here 400000 + 1 = 400001, and the success code tells that it was not set.
    ASSERT_EQ(sample->SetTime(&s, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(stop, 400001);

    ASSERT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

    // Media times are kept apart from the stream times: they are unset at first and can be set
    // while the stream times are cleared.
    LONGLONG ms = 0, me = 0;
    EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
    LONGLONG a = 5, b = 9;
    ASSERT_EQ(sample->SetMediaTime(&a, &b), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&ms, &me), S_OK);
    EXPECT_EQ(ms, 5);
    EXPECT_EQ(me, 9);
}

TEST_F(SampleTest, ActualLengthStaysWithinTheBuffer) {
    EXPECT_EQ(sample->GetSize(), 100);
    EXPECT_EQ(sample->SetActualDataLength(100), S_OK);
    EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    // Both refused calls, 101 and -1, must leave the last accepted length of 100 in place.
    EXPECT_EQ(sample->GetActualDataLength(), 100);
    EXPECT_EQ(sample->SetActualDataLength(0), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), 0);
}

TEST_F(SampleTest, FlagsAndMediaTypeAreClearedWhenTheSampleComesBack) {
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->IsPreroll(), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);

    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(TRUE);
    sample->SetDiscontinuity(TRUE);
    // A length other than the full 100 is needed here, or the reset checked after reuse could not
    // be seen.
    sample->SetActualDataLength(3);
    CMediaType audio = AudioType();
    ASSERT_EQ(sample->SetMediaType(&audio), S_OK);
    ASSERT_EQ(sample->GetMediaType(&type), S_OK);
    ASSERT_NE(type, nullptr);
    EXPECT_TRUE(type->majortype == MEDIATYPE_Audio);
    // GetMediaType hands out an allocated type that the caller must free, structure included.
    DeleteMediaType(type);
    EXPECT_EQ(sample->IsSyncPoint(), S_OK);
    EXPECT_EQ(sample->IsPreroll(), S_OK);
    EXPECT_EQ(sample->IsDiscontinuity(), S_OK);

    // Kept only to compare addresses after the release; it holds no reference of its own.
    IMediaSample* same = sample;
    sample->Release();
    sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample, same);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->IsPreroll(), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    // A reused sample starts with its full size as the data length, not the 3 set before and not
    // zero.
    EXPECT_EQ(sample->GetActualDataLength(), 100);
    REFERENCE_TIME start = 0, stop = 0;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
}

}  // namespace
