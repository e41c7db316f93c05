// IMemAllocator: a fixed set of samples that a committed allocator hands out and takes back.
// GetBuffer blocks until a sample comes back and fails once the allocator is decommitted.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/base/media_sample.h"
#include "platform/base/unknown.h"

class CBaseAllocator : public CUnknown, public IMemAllocator {
  public:
    CBaseAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING while samples are out.
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                            ALLOCATOR_PROPERTIES* pActual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    // VFW_E_SIZENOTSET before SetProperties; allocates the samples through Alloc.
    HRESULT STDMETHODCALLTYPE Commit() override;
    // Wakes blocked GetBuffer calls; the memory goes once every sample is back.
    HRESULT STDMETHODCALLTYPE Decommit() override;
    // The times are hints only. AM_GBF_NOWAIT turns the wait into VFW_E_TIMEOUT.
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                        REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) override;

  protected:
    // Creates the samples for the current properties; called with the lock held.
    virtual HRESULT Alloc() = 0;
    // Destroys every sample and its memory; called with the lock held and no sample out.
    virtual void Free() = 0;

    std::mutex m_mutex;
    std::condition_variable m_sampleReturned;
    int m_waiters = 0;  // GetBuffer calls waiting for a sample; a returned sample wakes one only then
    // Samples currently available, and every sample this allocator made.
    std::vector<CMediaSample*> m_lFree;
    std::vector<CMediaSample*> m_lAllocated;
    LONG m_lCount = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;
    // The properties changed since the samples were made.
    bool m_bChanged = false;
};

// Keeps its samples in one block of ordinary memory.
class CMemAllocator : public CBaseAllocator {
  public:
    CMemAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CMemAllocator() override;

    // Also refuses a zero count or size, a non-power-of-two alignment and blocks beyond 2 GiB.
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                            ALLOCATOR_PROPERTIES* pActual) override;

    // The create function of CLSID_MemoryAllocator.
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);

  protected:
    HRESULT Alloc() override;
    void Free() override;

  private:
    BYTE* m_pBuffer = nullptr;
};
