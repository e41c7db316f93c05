// The smoke module's source: one output pin that pushes a fixed run of numbered samples on its own
// thread each time the filter leaves the stopped state, then the end of the stream.
#pragma once

#include <atomic>
#include <thread>

#include "platform/base/streams.h"

class CSmokeSourcePin : public CBaseOutputPin {
  public:
    CSmokeSourcePin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    // Commits the allocator, then starts the pushing thread.
    HRESULT Active() override;
    // Decommits the allocator, which releases a thread waiting for a buffer, then joins it.
    HRESULT Inactive() override;

  private:
    void Push();

    std::thread m_pusher;
    std::atomic<bool> m_stopping{false};
};

class CSmokeSource : public CBaseFilter {
  public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  private:
    CSmokeSource(LPUNKNOWN pUnk, HRESULT* phr);

    CCritSec m_lock;
    CSmokeSourcePin m_pin;
};
