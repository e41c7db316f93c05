/*
 * Feeds one stream's frames into a filter graph from a thread that lives from Active to Inactive.
 * Each run starts from the beginning: the thread reads the frames again, by scan or by replay, and
 * both hand them to Take, which paces, copies and delivers them. A stop reaches the thread through
 * stopping_ and through the decommitted allocator. The atomics carry the outcome to other threads,
 * and the end event is set after they have their final values.
 */
#include "host/es_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/read_ahead.h"
#include "host/replay_source.h"

namespace {

// Enough buffers that the reading side never waits on a slow multiplexer queue for long, few enough
// that a 1080p stream keeps its memory small; fewer (down to two) where large frames would take more
// than the input's budget.
constexpr LONG kBuffers = 8;
constexpr LONG kFewestBuffers = 2;

// {5F1D3C4B-8E2A-4B7C-9D61-2C8A7E4F0B13}: the host's source class (never registered).
constexpr GUID kClsidEsSource = {
    0x5f1d3c4b, 0x8e2a, 0x4b7c, {0x9d, 0x61, 0x2c, 0x8a, 0x7e, 0x4f, 0x0b, 0x13}};

}  // namespace

CEsSourcePin::CEsSourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, const EsStream& stream,
                           std::uint32_t largestFrame, RandomAccessInput& input, FrameReplay* replay,
                           const CMediaType& type, bool paced)
    : CBaseOutputPin("qvm4mux source pin", filter, lock, phr, OLESTR("Output")),
      stream_(stream),
      input_(input),
      replay_(replay),
      offered_(type),
      paced_(paced),
      largestFrame_(largestFrame) {}

// Only the three GUIDs are compared, not the format block, so a type that differs in picture size
// alone is accepted.
HRESULT CEsSourcePin::CheckMediaType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    return *pmt->Type() == *offered_.Type() && *pmt->Subtype() == *offered_.Subtype() &&
                   *pmt->FormatType() == *offered_.FormatType()
               ? S_OK
               : S_FALSE;
}

HRESULT CEsSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0 || pMediaType == nullptr) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = offered_;
    return pMediaType->IsValid() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CEsSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
    // At least 1, so that a stream without a largest frame does not cause a division by zero
    // below.
    const LONG needed = static_cast<LONG>(std::max<std::uint32_t>(largestFrame_, 1));
    // With 1 MiB frames 64 buffers would fit the 64 MiB budget and 8 are asked for; with 20 MiB
    // frames it is 3, and with 32 MiB frames 2.
    const auto fitting = static_cast<LONG>(std::clamp<std::uint64_t>(
        kInputBudget / static_cast<std::uint64_t>(needed), kFewestBuffers, kBuffers));
    // Values already in the request are only raised, so a larger demand from the other side is
    // kept.
    pRequest->cBuffers = std::max(pRequest->cBuffers, fitting);
    pRequest->cbBuffer = std::max(pRequest->cbBuffer, needed);
    pRequest->cbAlign = std::max<LONG>(pRequest->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant something else than was asked. Fewer buffers will do, but each must
    // hold the largest frame.
    return actual.cbBuffer >= needed && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT CEsSourcePin::Active() {
    const HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    {
        // The state of the last run is reset before the thread starts, since the thread reads and
        // changes it from its first frame on.
        std::lock_guard<std::mutex> hold(wakeMutex_);
        stopping_ = false;
    }
    delivered_ = 0;
    failure_ = S_OK;
    finished_ = false;
    pusher_ = std::thread([this] { Push(); });
    return S_OK;
}

HRESULT CEsSourcePin::Inactive() {
    {
        std::lock_guard<std::mutex> hold(wakeMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The decommit must come before the join: the thread may be blocked waiting for a free buffer,
    // and joining first would then never return.
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (pusher_.joinable()) pusher_.join();
    return hr;
}

bool CEsSourcePin::WaitUntil(std::int64_t decodeTime) {
    // Times are in 100 ns units, so 400000 becomes 40000 microseconds. Each due time counts from
    // the start of the run, so one late frame does not delay those after it.
    const auto due = origin_ + std::chrono::microseconds(decodeTime / 10);
    std::unique_lock<std::mutex> hold(wakeMutex_);
    wake_.wait_until(hold, due, [this] { return stopping_; });
    return !stopping_;
}

void CEsSourcePin::Push() {
    Scan();
    if (endEvent_ != nullptr) SetEvent(endEvent_);
}

void CEsSourcePin::Scan() {
    origin_ = std::chrono::steady_clock::now();
    decodeTime_ = 0;
    ended_ = false;
    bool whole = false;
    if (replay_ != nullptr) {
        whole = replay_->Replay(*this);
    } else {
        // Locals are destroyed in reverse order: the window goes first, then the reader, and the
        // source that it reads from last.
        ReplaySource source(input_, stream_.size);
        const std::unique_ptr<ReadAhead> ahead = ReadAhead::Start(source);
        if (!ahead) {
            failure_ = E_OUTOFMEMORY;
            return;
        }
        ByteWindow window(*ahead);
        whole = ReplayEsFrames(window, stream_, *this);
    }
    // Take has already recorded why it stopped, so no end of stream is sent and the failure is not
    // overwritten by the read fault below.
    if (ended_) return;
    if (!whole) {
        // The input ended early or could not be read: it is not what the first scan read.
        failure_ = STG_E_READFAULT;
        return;
    }
    DeliverEndOfStream();
    finished_ = true;
}

bool CEsSourcePin::Take(const EsFrame& frame, const std::uint8_t* bytes) {
    // Set in advance and cleared only after a delivery, so every early return below marks the run
    // as ended.
    ended_ = true;
    if (paced_ && !WaitUntil(decodeTime_)) return false;
    // Advanced after the wait, so the first frame is due at once and the second after the first
    // one's duration. A negative duration counts as zero and cannot move the clock back.
    decodeTime_ += std::max<std::int64_t>(frame.duration, 0);
    {
        // Without pacing there is no wait that would notice a stop, so the flag is tested here for
        // each frame.
        std::lock_guard<std::mutex> hold(wakeMutex_);
        if (stopping_) return false;
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        // A decommitted allocator means the graph is stopping; anything else is a fault.
        if (hr != VFW_E_NOT_COMMITTED) failure_ = hr;
        return false;
    }
    BYTE* data = nullptr;
    hr = sample->GetPointer(&data);
    if (SUCCEEDED(hr) && sample->GetSize() >= static_cast<LONG>(frame.size)) {
        if (bytes != nullptr) {
            std::memcpy(data, bytes, frame.size);
        } else if (!input_.ReadAt(frame.offset, data, frame.size)) {
            sample->Release();
            failure_ = STG_E_READFAULT;
            return false;
        }
        REFERENCE_TIME start = frame.pts;
        REFERENCE_TIME stop = frame.pts + frame.duration;
        sample->SetActualDataLength(static_cast<LONG>(frame.size));
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(frame.sync ? TRUE : FALSE);
        // delivered_ starts at zero in each run, so the first sample of every run is marked as a
        // discontinuity.
        sample->SetDiscontinuity(delivered_ == 0 ? TRUE : FALSE);
        hr = Deliver(sample);
    } else if (SUCCEEDED(hr)) {
        hr = VFW_E_BUFFER_OVERFLOW;
    }
    // Gives up this thread's reference on success and failure alike; otherwise the buffer would
    // not return to the allocator.
    sample->Release();
    if (hr != S_OK) {
        // S_FALSE: the receiver wants no more samples, which is how a stopping graph answers.
        if (FAILED(hr)) failure_ = hr;
        return false;
    }
    ++delivered_;
    ended_ = false;
    return true;
}

CEsSource::CEsSource(const EsStream& stream, std::uint32_t largestFrame, RandomAccessInput& input,
                     FrameReplay* replay, const CMediaType& type, bool paced, HRESULT* phr)
    : CBaseFilter("qvm4mux source", nullptr, &lock_, kClsidEsSource),
      pin_(this, &lock_, phr, stream, largestFrame, input, replay, type, paced) {}

CEsSource* CEsSource::Create(const EsStream& stream, std::uint32_t largestFrame, RandomAccessInput& input,
                             FrameReplay* replay, const CMediaType& type, bool paced) {
    HRESULT hr = S_OK;
    auto* filter = new (std::nothrow) CEsSource(stream, largestFrame, input, replay, type, paced, &hr);
    if (filter == nullptr) return nullptr;
    if (FAILED(hr)) {
        delete filter;
        return nullptr;
    }
    // The object starts with a count of zero, so this makes the caller's reference. Until then a
    // failed construction can be deleted directly.
    filter->NonDelegatingAddRef();
    return filter;
}
