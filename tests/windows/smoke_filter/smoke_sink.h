// The smoke module's sink: one input pin that accepts the source's samples, checks each one and
// counts what arrived, for the driving program to read through ISmokeSink.
#pragma once

#include <atomic>

#include "platform/base/streams.h"
#include "smoke_ids.h"

class CSmokeSinkPin : public CBaseInputPin {
  public:
    CSmokeSinkPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Starts a new count each time the filter leaves the stopped state.
    HRESULT Active() override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;

    void GetReceived(LONG* samples, LONG* endOfStreams, LONG* faults) const;

  private:
    bool Intact(IMediaSample* pSample, LONG n) const;

    // Written by the streaming thread, read by the driving program's thread.
    std::atomic<LONG> m_samples{0};
    std::atomic<LONG> m_endOfStreams{0};
    std::atomic<LONG> m_faults{0};
};

class CSmokeSink : public CBaseFilter, public ISmokeSink {
  public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE GetReceived(LONG* samples, LONG* endOfStreams, LONG* faults) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  private:
    CSmokeSink(LPUNKNOWN pUnk, HRESULT* phr);

    CCritSec m_lock;
    CSmokeSinkPin m_pin;
};
