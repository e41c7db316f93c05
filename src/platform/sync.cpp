// Critical sections, events, waits, threads and interlocked operations of the native stand-in.
// The native stand-in only: the Windows build uses the system's own implementation.
#ifndef _WIN32

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "platform/thread_object.h"

namespace qvm_platform {

namespace {

// Implements Win32 synchronization on top of the standard mutexes, condition variables, atomics
// and threads. Handles lead to shared EventObject and ThreadObject instances, each with its own
// mutex and list of waiters. A wait locks its objects together, tests them, registers a Waiter and
// sleeps; SetEvent or the end of a thread changes the state and pokes the waiters, which then test
// again. Critical sections are recursive mutexes built inside the caller's storage, so
// InitializeCriticalSection must come before their other calls.
std::atomic<DWORD> g_nextThreadId{1};

// Holds a reference for as long as the thread lives, so its object outlasts a closed handle.
thread_local std::shared_ptr<ThreadObject> t_self;

// The mutex lives in the section's raw storage; launder is needed to reach an object created there
// by placement new.
std::recursive_mutex& MutexOf(LPCRITICAL_SECTION section) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->storage));
}

}  // namespace

// Threads started by CreateThread find t_self already set by RunThread. Any other thread gets an
// object and an id on its first call, and the same ones afterwards.
std::shared_ptr<ThreadObject> CurrentThreadObject() {
    if (!t_self) t_self = std::make_shared<ThreadObject>(g_nextThreadId++);
    return t_self;
}

namespace {

// Takes its reference by value, so the object stays alive even if the creator closes the handle at
// once.
void RunThread(std::shared_ptr<ThreadObject> self, LPTHREAD_START_ROUTINE start, LPVOID parameter) {
    t_self = self;
    {
        std::unique_lock<std::mutex> lock(self->mutex());
        // The predicate covers a ResumeThread that came before this thread began waiting: the
        // count is already 0 and the wait returns immediately.
        self->resumed.wait(lock, [&] { return self->suspendCount_ == 0; });
    }
    // Runs without the object's mutex, so others can wait on this thread or query it meanwhile.
    const DWORD code = start(parameter);
    std::lock_guard<std::mutex> lock(self->mutex());
    // Exit code and finished flag change under one lock, so whoever sees the thread finished also
    // sees its code.
    self->exitCode_ = code;
    self->finished_ = true;
    self->PokeWaiters();
}

// The distinct objects of a wait in address order, the order in which they are locked.
class ObjectLocks {
  public:
    explicit ObjectLocks(std::vector<Waitable*> objects) : objects_(std::move(objects)) {
        // One common order prevents deadlock: waits on A, B and on B, A both lock the lower
        // address first.
        std::sort(objects_.begin(), objects_.end());
        // unique removes only neighbours and so relies on the sort. A handle passed twice would
        // otherwise lock a non-recursive mutex twice on the same thread.
        objects_.erase(std::unique(objects_.begin(), objects_.end()), objects_.end());
    }
    void Lock() {
        for (Waitable* o : objects_) o->mutex().lock();
    }
    void Unlock() {
        for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) (*it)->mutex().unlock();
    }
    const std::vector<Waitable*>& Objects() const { return objects_; }

  private:
    std::vector<Waitable*> objects_;
};

// The event of a handle, through this thread's few latest lookups: the engine sets and resets its queue
// events for every sample, and the table's shared lock and the reference count would be taken each time.
// An entry is trusted only while no handle has been removed since it was made, so a closed handle still
// fails; the entry's reference keeps its object, and so its address, alive. The pointer is valid until
// this thread's next lookup.
EventObject* FindEvent(HANDLE handle) {
    struct Entry {
        HANDLE handle = nullptr;
        std::uint64_t removed = 0;
        std::shared_ptr<EventObject> event;
    };
    constexpr std::size_t kEntries = 4;
    thread_local Entry entries[kEntries];
    thread_local std::size_t next = 0;
    // Read before the lookup: if a handle is removed in between, the entry carries the older count
    // and misses next time, instead of passing as current.
    const std::uint64_t removed = HandlesRemoved();
    for (Entry& e : entries) {
        // The check on event keeps unused entries, whose handle is null, from matching a null
        // handle.
        if (e.handle == handle && e.event && e.removed == removed) return e.event.get();
    }
    std::shared_ptr<EventObject> event = FindAs<EventObject>(handle, KernelObject::Kind::Event);
    if (!event) return nullptr;
    Entry& e = entries[next];
    // Replaces entries in turn: the fifth different handle takes the place of the first.
    next = (next + 1) % kEntries;
    e = {handle, removed, std::move(event)};
    return e.event.get();
}

}  // namespace

}  // namespace qvm_platform

using qvm_platform::EventObject;
using qvm_platform::KernelObject;
using qvm_platform::ThreadObject;
using qvm_platform::Waitable;

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
    new (section->storage) std::recursive_mutex();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
    using std::recursive_mutex;
    // Ends the mutex's lifetime without freeing anything, as the storage belongs to the caller. No
    // thread may hold the section at this point.
    qvm_platform::MutexOf(section).~recursive_mutex();
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
    qvm_platform::MutexOf(section).lock();
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    return qvm_platform::MutexOf(section).try_lock() ? TRUE : FALSE;
}

// Must be called by the owning thread, once for each successful enter; the section is free only
// after the last one.
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
    qvm_platform::MutexOf(section).unlock();
}

// The attributes and the name are not used, so each call makes a new event.
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
    auto event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
    SetLastError(ERROR_SUCCESS);
    return qvm_platform::AddHandle(std::move(event));
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR) {
    return CreateEventW(attributes, manualReset, initialState, nullptr);
}

BOOL WINAPI SetEvent(HANDLE handle) {
    EventObject* event = qvm_platform::FindEvent(handle);
    if (!event) return FALSE;
    if (event->SignalledNow()) return TRUE;
    std::lock_guard<std::mutex> lock(event->mutex());
    // State first, then the poke, both under the mutex. A wait tests and registers under the same
    // mutex, so it either sees the new state or is on the list to be poked.
    event->Set();
    event->PokeWaiters();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
    EventObject* event = qvm_platform::FindEvent(handle);
    if (!event) return FALSE;
    if (!event->SignalledNow()) return TRUE;
    std::lock_guard<std::mutex> lock(event->mutex());
    // No poke is needed, since clearing an event cannot satisfy a wait.
    event->Reset();
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These references keep the objects alive through the wait, even if another thread closes the
    // handles.
    std::vector<std::shared_ptr<Waitable>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<KernelObject> object = qvm_platform::FindHandle(handles[i]);
        if (!object) return WAIT_FAILED;
        // File objects are refused before the cast below, which does no check of its own.
        if (object->kind() == KernelObject::Kind::File) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::static_pointer_cast<Waitable>(object));
    }

    DWORD satisfied = WAIT_TIMEOUT;
    // Tests and consumes in one step, so every object's lock must be held. On success it sets
    // satisfied; otherwise WAIT_TIMEOUT stays in place.
    auto ready = [&] {
        if (waitAll) {
            // Nothing is consumed until all are signalled, so an unfinished wait leaves auto-reset
            // events set for others.
            for (const auto& object : objects)
                if (!object->IsSignalled()) return false;
            for (const auto& object : objects) object->Consume();
            satisfied = WAIT_OBJECT_0;
            return true;
        }
        // The lowest signalled index wins and only that object is consumed: with 1 and 2 both
        // signalled the result is WAIT_OBJECT_0 + 1 and object 2 keeps its state.
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->IsSignalled()) {
                objects[i]->Consume();
                satisfied = WAIT_OBJECT_0 + i;
                return true;
            }
        }
        return false;
    };

    std::vector<Waitable*> distinct;
    for (const auto& object : objects) distinct.push_back(object.get());
    qvm_platform::ObjectLocks locks(std::move(distinct));
    qvm_platform::Waiter waiter;
    // Fixed once, so pokes that do not satisfy the wait cannot prolong it. It is not used for
    // INFINITE.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        locks.Lock();
        const bool done = ready();
        if (done || milliseconds == 0) {
            locks.Unlock();
            return satisfied;
        }
        // Registered before the locks go: a change from here on pokes this waiter.
        for (Waitable* o : locks.Objects()) o->AddWaiter(&waiter);
        locks.Unlock();
        bool timedOut = false;
        {
            std::unique_lock<std::mutex> hold(waiter.mutex);
            if (milliseconds == INFINITE)
                waiter.signal.wait(hold, [&] { return waiter.poked; });
            else
                timedOut = !waiter.signal.wait_until(hold, deadline, [&] { return waiter.poked; });
            // Cleared for the next round. A poke arriving after this only causes one extra test.
            waiter.poked = false;
        }
        locks.Lock();
        // The waiter is on this stack frame, so it must leave every list before the function can
        // return.
        for (Waitable* o : locks.Objects()) o->RemoveWaiter(&waiter);
        if (timedOut) {
            // A last look, as a wait that times out at the moment of a change may still take it.
            ready();
            locks.Unlock();
            return satisfied;
        }
        locks.Unlock();
    }
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto self = std::make_shared<ThreadObject>(qvm_platform::g_nextThreadId++);
    // Set before the thread exists, so no lock is needed and a suspended thread cannot slip past
    // its wait.
    self->suspendCount_ = (creationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;
    try {
        // Detached because its end is tracked by the ThreadObject and not by joining.
        std::thread(qvm_platform::RunThread, self, start, parameter).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = self->id();
    return qvm_platform::AddHandle(std::move(self));
}

// Returns the count from before the call: 1 means the thread now runs, 0 that it was not
// suspended. The count never drops below 0.
DWORD WINAPI ResumeThread(HANDLE handle) {
    auto thread = qvm_platform::FindAs<ThreadObject>(handle, KernelObject::Kind::Thread);
    if (!thread) return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> lock(thread->mutex());
    const DWORD previous = thread->suspendCount_;
    if (previous > 0 && --thread->suspendCount_ == 0) thread->resumed.notify_all();
    return previous;
}

HANDLE WINAPI GetCurrentThread() {
    // The Win32 pseudo-handle: a constant that stands for whichever thread uses it.
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

DWORD WINAPI GetCurrentThreadId() {
    return qvm_platform::CurrentThreadObject()->id();
}

BOOL WINAPI SetThreadPriority(HANDLE handle, int priority) {
    const bool known = (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
                       priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
    if (!known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto thread = qvm_platform::FindAs<ThreadObject>(handle, KernelObject::Kind::Thread);
    if (!thread) return FALSE;
    // Stored for GetThreadPriority to return; the field is atomic, so the object's mutex is not
    // taken.
    thread->priority_ = priority;
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE handle) {
    auto thread = qvm_platform::FindAs<ThreadObject>(handle, KernelObject::Kind::Thread);
    if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
    return thread->priority_;
}

// Gives STILL_ACTIVE until RunThread has stored the start routine's result.
BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto thread = qvm_platform::FindAs<ThreadObject>(handle, KernelObject::Kind::Thread);
    if (!thread) return FALSE;
    std::lock_guard<std::mutex> lock(thread->mutex());
    *exitCode = thread->exitCode_;
    return TRUE;
}

namespace {

std::atomic_ref<LONG> Atomic(LONG volatile* value) {
    // The Win32 signature is volatile; the object itself is an ordinary LONG accessed atomically.
    return std::atomic_ref<LONG>(*const_cast<LONG*>(value));
}

}  // namespace

LONG WINAPI InterlockedIncrement(LONG volatile* value) {
    // fetch_add returns the old value, while Win32 promises the new one: 4 becomes 5 and 5 is
    // returned.
    return Atomic(value).fetch_add(1) + 1;
}

LONG WINAPI InterlockedDecrement(LONG volatile* value) {
    return Atomic(value).fetch_sub(1) - 1;
}

LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value) {
    return Atomic(target).exchange(value);
}

LONG WINAPI InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    // On failure this writes the value found into comparand; on success comparand already equals
    // the old value. Either way the previous value is returned: target 5 with comparand 3 stays 5
    // and returns 5.
    Atomic(target).compare_exchange_strong(comparand, exchange);
    return comparand;
}

#endif  // _WIN32
