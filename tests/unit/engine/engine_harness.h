// An engine wired to the test downstream the way the filter wires it: the write callback takes a re-entrant
// lock standing for the filter lock and writes through sequential delivery or the direct path, and the
// worker holds the same lock over its batches of writes through the hold callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mux_manager.h"
#include "engine/output_writer.h"
#include "unit/engine/test_downstream.h"

struct WriteLogEntry {
    int target;
    std::int64_t offset;
    std::uint32_t length;
    bool inBatch;  // written while the worker's batch held the lock
};

class EngineHarness {
  public:
    static constexpr std::int64_t kLeadingBytes = 44;

    EngineHarness() {
        engine.SetWriteCallback(&EngineHarness::Write, this);
        engine.SetIndexCallback(&EngineHarness::Index, this);
        engine.SetHoldCallback(&EngineHarness::Hold, this);
    }

    // Registers the streams that are not null, creates queues of `capacity` bytes and starts the worker.
    void Start(StreamState* video, StreamState* audio, std::uint32_t videoCapacity = 1 << 20,
               std::uint32_t audioCapacity = 1 << 20) {
        engine.SetVideoStream(video);
        engine.SetAudioStream(audio);
        std::lock_guard<std::recursive_mutex> hold(filterLock_);
        bytesWritten_ = kLeadingBytes;
        ASSERT_EQ(engine.CreateQueues(videoCapacity, audioCapacity, 0), 1);
        ASSERT_EQ(engine.StartWorker(MuxManager::kWorkerPriority), 1);
    }

    std::vector<WriteLogEntry> Log() const {
        std::lock_guard<std::recursive_mutex> hold(filterLock_);
        return log_;
    }
    int IndexRecords() const {
        std::lock_guard<std::recursive_mutex> hold(filterLock_);
        return indexRecords_;
    }
    // Index records handed over while the worker's batch held the lock.
    int IndexRecordsInBatch() const {
        std::lock_guard<std::recursive_mutex> hold(filterLock_);
        return indexRecordsInBatch_;
    }
    // How often the worker took the lock for a batch of writes.
    int Batches() const {
        std::lock_guard<std::recursive_mutex> hold(filterLock_);
        return batches_;
    }
    std::int64_t BytesWritten() const {
        std::lock_guard<std::recursive_mutex> hold(filterLock_);
        return bytesWritten_;
    }
    // The lock standing for the filter lock, as another thread of the filter takes it.
    std::recursive_mutex& FilterLock() { return filterLock_; }
    // Waits until at least `bytes` bytes have been written behind the leading bytes.
    bool WaitForBytes(std::int64_t bytes) const {
        for (int i = 0; i < 5000; ++i) {
            if (BytesWritten() - kLeadingBytes >= bytes) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    TestDownstream downstream;
    MuxManager engine;

  private:
    static int Write(void* context, const std::uint8_t* data, std::uint32_t length, std::int64_t* position,
                     int target) {
        auto* self = static_cast<EngineHarness*>(context);
        std::lock_guard<std::recursive_mutex> hold(self->filterLock_);
        const HRESULT hr =
            target != kWriteDirect
                ? DeliverSequential(self->downstream.Allocator(), self->downstream.Receiver(), data, length,
                                    self->bytesWritten_, position)
                : WriteDirect(self->downstream.Peer(), data, length, self->bytesWritten_, position);
        if (SUCCEEDED(hr)) self->log_.push_back({target, *position, length, self->batchHeld_});
        return SUCCEEDED(hr) ? 1 : 0;
    }
    static HRESULT Index(void* context, const SideFileRecordDesc*) {
        auto* self = static_cast<EngineHarness*>(context);
        std::lock_guard<std::recursive_mutex> hold(self->filterLock_);
        ++self->indexRecords_;
        if (self->batchHeld_) ++self->indexRecordsInBatch_;
        return S_OK;
    }
    static void Hold(void* context, int hold) {
        auto* self = static_cast<EngineHarness*>(context);
        if (hold != 0) {
            self->filterLock_.lock();
            self->batchHeld_ = true;
            ++self->batches_;
        } else {
            self->batchHeld_ = false;
            self->filterLock_.unlock();
        }
    }

    mutable std::recursive_mutex filterLock_;
    std::int64_t bytesWritten_ = 0;
    std::vector<WriteLogEntry> log_;
    int indexRecords_ = 0;
    int indexRecordsInBatch_ = 0;
    int batches_ = 0;
    bool batchHeld_ = false;
};
