/*
 * Exercises the Win32-style threading layer: events, waits on one or several objects, threads,
 * critical sections, interlocked operations, the per-thread last error and the tick counter. A
 * wait with a zero timeout probes an object's state without blocking, and on an auto-reset event
 * it also consumes the signal. Where threads are involved, gate events and joins fix the order,
 * while short sleeps give a thread time to reach its wait. Limits such as 5000 ms just keep a
 * broken wait from hanging the run. Threads share the test's stack objects, which is why joins and
 * waits come before the end of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

// Owns one handle and closes it on scope exit, also when a failed ASSERT returns early. Copying is
// disabled because two owners would close the same handle twice. Null is the empty state, matching
// what CreateEvent and CreateThread return on failure.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != nullptr) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

TEST(Events, ManualResetStaysSignalledForEveryWaiterUntilReset) {
    // The second argument selects manual reset and the third the initial state, here unsignalled.
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(event.get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    // Repeated on purpose: the first successful wait must not have used up the signal.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, AutoResetReleasesOneWaitThenResets) {
    Handle event(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    ASSERT_NE(event.get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, AutoResetWakesExactlyOneOfTwoWaiters) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> woken{0};
    auto waiter = [&] {
        // The thread that loses has to give up by itself, so the wait ends after 300 ms. With
        // INFINITE the join below would never return.
        if (WaitForSingleObject(event.get(), 300) == WAIT_OBJECT_0) ++woken;
    };
    std::thread a(waiter), b(waiter);
    // Lets both threads block first, so that the set meets two waiters rather than one.
    Sleep(30);
    SetEvent(event.get());
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(Events, TimedWaitTimesOutAfterRoughlyTheTimeGiven) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event.get(), 50), WAIT_TIMEOUT);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Five milliseconds of slack below the 50 asked for allow for timer rounding; the wide upper
    // bound allows for a busy machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(45));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(Events, InfiniteWaitReturnsWhenAnotherThreadSets) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread setter([&] {
        Sleep(20);
        // The event is manual-reset, so the wait succeeds even if this runs before the main thread
        // has started waiting.
        SetEvent(event.get());
    });
    EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
    setter.join();
}

TEST(Events, ClosedOrForeignHandlesFail) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(event));
}

// Set and Reset remember this thread's latest events; a handle closed after it was used, by this thread
// or another, must fail all the same, and the events that stay open keep their own state.
TEST(Events, RecentlyUsedHandlesStillFailOnceClosed) {
    for (const bool closeOnOtherThread : {false, true}) {
        std::vector<HANDLE> events;
        for (int i = 0; i < 6; ++i) events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // Three rounds over six events make each handle a recently used one several times over,
        // and leave the events unsignalled.
        for (int round = 0; round < 3; ++round) {
            for (HANDLE e : events) {
                ASSERT_TRUE(SetEvent(e));
                ASSERT_TRUE(ResetEvent(e));
            }
        }
        // Only this event is left set, so the later checks on events 1 and 2 can tell whether
        // their states were mixed up.
        ASSERT_TRUE(SetEvent(events[1]));
        if (closeOnOtherThread) {
            // Joined at once, so the close has finished before this thread tries the handle again.
            std::thread([&] { CloseHandle(events[4]); }).join();
        } else {
            ASSERT_TRUE(CloseHandle(events[4]));
        }
        EXPECT_FALSE(SetEvent(events[4])) << closeOnOtherThread;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ResetEvent(events[4]));
        // A new event must work normally even if it happens to get the value of the handle just
        // closed.
        HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EXPECT_TRUE(SetEvent(fresh));
        EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(events[2], 0), WAIT_TIMEOUT);
        // Takes the slot of the closed handle, so the loop below closes six open handles once
        // each.
        events[4] = fresh;
        for (HANDLE e : events) EXPECT_TRUE(CloseHandle(e));
    }
}

TEST(Waits, MultipleAnyReportsTheLowestSignalledIndex) {
    Handle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle b(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle c(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE all[] = {a.get(), b.get(), c.get()};
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(c.get());
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
    // Event c is still set, being manual-reset, so the result moves from index 2 to 1 purely
    // because the lower index wins.
    SetEvent(b.get());
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST(Waits, MultipleAllNeedsEveryObjectAndConsumesAutoResetOnesTogether) {
    Handle manual(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle automatic(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const HANDLE both[] = {manual.get(), automatic.get()};
    SetEvent(automatic.get());
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    // The failed wait-all must not have consumed the auto-reset event.
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);
    SetEvent(automatic.get());
    SetEvent(manual.get());
    // A successful wait for all returns WAIT_OBJECT_0 with no index. It resets the automatic event
    // and leaves the manual one set, as the next two checks show.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
}

TEST(Waits, RejectsAnEmptyOrOversizedList) {
    HANDLE none[1] = {nullptr};
    EXPECT_EQ(WaitForMultipleObjects(0, none, FALSE, 0), WAIT_FAILED);
    // The array has a single entry, so the count must be refused before the elements are read.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, none, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Returns its parameter as the exit code, narrowed to 32 bits. The sleep keeps the threads alive
// long enough to overlap.
DWORD WINAPI ReturnParameter(LPVOID parameter) {
    Sleep(10);
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(parameter));
}

TEST(Threads, ExitCodeIsStillActiveUntilTheThreadReturns) {
    Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // A lambda without captures converts to the plain function pointer CreateThread takes, so the
    // gate has to travel through the parameter.
    auto body = [](LPVOID p) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
        return 42;
    };
    DWORD id = 0;
    Handle thread(CreateThread(nullptr, 0, body, gate.get(), 0, &id));
    ASSERT_NE(thread.get(), nullptr);
    EXPECT_NE(id, 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 20), WAIT_TIMEOUT);
    // Until this point the thread is held at the gate, which makes the STILL_ACTIVE check
    // independent of timing.
    SetEvent(gate.get());
    EXPECT_EQ(WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 42u);
    // A finished thread stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    auto body = [](LPVOID p) -> DWORD {
        static_cast<std::atomic<bool>*>(p)->store(true);
        return 7;
    };
    Handle thread(CreateThread(nullptr, 0, body, &ran, CREATE_SUSPENDED, nullptr));
    ASSERT_NE(thread.get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 30), WAIT_TIMEOUT);
    EXPECT_FALSE(ran.load());
    // ResumeThread returns the suspend count from before the call: 1 for a thread created
    // suspended and not yet resumed.
    EXPECT_EQ(ResumeThread(thread.get()), 1u);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
}

TEST(Threads, ManyThreadsReportTheirOwnExitCodes) {
    std::vector<HANDLE> threads;
    for (UINT_PTR i = 0; i < 16; ++i)
        threads.push_back(
            CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(i + 100), 0, nullptr));
    // Sixteen handles stay within MAXIMUM_WAIT_OBJECTS. Since the wait is for all of them, the
    // exit codes 100 to 115 are final when read below.
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 10000),
              WAIT_OBJECT_0);
    for (std::size_t i = 0; i < threads.size(); ++i) {
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(threads[i], &code));
        EXPECT_EQ(code, i + 100);
        CloseHandle(threads[i]);
    }
}

TEST(Threads, ClosingTheHandleLeavesTheThreadRunning) {
    Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto body = [](LPVOID p) -> DWORD {
        Sleep(20);
        SetEvent(static_cast<HANDLE>(p));
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, body, done.get(), 0, nullptr);
    // Closing gives up the reference, not the thread: it is still asleep here and sets the event
    // afterwards.
    ASSERT_TRUE(CloseHandle(thread));
    EXPECT_EQ(WaitForSingleObject(done.get(), 5000), WAIT_OBJECT_0);
}

TEST(Threads, PriorityIsRecordedPerThread) {
    Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Carries the gate in and the priority out. The int needs no atomic, because it is read after
    // the wait for the thread to finish.
    struct Seen {
        HANDLE gate;
        int own = 0;
    } seen{gate.get()};
    auto body = [](LPVOID p) -> DWORD {
        auto* s = static_cast<Seen*>(p);
        // Holds the thread back until its priority has been changed from outside, so it reports
        // the new value.
        WaitForSingleObject(s->gate, INFINITE);
        s->own = GetThreadPriority(GetCurrentThread());
        return 0;
    };
    Handle thread(CreateThread(nullptr, 0, body, &seen, 0, nullptr));
    EXPECT_EQ(GetThreadPriority(thread.get()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(thread.get(), THREAD_PRIORITY_ABOVE_NORMAL));
    EXPECT_EQ(GetThreadPriority(thread.get()), THREAD_PRIORITY_ABOVE_NORMAL);
    SetEvent(gate.get());
    WaitForSingleObject(thread.get(), 5000);
    EXPECT_EQ(seen.own, THREAD_PRIORITY_ABOVE_NORMAL);
    // The calling thread's own priority must be untouched by the change made to the other one.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

TEST(Threads, PriorityRejectsValuesWindowsRejects) {
    // Accepted values are -2 to 2 plus -15 and 15, so 3, -3 and 14 fall into the gaps and 16 and
    // -16 lie outside.
    for (const int bad : {3, -3, 14, 16, -16}) {
        // Cleared on each pass, so the error code cannot be left over from the previous value.
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), bad)) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << bad;
    }
    // THREAD_PRIORITY_NORMAL comes last so that the test thread ends up back at its usual
    // priority.
    for (const int good : {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_TIME_CRITICAL,
                           THREAD_PRIORITY_NORMAL}) {
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), good)) << good;
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), good);
    }
}

TEST(Threads, NullStartRoutineFails) {
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CriticalSections, OwnerMayEnterAgainAndOthersWaitUntilFullyLeft) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Entered twice, so two leaves are needed before the other thread can get in.
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    std::atomic<bool> otherGotIn{false};
    std::thread other([&] {
        EnterCriticalSection(&section);
        otherGotIn = true;
        LeaveCriticalSection(&section);
    });
    LeaveCriticalSection(&section);
    // Gives the other thread time to get in wrongly after the first leave; without the pause the
    // check could pass by luck.
    Sleep(30);
    EXPECT_FALSE(otherGotIn.load());  // still held once
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_TRUE(otherGotIn.load());
    DeleteCriticalSection(&section);
}

TEST(CriticalSections, TryEnterFailsOnlyWhileAnotherThreadOwns) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    // Starts as TRUE, so the check passes only if the other thread really stored FALSE. The join
    // makes the plain variable safe to read.
    BOOL fromOther = TRUE;
    std::thread([&] { fromOther = TryEnterCriticalSection(&section); }).join();
    EXPECT_FALSE(fromOther);
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
}

TEST(CriticalSections, ProtectCountersAcrossThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Deliberately not atomic: the section alone protects it. Eight threads times 10000 steps give
    // 80000, and a lost update would leave less.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&section);
}

TEST(Interlocked, ReturnsTheNewValueAndIsAtomic) {
    LONG value = 0;
    EXPECT_EQ(InterlockedIncrement(&value), 1);
    EXPECT_EQ(InterlockedDecrement(&value), 0);
    EXPECT_EQ(InterlockedDecrement(&value), -1);
    // Unlike increment and decrement, the exchange calls return the value from before.
    EXPECT_EQ(InterlockedExchange(&value, 5), -1);
    // The comparand 4 does not match 5, so nothing is stored. The second attempt compares with 5
    // and stores 9; both return 5, so success shows in the result equalling the comparand.
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 4), 5);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 5), 5);
    EXPECT_EQ(value, 9);
    value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) InterlockedIncrement(&value);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(value, 80000);
}

TEST(LastError, IsPerThread) {
    SetLastError(1234);
    // Starts at 1 so that the expected 0, the state of a new thread, must come from the thread's
    // own GetLastError.
    DWORD seenByOther = 1;
    std::thread([&] {
        seenByOther = GetLastError();
        SetLastError(99);
    }).join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Time, TickCountAdvancesWithSleep) {
    const DWORD before = GetTickCount();
    Sleep(25);
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 9 is still 25.
    const DWORD elapsed = GetTickCount() - before;
    EXPECT_GE(elapsed, 20u);
    EXPECT_LT(elapsed, 5000u);
}

}  // namespace
