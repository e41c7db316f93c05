/*
 * Collects what a writer sends downstream into one memory file, by two routes. On the sample route
 * GetBuffer hands out a TestSample, the caller fills and time-stamps it, and Receive copies it to
 * the byte range its stamps name; on the stream route Write stores at the position set by Seek.
 * Both end in Store. mutex_ guards the file, the counters and the test switches, so a test can
 * read or change them while another thread delivers. Samples call back into the downstream on
 * their last Release, so it must outlive them.
 */
#include "unit/engine/test_downstream.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A media sample with its own 65,536-byte buffer; releasing the last reference tells the downstream.
class TestSample final : public IMediaSample {
  public:
    explicit TestSample(TestDownstream* owner) : owner_(owner), buffer_(TestDownstream::kBufferSize) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            // Takes the owner's mutex_, which is not recursive, so the last reference must not be
            // dropped by code that holds it.
            owner_->SampleReleased();
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override {
        *ppBuffer = buffer_.data();
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetSize() override { return static_cast<LONG>(buffer_.size()); }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        if (!timeSet_) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = start_;
        *stop = stop_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        // Either pointer being null clears the stamp; GetTime then fails, and Receive turns the
        // sample away.
        timeSet_ = start != nullptr && stop != nullptr;
        if (timeSet_) {
            start_ = *start;
            stop_ = *stop;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return length_; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override {
        // Keeps length_ within 0 to 65,536, so the copy in Receive cannot run past buffer_.
        if (length < 0 || length > GetSize()) return VFW_E_BUFFER_OVERFLOW;
        length_ = length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
        *type = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

  private:
    TestDownstream* owner_;
    std::vector<BYTE> buffer_;
    ULONG refs_ = 1;
    LONG length_ = 0;
    bool timeSet_ = false;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME stop_ = 0;
};

}  // namespace

std::vector<std::uint8_t> TestDownstream::Bytes() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return bytes_;
}

std::vector<std::uint32_t> TestDownstream::WriteCounts() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return counts_;
}

std::vector<std::pair<std::int64_t, std::int64_t>> TestDownstream::Delivered() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return delivered_;
}

int TestDownstream::DirectWrites() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return directWrites_;
}

// Calls are numbered by arrival. With n = 3, calls 1 and 2 pass and 3 waits; a later n = 5 lets 3
// and 4 go, and 0 lets all go.
void TestDownstream::HoldReceivesFrom(int n) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        holdFrom_ = n;
    }
    released_.notify_all();
}

// n counts from the first Receive that got past the hold in this object's life, not from this
// call. With n = 3 and count = 2, the third and fourth fail and the fifth can be stored again.
void TestDownstream::FailReceiveFrom(int n, HRESULT hr, int count) {
    std::lock_guard<std::mutex> hold(mutex_);
    failFrom_ = n;
    failCount_ = count;
    failResult_ = hr;
}

void TestDownstream::LimitWrite(ULONG limit) {
    std::lock_guard<std::mutex> hold(mutex_);
    writeLimit_ = limit;
}

void TestDownstream::HideStream() {
    std::lock_guard<std::mutex> hold(mutex_);
    streamHidden_ = true;
}

int TestDownstream::OutstandingSamples() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return outstanding_;
}

void TestDownstream::SampleReleased() {
    std::lock_guard<std::mutex> hold(mutex_);
    --outstanding_;
}

HRESULT STDMETHODCALLTYPE TestDownstream::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Three bases derive from IUnknown, so the cast picks one of them, and IUnknown always gives
    // the same pointer. No AddRef follows, as the count is a constant.
    if (riid == IID_IUnknown || riid == IID_IMemInputPin) {
        *ppv = static_cast<IMemInputPin*>(this);
    } else if (riid == IID_IStream) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (streamHidden_) return E_NOINTERFACE;
        *ppv = static_cast<IStream*>(this);
    } else if (riid == IID_IMemAllocator) {
        *ppv = static_cast<IMemAllocator*>(this);
    } else {
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestDownstream::GetAllocator(IMemAllocator** ppAllocator) {
    *ppAllocator = this;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestDownstream::GetProperties(ALLOCATOR_PROPERTIES* props) {
    props->cBuffers = 16;
    props->cbBuffer = kBufferSize;
    props->cbAlign = 1;
    props->cbPrefix = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestDownstream::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                                    DWORD) {
    *ppBuffer = new TestSample(this);
    std::lock_guard<std::mutex> hold(mutex_);
    ++outstanding_;
    return S_OK;
}

// Callers hold mutex_ and pass a position of 0 or more. Both vectors grow together, and a gap is
// filled with zeros: storing 5 bytes at 20 in a 10-byte file leaves bytes 10 to 19 at 0 with a
// count of 0.
void TestDownstream::Store(std::int64_t position, const std::uint8_t* data, std::size_t n) {
    const auto end = static_cast<std::size_t>(position) + n;
    if (bytes_.size() < end) {
        bytes_.resize(end);
        counts_.resize(end);
    }
    std::memcpy(bytes_.data() + position, data, n);
    for (std::size_t i = static_cast<std::size_t>(position); i < end; ++i) ++counts_[i];
}

HRESULT STDMETHODCALLTYPE TestDownstream::Receive(IMediaSample* pSample) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetTime(&start, &stop)) || FAILED(pSample->GetPointer(&data))) return E_FAIL;
    const LONG length = pSample->GetActualDataLength();
    std::unique_lock<std::mutex> hold(mutex_);
    const int call = ++receiveCalls_;
    // The wait gives up mutex_, so Write, the getters and the switches still work while a sample
    // is held.
    released_.wait(hold, [this, call] { return holdFrom_ == 0 || call < holdFrom_; });
    ++receives_;
    if (failFrom_ != 0 && receives_ >= failFrom_ && (failCount_ == 0 || receives_ < failFrom_ + failCount_))
        return failResult_;
    // The writer's convention: the time stamps are the byte range the sample fills.
    if (start < 0 || stop - start != length) return E_INVALIDARG;
    // Stamps 100 and 400 with a length of 300 fill bytes 100 to 399. A sample failed above is
    // neither stored nor logged in delivered_.
    Store(start, data, static_cast<std::size_t>(length));
    delivered_.emplace_back(start, stop);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestDownstream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    std::lock_guard<std::mutex> hold(mutex_);
    // A limited write still returns S_OK: with a limit of 100, a cb of 250 stores 100 and moves
    // position_ by 100, so the caller must read pcbWritten to learn of it.
    const ULONG n = writeLimit_ != 0 ? std::min(cb, writeLimit_) : cb;
    Store(position_, static_cast<const std::uint8_t*>(pv), n);
    position_ += n;
    ++directWrites_;
    if (pcbWritten != nullptr) *pcbWritten = n;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestDownstream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                               ULARGE_INTEGER* plibNewPosition) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Only absolute positions are taken. One beyond the end is allowed; the next Write fills the
    // gap.
    if (dwOrigin != STREAM_SEEK_SET || dlibMove.QuadPart < 0) return E_INVALIDARG;
    position_ = dlibMove.QuadPart;
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = static_cast<ULONGLONG>(position_);
    return S_OK;
}
