// WriteBatch: the worker's hold on the lock that every output write holds, kept over consecutive writes.
#pragma once

#include <cstdint>

// Takes (`hold` 1) or gives up (0) the lock every write to the output holds. Registered by the filter, which
// passes itself as `context`. The write callback still takes the lock itself, so the lock is re-entrant.
using EngineHoldCallback = void (*)(void* context, int hold);

// The first write of a batch takes the lock and the batch keeps it for up to kWrites writes or kBytes bytes,
// so that a stream of small samples does not take and give up the lock for each of them, while large
// samples on a slow disk do not keep it for long. The worker ends a batch
// early before it waits or calls out for anything but a write, so that no other thread waits on the lock
// for longer than a batch of writes takes.
class WriteBatch {
  public:
    static constexpr std::uint32_t kWrites = 64;
    static constexpr std::uint64_t kBytes = 256 * 1024;

    WriteBatch(EngineHoldCallback callback, void* context) : callback_(callback), context_(context) {}
    ~WriteBatch() { End(); }
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

    // Before a write: takes the lock unless the batch holds it.
    void Enter() {
        if (callback_ == nullptr) return;
        if (writes_ == 0) callback_(context_, 1);
        ++writes_;
    }
    // After a write of `size` bytes: a full batch gives the lock up.
    void EndIfFull(std::uint32_t size) {
        bytes_ += size;
        if (writes_ >= kWrites || bytes_ >= kBytes) End();
    }
    void End() {
        bytes_ = 0;
        if (writes_ == 0) return;
        callback_(context_, 0);
        writes_ = 0;
    }

  private:
    EngineHoldCallback callback_;
    void* context_;
    std::uint32_t writes_ = 0;
    std::uint64_t bytes_ = 0;
};
