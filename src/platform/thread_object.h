// Waitable kernel objects of the stand-in: events and threads. Internal to the stand-in.
#pragma once

#include <atomic>

#include "platform/kernel_object.h"

namespace qvm_platform {

// State read and changed only while WaitMutex() is held.
class Waitable : public KernelObject {
  public:
    using KernelObject::KernelObject;
    virtual bool IsSignalled() const = 0;
    // Called once a wait has been satisfied by this object (an auto-reset event resets).
    virtual void Consume() {}
};

class EventObject final : public Waitable {
  public:
    EventObject(bool manualReset, bool signalled)
        : Waitable(Kind::Event), manualReset_(manualReset), signalled_(signalled) {}
    bool IsSignalled() const override { return signalled_; }
    void Consume() override {
        if (!manualReset_) signalled_ = false;
    }
    void Set() { signalled_ = true; }
    void Reset() { signalled_ = false; }

  private:
    const bool manualReset_;
    bool signalled_;
};

class ThreadObject final : public Waitable {
  public:
    explicit ThreadObject(DWORD id) : Waitable(Kind::Thread), id_(id) {}
    bool IsSignalled() const override { return finished_; }
    DWORD id() const { return id_; }

    // Guarded by WaitMutex().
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
