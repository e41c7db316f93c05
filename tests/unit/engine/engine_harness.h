// An engine wired to the test downstream the way the filter wires it: the write callback takes a lock
// standing for the filter lock and writes through sequential delivery or the direct path.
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
};

class EngineHarness {
  public:
    static constexpr std::int64_t kLeadingBytes = 44;

    EngineHarness() {
        engine.SetWriteCallback(&EngineHarness::Write, this);
        engine.SetIndexCallback(&EngineHarness::Index, this);
    }

    // Registers the streams that are not null, creates queues of `capacity` bytes and starts the worker.
    void Start(StreamState* video, StreamState* audio, std::uint32_t videoCapacity = 1 << 20,
               std::uint32_t audioCapacity = 1 << 20) {
        engine.SetVideoStream(video);
        engine.SetAudioStream(audio);
        std::lock_guard<std::mutex> hold(filterLock_);
        bytesWritten_ = kLeadingBytes;
        ASSERT_EQ(engine.CreateQueues(videoCapacity, audioCapacity, 0), 1);
        ASSERT_EQ(engine.StartWorker(MuxManager::kWorkerPriority), 1);
    }

    std::vector<WriteLogEntry> Log() const {
        std::lock_guard<std::mutex> hold(filterLock_);
        return log_;
    }
    int IndexRecords() const {
        std::lock_guard<std::mutex> hold(filterLock_);
        return indexRecords_;
    }
    std::int64_t BytesWritten() const {
        std::lock_guard<std::mutex> hold(filterLock_);
        return bytesWritten_;
    }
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
        std::lock_guard<std::mutex> hold(self->filterLock_);
        const HRESULT hr =
            target != kWriteDirect
                ? DeliverSequential(self->downstream.Allocator(), self->downstream.Receiver(), data, length,
                                    self->bytesWritten_, position)
                : WriteDirect(self->downstream.Peer(), data, length, self->bytesWritten_, position);
        if (SUCCEEDED(hr)) self->log_.push_back({target, *position, length});
        return SUCCEEDED(hr) ? 1 : 0;
    }
    static HRESULT Index(void* context, const SideFileRecordDesc*) {
        auto* self = static_cast<EngineHarness*>(context);
        std::lock_guard<std::mutex> hold(self->filterLock_);
        ++self->indexRecords_;
        return S_OK;
    }

    mutable std::mutex filterLock_;
    std::int64_t bytesWritten_ = 0;
    std::vector<WriteLogEntry> log_;
    int indexRecords_ = 0;
};
