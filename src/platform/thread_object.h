// Waitable kernel objects of the stand-in: events and threads. Internal to the stand-in.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/kernel_object.h"

namespace qvm_platform {

// One thread's wait on one or more objects: the objects it waits on poke it when they change.
struct Waiter {
    std::mutex mutex;
    std::condition_variable signal;
    bool poked = false;  // under mutex
};

// Each object guards its state with its own mutex and pokes only the waiters registered with it, so
// waits on unrelated objects never meet.
class Waitable : public KernelObject {
  public:
    using KernelObject::KernelObject;
    // The state below, IsSignalled and Consume are used only while mutex() is held.
    std::mutex& mutex() { return mutex_; }
    virtual bool IsSignalled() const = 0;
    // Called once a wait has been satisfied by this object (an auto-reset event resets).
    virtual void Consume() {}
    void AddWaiter(Waiter* w) { waiters_.push_back(w); }
    void RemoveWaiter(Waiter* w) { waiters_.erase(std::find(waiters_.begin(), waiters_.end(), w)); }
    // Wakes every registered waiter to test its objects again.
    void PokeWaiters() {
        for (Waiter* w : waiters_) {
            std::lock_guard<std::mutex> hold(w->mutex);
            w->poked = true;
            w->signal.notify_one();
        }
    }

  private:
    std::mutex mutex_;
    std::vector<Waiter*> waiters_;
};

class EventObject final : public Waitable {
  public:
    EventObject(bool manualReset, bool signalled)
        : Waitable(Kind::Event), manualReset_(manualReset), signalled_(signalled) {}
    bool IsSignalled() const override { return signalled_.load(std::memory_order_relaxed); }
    void Consume() override {
        if (!manualReset_) signalled_.store(false, std::memory_order_release);
    }
    void Set() { signalled_.store(true, std::memory_order_release); }
    void Reset() { signalled_.store(false, std::memory_order_release); }
    // The state without the lock: written only under it, so a Set or Reset that finds the event already
    // in the state it asks for has nothing to change and no one to wake.
    bool SignalledNow() const { return signalled_.load(std::memory_order_acquire); }

  private:
    const bool manualReset_;
    std::atomic<bool> signalled_;
};

class ThreadObject final : public Waitable {
  public:
    explicit ThreadObject(DWORD id) : Waitable(Kind::Thread), id_(id) {}
    bool IsSignalled() const override { return finished_; }
    DWORD id() const { return id_; }

    // Guarded by mutex(); resumed announces a suspend count that reached zero.
    std::condition_variable resumed;
    bool finished_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
    DWORD suspendCount_ = 0;

    std::atomic<int> priority_{THREAD_PRIORITY_NORMAL};

  private:
    const DWORD id_;
};

// The object of the calling thread: the one CreateThread made, or one made on first use for a thread
// started otherwise (the main thread, std::thread).
std::shared_ptr<ThreadObject> CurrentThreadObject();

}  // namespace qvm_platform
