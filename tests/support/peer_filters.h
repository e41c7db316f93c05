// Peer filters for connecting the multiplexer's pins in tests: an upstream source whose output pin offers
// one media type, and the means to let peers go in order. The downstream peer is MemoryFileSink
// (support/memory_file_sink.h).
#pragma once

#include <vector>

#include "platform/base/streams.h"
#include "platform/com_ptr.h"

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
