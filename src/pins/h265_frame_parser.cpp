/*
 * Turns incoming buffers of video data into one output sample per unit that the cutter finds.
 * ParseSample notes the times of each input, feeds its bytes to the cutter and scans; when a unit
 * is complete, ReturnUnit copies it into the single output sample, which is reused for the next
 * one. Two further samples, previous_ and latest_, serve only as records of times and flags, so a
 * unit can go out with the properties of earlier input. The caller ends the stream by passing a
 * null input, which drains what the cutter still holds.
 */
#include "pins/h265_frame_parser.h"

#include <algorithm>
#include <cstring>
#include <new>

STDMETHODIMP CParserMediaSample::QueryInterface(REFIID, void** ppvObject) {
    if (ppvObject != nullptr) {
        *ppvObject = nullptr;
    }
    return E_NOTIMPL;
}

// Fails until a buffer has been allocated. The pointer is good only until EnsureCapacity replaces
// the buffer.
STDMETHODIMP CParserMediaSample::GetPointer(BYTE** ppBuffer) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    if (!data_) {
        return E_FAIL;
    }
    *ppBuffer = data_.get();
    return S_OK;
}

STDMETHODIMP CParserMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    if (start_ == kNotSet) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *pTimeStart = start_;
    // A missing stop time is still a success code with a one-tick interval, so callers that only
    // test for failure get usable values.
    if (stop_ == kNotSet) {
        *pTimeEnd = start_ + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = stop_;
    return S_OK;
}

STDMETHODIMP CParserMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    start_ = *pTimeStart;
    stop_ = *pTimeEnd;
    return S_OK;
}

STDMETHODIMP CParserMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    syncPoint_ = bIsSyncPoint != 0 ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CParserMediaSample::SetPreroll(BOOL bIsPreroll) {
    preroll_ = bIsPreroll != 0 ? 1 : 0;
    return S_OK;
}

// The bound keeps actualLength_ within the buffer, which EnsureCapacity relies on when it copies
// that many bytes.
STDMETHODIMP CParserMediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || static_cast<std::uint32_t>(length) > bufferSize_) {
        return E_INVALIDARG;
    }
    actualLength_ = static_cast<std::uint32_t>(length);
    return S_OK;
}

STDMETHODIMP CParserMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (ppMediaType != nullptr) {
        *ppMediaType = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CParserMediaSample::SetMediaType(AM_MEDIA_TYPE*) {
    return E_NOTIMPL;
}

STDMETHODIMP CParserMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
    discontinuity_ = bDiscontinuity != 0 ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CParserMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    if (mediaStart_ == kNotSet) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *pTimeStart = mediaStart_;
    *pTimeEnd = mediaStop_;
    return S_OK;
}

STDMETHODIMP CParserMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    mediaStart_ = *pTimeStart;
    mediaStop_ = *pTimeEnd;
    return S_OK;
}

// Copies times and flags only; buffers and lengths stay with their own sample.
void CFrameParser::CopySampleProperties(CParserMediaSample& target, const CParserMediaSample& source) {
    target.start_ = source.start_;
    target.stop_ = source.stop_;
    target.mediaStart_ = source.mediaStart_;
    target.mediaStop_ = source.mediaStop_;
    target.syncPoint_ = source.syncPoint_;
    target.preroll_ = source.preroll_;
    target.discontinuity_ = source.discontinuity_;
}

namespace {

// The input's times; -1 for what it does not set. A sample without a stop time reports start + 1 as
// its stop, which is not taken, so that the output reports the missing stop time in turn.
void ReadTimes(IMediaSample* input, REFERENCE_TIME& start, REFERENCE_TIME& stop) {
    start = CParserMediaSample::kNotSet;
    stop = CParserMediaSample::kNotSet;
    const HRESULT hr = input->GetTime(&start, &stop);
    if (FAILED(hr)) {
        start = stop = CParserMediaSample::kNotSet;
    } else if (hr == VFW_S_NO_STOP_TIME) {
        stop = CParserMediaSample::kNotSet;
    }
}

}  // namespace

void CFrameParser::CaptureSampleProperties(CParserMediaSample& target, IMediaSample* input) {
    ReadTimes(input, target.start_, target.stop_);
    // Only S_FALSE clears a flag, so an error code from the input counts as set.
    target.syncPoint_ = input->IsSyncPoint() == S_FALSE ? 0 : 1;
    target.preroll_ = input->IsPreroll() == S_FALSE ? 0 : 1;
    target.discontinuity_ = input->IsDiscontinuity() == S_FALSE ? 0 : 1;
}

// Makes room for n bytes after those in use and returns n, or the smaller room left when the
// buffer cannot grow. The new size is rounded up to a whole step: with a step of 1000, 300 bytes
// used and 900 wanted give 2000. The sum is 64-bit so that it cannot wrap before the limit is
// checked.
std::uint32_t CFrameParser::EnsureCapacity(CParserMediaSample& sample, std::uint32_t n) {
    const std::uint32_t room =
        sample.bufferSize_ > sample.actualLength_ ? sample.bufferSize_ - sample.actualLength_ : 0;
    if (n <= room) {
        return n;
    }
    const std::uint64_t step = HevcFrameCutter::kGrowStep;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(sample.actualLength_) + n + step - 1) / step * step;
    if (size > HevcFrameCutter::kMaxCapacity) {
        return room;
    }
    std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[size]());
    if (!grown) {
        return room;
    }
    if (sample.actualLength_ != 0) {
        std::memcpy(grown.get(), sample.data_.get(), sample.actualLength_);
    }
    sample.data_ = std::move(grown);
    sample.bufferSize_ = static_cast<std::uint32_t>(size);
    return n;
}

IMediaSample* CFrameParser::ReturnUnit() {
    // With the length at zero the whole buffer counts as room, and growing it copies no old bytes.
    output_.actualLength_ = 0;
    // The unit stays in the cutter unless the output sample can hold all of it.
    if (EnsureCapacity(output_, cutter_.UnitLength()) < cutter_.UnitLength()) {
        return nullptr;
    }
    const HevcFrameCutter::Unit unit = cutter_.TakeUnit();
    if (unit.length != 0) {
        std::memcpy(output_.data_.get(), unit.data, unit.length);
    }
    output_.actualLength_ = unit.length;
    // The unit is the data of the inputs before the latest: it carries their times, field pictures as
    // frames (each field its own unit at its own time; the latest time is the next field's).
    CopySampleProperties(output_, previous_);
    // Makes both records equal, so ParseSample sees no new time stamp until an input with another
    // start time arrives.
    CopySampleProperties(previous_, latest_);
    return &output_;
}

// S_OK with a null output means that no unit is complete yet and more input is needed. A returned
// sample is the parser's own and is overwritten by the next unit.
HRESULT CFrameParser::ParseSample(IMediaSample* input, IMediaSample** output) {
    if (output == nullptr) {
        return E_POINTER;
    }
    *output = nullptr;
    if (!cutter_.Allocate()) {
        return E_OUTOFMEMORY;
    }
    // If nothing is left after the drain, the result is a sample of length 0, not null.
    if (input == nullptr) {
        cutter_.Drain();
        *output = ReturnUnit();
        return *output != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    REFERENCE_TIME start = CParserMediaSample::kNotSet;
    REFERENCE_TIME stop = CParserMediaSample::kNotSet;
    ReadTimes(input, start, stop);
    // Input without a start time, or repeating the latest one, only adds bytes; its flags are not
    // taken. After an input at 0, one at 400 moves 0 to previous_ and puts 400 in latest_, and a
    // unit completed now goes out at 0.
    if (start != CParserMediaSample::kNotSet && start != latest_.start_) {
        CopySampleProperties(previous_, latest_);
        CaptureSampleProperties(latest_, input);
    }
    BYTE* data = nullptr;
    if (SUCCEEDED(input->GetPointer(&data)) && data != nullptr) {
        const LONG length = input->GetActualDataLength();
        if (length > 0) {
            const HRESULT fed = cutter_.Feed(data, static_cast<std::uint32_t>(length));
            if (FAILED(fed)) {
                return fed;
            }
        }
    }
    // Stays true over later calls until a unit is returned, not just for the input that brought
    // the new time.
    const bool newTimeStamp =
        previous_.start_ != CParserMediaSample::kNotSet && previous_.start_ != latest_.start_;
    if (cutter_.Scan(newTimeStamp)) {
        *output = ReturnUnit();
        if (*output == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}
