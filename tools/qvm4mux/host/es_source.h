// CEsSource: a push source for one elementary stream. Its output pin offers the media type an encoder of
// the codec would, and delivers the stream's frames in decoding order from its own thread each time the
// filter leaves the stopped state: the thread scans the input again, as the first scan did (its reads run
// ahead on a thread of their own), and delivers each frame as the scan finds it, its bytes copied from the scan's window into the delivery buffer (or,
// for a frame larger than the window holds, read from the input straight into it), stamped start =
// presentation time, stop = start + duration, with the sync flag, then ends the stream. With pacing on it
// delivers each frame no earlier than its decoding time after the first, as a live encoder does. A stream
// taken from a container comes from a FrameReplay instead, which reads the container again each run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "es/es_stream.h"
#include "host/frame_replay.h"
#include "host/input_file.h"
#include "platform/base/streams.h"

// The memory the delivery buffers of one input may take, and so the most one frame may hold: the source
// keeps at least two buffers of its largest frame.
constexpr std::uint64_t kInputBudget = std::uint64_t{64} << 20;
constexpr std::uint32_t kLargestFrame = static_cast<std::uint32_t>(kInputBudget / 2);

class CEsSourcePin : public CBaseOutputPin, private EsFrameSink {
  public:
    // `largestFrame`: the first scan's largest frame, which every delivery buffer holds. `replay`, when
    // not null, gives the frames instead of a scan of `input`.
    CEsSourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, const EsStream& stream,
                 std::uint32_t largestFrame, RandomAccessInput& input, FrameReplay* replay,
                 const CMediaType& type, bool paced);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    // Commits the allocator, then starts the delivering thread.
    HRESULT Active() override;
    // Wakes a paced wait, decommits the allocator (which releases a wait for a buffer) and joins.
    HRESULT Inactive() override;

    // Frames delivered in the current run, and the first failure of a delivery (S_OK when none;
    // STG_E_READFAULT when a frame could not be read from the input).
    std::uint64_t Delivered() const { return delivered_.load(); }
    HRESULT Failure() const { return failure_.load(); }
    // The last frame went out and the end of the stream was delivered.
    bool Finished() const { return finished_.load(); }
    // Set (not owned) whenever the delivering thread ends, finished or failed or stopped, so that the
    // host waits for it instead of looking; before Active.
    void SetEndEvent(HANDLE ended) { endEvent_ = ended; }

  private:
    // The delivering thread: Scan, then the end event.
    void Push();
    void Scan();
    // Delivers one frame of the scan; false ends the scan (a stop, or a failure kept in failure_).
    bool Take(const EsFrame& frame, const std::uint8_t* bytes) override;
    bool WantsBytes() const override { return true; }
    // False when stopping ended the wait.
    bool WaitUntil(std::int64_t decodeTime);

    const EsStream& stream_;
    RandomAccessInput& input_;
    FrameReplay* replay_;
    CMediaType offered_;
    bool paced_;
    std::uint32_t largestFrame_;
    std::chrono::steady_clock::time_point origin_;  // of the current run
    std::int64_t decodeTime_ = 0;                   // of the next frame, from the first
    bool ended_ = false;                            // the current run's scan was ended by a stop or a failure
    std::thread pusher_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // under wakeMutex_
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<HRESULT> failure_{S_OK};
    std::atomic<bool> finished_{false};
    HANDLE endEvent_ = nullptr;
};

class CEsSource : public CBaseFilter {
  public:
    // Returns the filter with one reference held by the caller. `stream` (as its first scan filled it),
    // `input` and `replay` (null for an elementary stream) must outlive the filter.
    static CEsSource* Create(const EsStream& stream, std::uint32_t largestFrame, RandomAccessInput& input,
                             FrameReplay* replay, const CMediaType& type, bool paced);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    CEsSourcePin& Pin() { return pin_; }

  private:
    CEsSource(const EsStream& stream, std::uint32_t largestFrame, RandomAccessInput& input,
              FrameReplay* replay, const CMediaType& type, bool paced, HRESULT* phr);

    CCritSec lock_;
    CEsSourcePin pin_;
};
