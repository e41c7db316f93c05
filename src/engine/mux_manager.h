// MuxManager: the engine. It owns the two sample queues and the worker thread that interleaves the video
// and audio samples into the media data, writes them through the filter's write callback and records them
// in the streams' sample tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/data_queue.h"
#include "engine/side_file_format.h"
#include "engine/win32_sync.h"
#include "engine/write_batch.h"
#include "media/stream_state.h"
#include "platform/win32.h"

// Where a write goes: sequential delivery of byte-offset samples, or seek-and-write on the downstream stream.
enum WriteTarget : int {
    kWriteDirect = 0,
    kWriteSequential = 1,
};

// Writes `length` bytes to the output and reports the file offset at which they begin. 1 written, 0 failed.
// Registered by the filter, which passes itself as `context`.
using EngineWriteCallback = int (*)(void* context, const std::uint8_t* data, std::uint32_t length,
                                    std::int64_t* position, int target);

// Writes one side-file record. Registered by the filter, which passes itself as `context`.
// `record` describes the samples of one track recorded since its previous record.
using EngineSideFileCallback = HRESULT (*)(void* context, const SideFileRecordDesc* record);

// Called by the worker before it writes a video key frame starting at `keyTime` (100 ns), every sample
// before it written: a point at which the media written so far can be described. Registered by the
// filter, which passes itself as `context`.
using EngineKeyFrameCallback = void (*)(void* context, std::int64_t keyTime);

// One sample handed to the engine: its stream, its times (100 ns) and its bytes, which the engine copies.
struct SubmittedSample {
    std::uint32_t trackId = 0;
    StreamKind kind = StreamKind::kNone;
    std::uint32_t syncPoint = 0;
    std::int64_t startTime = 0;
    std::int64_t stopTime = 0;
    std::int64_t baseTime = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t size = 0;
};

class MuxManager {
  public:
    // The priority the filter gives the worker at Pause.
    static constexpr int kWorkerPriority = THREAD_PRIORITY_ABOVE_NORMAL;
    // intakeGate values: 1 holds samples between Pause and Run, 2 and 3 let them through.
    static constexpr std::uint32_t kGateHold = 1;
    static constexpr std::uint32_t kGateRunning = 2;
    static constexpr std::uint32_t kGateOpen = 3;

    MuxManager() = default;
    virtual ~MuxManager();
    MuxManager(const MuxManager&) = delete;
    MuxManager& operator=(const MuxManager&) = delete;

    void SetWriteCallback(EngineWriteCallback callback, void* context);
    void SetIndexCallback(EngineSideFileCallback callback, void* context);
    // The worker holds the write lock through it over batches of its writes (WriteBatch); none by default.
    void SetHoldCallback(EngineHoldCallback callback, void* context);
    // Null by default: no call at key frames.
    void SetKeyFrameCallback(EngineKeyFrameCallback callback, void* context);
    // Registered at pin activation; null clears.
    void SetVideoStream(StreamState* state) { videoState_ = state; }
    void SetAudioStream(StreamState* state) { audioState_ = state; }
    StreamState* VideoStream() const { return videoState_; }
    StreamState* AudioStream() const { return audioState_; }

    // Replaces both queues. 1, or 0 when a queue cannot be created (then neither exists).
    int CreateQueues(std::uint32_t videoCapacity, std::uint32_t audioCapacity, std::uint32_t stallSwitch);
    // Starts the worker unless one exists. 1, or 0 when the thread cannot be created.
    int StartWorker(int priority);
    // Asks the worker to drain and end, and joins it: every sample SubmitSample took is written.
    int StopWorker();
    // Joins a worker that ends by itself once both streams are done.
    int WaitForWorker();
    // Releases producers blocked in a full queue.
    void WakeQueues();

    // Copies one sample into its stream's queue, blocking while the queue is full or the intake gate is
    // closed. E_FAIL without a worker, for an ended stream or a kind outside the video and audio groups;
    // VFW_E_WRONG_STATE once the engine is stopping (a sample it took is written by the drain);
    // E_OUTOFMEMORY when the queue refused it kPushAttempts times in a row (1 ms apart).
    static constexpr std::uint32_t kPushAttempts = 1000;
    HRESULT SubmitSample(const SubmittedSample& sample);

    void NoteFirstVideoStart(StreamKind kind, std::int64_t startTime);
    // The ended flags; each wakes a worker waiting on that stream's queue.
    void SetVideoEnded();
    void SetAudioEnded();
    void SetContinueState(std::uint32_t continuing, std::int64_t continueEndTime);
    void SetFlushedCounts(std::uint32_t video, std::uint32_t audio);
    void SetIntakeGate(std::uint32_t gate) { intakeGate_.store(gate); }
    std::uint32_t IntakeGate() const { return intakeGate_.load(); }

    // Hands the samples recorded since the last flush of both tracks to the index callback, a record for
    // each track (one of no samples for a track that took none, or that the recording lacks). E_POINTER
    // without a callback or a track, or while a track has no sample; S_FALSE when neither track took a
    // sample since the last flush.
    HRESULT FlushIndex();

    std::int64_t EndTime() const { return endTime_.load(); }
    std::uint32_t FlushedCount(int track) const { return flushedCount_[track != 0 ? 1 : 0]; }
    // Samples of this run whose write failed, so that the file lacks them: video (0) or audio (1).
    std::uint32_t DroppedSamples(int track) const { return droppedSamples_[track != 0 ? 1 : 0].load(); }
    // Exit code of the last worker that was joined: 1 normally, E_FAIL when it had to give up.
    DWORD LastWorkerExitCode() const { return lastExitCode_; }

  private:
    class Worker;

    static DWORD WINAPI WorkerEntry(LPVOID self);
    // Ends the worker's wait on `queue` (null: nothing) once a flag it tests has changed.
    static void WakeWorker(DataQueue* queue);
    // Waits for the worker, closes its handle and keeps its exit code.
    void JoinWorker();
    // Writes silent audio frames so that the audio track starts with the video. 1 when done, else 0.
    int FillAudioGap(StreamState* state, std::int64_t videoStart, std::int64_t audioStart);
    int Write(const std::uint8_t* data, std::uint32_t length, std::int64_t* position, int target) const;

    std::atomic<HANDLE> worker_{nullptr};
    CriticalSection workerLock_;  // serialises joining between StopWorker and WaitForWorker
    std::atomic<std::uint32_t> stopRequested_{0};
    std::atomic<std::uint32_t> submitting_{0};  // producers inside SubmitSample
    std::unique_ptr<DataQueue> videoQueue_;
    std::unique_ptr<DataQueue> audioQueue_;
    EngineWriteCallback writeCallback_ = nullptr;
    void* writeContext_ = nullptr;
    StreamState* videoState_ = nullptr;
    StreamState* audioState_ = nullptr;
    std::atomic<std::uint32_t> videoEnded_{0};
    std::atomic<std::uint32_t> audioEnded_{0};
    std::uint32_t stallSwitchEnabled_ = 1;
    std::atomic<std::int64_t> endTime_{0};
    std::atomic<std::int64_t> videoFirstStart_{-1};
    std::atomic<std::uint32_t> videoFirstStartKnown_{0};
    std::uint32_t audioAligned_ = 0;
    std::uint32_t continuing_ = 0;
    std::int64_t continueEndTime_ = 0;
    EngineSideFileCallback indexCallback_ = nullptr;
    void* indexContext_ = nullptr;
    EngineHoldCallback holdCallback_ = nullptr;
    void* holdContext_ = nullptr;
    EngineKeyFrameCallback keyFrameCallback_ = nullptr;
    void* keyFrameContext_ = nullptr;
    std::uint32_t flushedCount_[2] = {0, 0};
    std::atomic<std::uint32_t> droppedSamples_[2] = {0, 0};
    std::atomic<std::uint32_t> intakeGate_{kGateOpen};
    DWORD lastExitCode_ = 0;
};
