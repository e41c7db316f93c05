// A source filter for whole-graph tests: pushes the frames of an elementary stream, read by the host's
// readers, on its own thread as an encoder would (decoding order, presentation times, sync flags), then
// ends its stream.
#pragma once

#include <algorithm>
#include <thread>
#include <utility>

#include "es/es_stream.h"
#include "platform/base/streams.h"

// A stream as the readers split it, with the bytes its frames lie in.
struct LoadedStream : EsFrameList {
    std::vector<std::uint8_t> bytes;
};

class EsPushPin : public CBaseOutputPin {
  public:
    EsPushPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LoadedStream stream, CMediaType type)
        : CBaseOutputPin("es push pin", filter, lock, phr, OLESTR("Out")),
          stream_(std::move(stream)),
          type_(std::move(type)) {}
    ~EsPushPin() override { Join(); }

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return pmt != nullptr && IsEqualGUID(pmt->majortype, type_.majortype) &&
                       IsEqualGUID(pmt->subtype, type_.subtype)
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* pmt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *pmt = type_;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        std::uint32_t largest = 1;
        for (const EsFrame& f : stream_.frames) largest = std::max(largest, f.size);
        request->cBuffers = 4;
        request->cbBuffer = static_cast<LONG>(largest);
        request->cbAlign = 1;
        request->cbPrefix = 0;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    // The stream starts when the filter leaves Stopped, with the allocator committed.
    HRESULT Active() override {
        const HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr)) return hr;
        Join();
        thread_ = std::thread([this] { Push(); });
        return hr;
    }
    // Decommitting the allocator (in the base) makes a waiting GetDeliveryBuffer fail, so the thread ends.
    HRESULT Inactive() override {
        const HRESULT hr = CBaseOutputPin::Inactive();
        Join();
        return hr;
    }

  private:
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    void Push() {
        for (const EsFrame& f : stream_.frames) {
            IMediaSample* sample = nullptr;
            if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            std::copy_n(stream_.bytes.data() + f.offset, f.size, data);
            sample->SetActualDataLength(static_cast<LONG>(f.size));
            REFERENCE_TIME start = f.pts;
            REFERENCE_TIME stop = f.pts + f.duration;
            sample->SetTime(&start, &stop);
            sample->SetSyncPoint(f.sync ? TRUE : FALSE);
            const HRESULT hr = Deliver(sample);
            sample->Release();
            if (hr != S_OK) return;
        }
        DeliverEndOfStream();
    }

    LoadedStream stream_;
    CMediaType type_;
    std::thread thread_;
};

class EsPushSource : public CBaseFilter {
  public:
    EsPushSource(LoadedStream stream, CMediaType type)
        : CBaseFilter("es push source", nullptr, &lock_, CLSID_NULL),
          pin_(this, &lock_, &hr_, std::move(stream), std::move(type)) {
        NonDelegatingAddRef();
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    IPin* Output() { return &pin_; }

  private:
    CCritSec lock_;
    HRESULT hr_ = S_OK;
    EsPushPin pin_;
};
