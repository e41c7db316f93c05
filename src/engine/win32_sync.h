// Owning wrappers for the Win32 synchronisation objects the engine uses: a critical section with its
// scoped lock, and a manual-reset event.
#pragma once

#include "platform/win32.h"

class CriticalSection {
  public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { EnterCriticalSection(&section_); }
    void Leave() { LeaveCriticalSection(&section_); }

  private:
    CRITICAL_SECTION section_;
};

class ScopedLock {
  public:
    explicit ScopedLock(CriticalSection& section) : section_(section) { section_.Enter(); }
    ~ScopedLock() { section_.Leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    CriticalSection& section_;
};

// A manual-reset event, unsignalled when created.
class ManualEvent {
  public:
    ManualEvent() = default;
    ~ManualEvent() { Close(); }
    ManualEvent(const ManualEvent&) = delete;
    ManualEvent& operator=(const ManualEvent&) = delete;

    // Closes any previous event and creates a new one; false when it cannot be created.
    bool Create() {
        Close();
        handle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return handle_ != nullptr;
    }
    void Close() {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = nullptr;
    }
    void Set() {
        if (handle_ != nullptr) SetEvent(handle_);
    }
    void Reset() {
        if (handle_ != nullptr) ResetEvent(handle_);
    }
    // Waits until the event is signalled or `milliseconds` have passed; returns at once when the event
    // does not exist.
    void Wait(DWORD milliseconds = INFINITE) {
        if (handle_ != nullptr) WaitForSingleObject(handle_, milliseconds);
    }
    bool IsSignalled() const {
        return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0;
    }

  private:
    HANDLE handle_ = nullptr;
};
