// The receiving pin of a filter: IMemInputPin with the checks every sample passes first.
#pragma once

#include "platform/base/base_pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
  public:
    CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                  LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin. GetAllocator offers a CMemAllocator of this pin; NotifyAllocator takes the one
    // the upstream pin settled on.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // The checks only: S_FALSE while flushing, VFW_E_WRONG_STATE when stopped or unconnected,
    // VFW_E_RUNTIME_ERROR after a run-time error, VFW_E_INVALIDMEDIATYPE for a refused type change
    // (after EndOfStream and EC_ERRORABORT). Derived pins call it first and then take the sample.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    // Receive for each sample in turn until one answers other than S_OK.
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                              LONG* nSamplesProcessed) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    // Decommits the allocator so that an upstream thread blocked in GetBuffer returns.
    HRESULT Inactive() override;
    HRESULT BreakConnect() override;

    BOOL IsFlushing() const { return m_bFlushing; }
    BOOL IsReadOnly() const { return m_bReadOnly; }

  protected:
    // The state part of the receive checks.
    virtual HRESULT CheckStreaming();

    IMemAllocator* m_pAllocator = nullptr;
    BOOL m_bReadOnly = FALSE;
};
