// Peer filters for connecting the multiplexer's pins in tests: an upstream source whose output pin offers
// one media type, and a downstream sink whose input pin takes MEDIATYPE_Stream and may offer IStream.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/base/streams.h"
#include "platform/com_ptr.h"

class PeerSource;

class PeerSourcePin : public CBaseOutputPin {
  public:
    PeerSourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin("peer source pin", filter, lock, phr, OLESTR("Out")) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return pmt != nullptr && IsEqualGUID(pmt->majortype, type.majortype) ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (iPosition < 0) return E_INVALIDARG;
        if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
        *pmt = type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override {
        pRequest->cBuffers = 1;
        pRequest->cbBuffer = 1024;
        pRequest->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        return pAlloc->SetProperties(pRequest, &actual);
    }
    CMediaType type;
};

class PeerSource : public CBaseFilter {
  public:
    explicit PeerSource(const AM_MEDIA_TYPE& type)
        : CBaseFilter("peer source", nullptr, &lock, CLSID_NULL), pin(this, &lock, &hr) {
        pin.type = type;
        NonDelegatingAddRef();
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    CCritSec lock;
    HRESULT hr = S_OK;
    PeerSourcePin pin;
};

// An IStream whose identity is its pin's, keeping what is written at the positions it was sought to.
class PeerStream final : public IStream {
  public:
    explicit PeerStream(IUnknown* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return owner_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override {
        const auto* bytes = static_cast<const BYTE*>(pv);
        if (file.size() < position_ + cb) file.resize(position_ + cb);
        std::copy(bytes, bytes + cb, file.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ += cb;
        if (written != nullptr) *written = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
        if (origin != STREAM_SEEK_SET || move.QuadPart < 0) return E_INVALIDARG;
        position_ = static_cast<std::size_t>(move.QuadPart);
        if (now != nullptr) now->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        file.resize(static_cast<std::size_t>(size.QuadPart));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    std::vector<BYTE> file;

  private:
    IUnknown* owner_;
    std::size_t position_ = 0;
};

class PeerSinkPin : public CBaseInputPin {
  public:
    PeerSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin("peer sink pin", filter, lock, phr, OLESTR("In")), stream(static_cast<IPin*>(this)) {}
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (offerStream && IsEqualGUID(riid, IID_IStream)) return GetInterface(&stream, ppv);
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
    }
    // Media samples delivered to the pin: their time stamps.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        sample->GetTime(&start, &stop);
        received.push_back({start, stop});
        return S_OK;
    }

    bool offerStream = true;
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> received;
    PeerStream stream;
};

class PeerSink : public CBaseFilter {
  public:
    explicit PeerSink(bool offerStream)
        : CBaseFilter("peer sink", nullptr, &lock, CLSID_NULL), pin(this, &lock, &hr) {
        pin.offerStream = offerStream;
        NonDelegatingAddRef();
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    CCritSec lock;
    HRESULT hr = S_OK;
    PeerSinkPin pin;
};

// Breaks a connection on both sides, as a graph does before it lets its filters go.
inline void DisconnectBothSides(IPin* pin) {
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) != S_OK) return;
    peer->Disconnect();
    pin->Disconnect();
    peer->Release();
}

// The peers of a test, released after the filter under test has been disconnected from them.
class PeerSet {
  public:
    PeerSet() = default;
    PeerSet(const PeerSet&) = delete;
    PeerSet& operator=(const PeerSet&) = delete;
    ~PeerSet() {
        for (IBaseFilter* peer : peers_) peer->Release();
    }
    void Keep(IBaseFilter* peer) { peers_.push_back(peer); }

  private:
    std::vector<IBaseFilter*> peers_;
};

// A video or audio connection type with a format block.
inline CMediaType MakeType(const GUID& major, const GUID& subtype) {
    CMediaType mt;
    mt.SetType(&major);
    mt.SetSubtype(&subtype);
    if (IsEqualGUID(major, MEDIATYPE_Video)) {
        VIDEOINFOHEADER vih{};
        vih.dwBitRate = 1000000;
        vih.AvgTimePerFrame = 400000;
        vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih.bmiHeader.biWidth = 320;
        vih.bmiHeader.biHeight = 240;
        mt.SetFormatType(&FORMAT_VideoInfo);
        mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    } else if (IsEqualGUID(major, MEDIATYPE_Audio)) {
        WAVEFORMATEX wfx{};
        wfx.wFormatTag = 1;
        wfx.nChannels = 2;
        wfx.nSamplesPerSec = 48000;
        wfx.wBitsPerSample = 16;
        wfx.nBlockAlign = 4;
        wfx.nAvgBytesPerSec = 192000;
        mt.SetFormatType(&FORMAT_WaveFormatEx);
        mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
    }
    return mt;
}
