/*
 * Lends out a fixed pool of media samples and takes them back, making callers wait while none is
 * free. SetProperties stores the sizes, Commit builds the pool through Alloc, GetBuffer and
 * ReleaseBuffer move samples out of and into m_lFree, and Decommit stops the supply. The pool is
 * complete when m_lFree is as long as m_lAllocated, and only a complete pool may be destroyed.
 * CMemAllocator supplies Alloc and Free with one heap block cut into equal slots. One mutex guards
 * the lists, the flags and the properties.
 */
#include "platform/base/allocator.h"

#include <algorithm>
#include <cstdint>
#include <new>

CBaseAllocator::CBaseAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr)
    : CUnknown(pName, pUnk, phr) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT STDMETHODCALLTYPE CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IMemAllocator) {
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                                        ALLOCATOR_PROPERTIES* pActual) {
    if (pRequest == nullptr || pActual == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bCommitted) {
        return VFW_E_ALREADY_COMMITTED;
    }
    // Different lengths mean that samples are still out after a decommit. New properties have to
    // wait for the last of them, so the sizes never change under a sample in use.
    if (m_lFree.size() != m_lAllocated.size()) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    m_lCount = pRequest->cBuffers;
    m_lSize = pRequest->cbBuffer;
    m_lAlignment = pRequest->cbAlign;
    m_lPrefix = pRequest->cbPrefix;
    m_bChanged = true;
    *pActual = *pRequest;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (pProps == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    pProps->cBuffers = m_lCount;
    pProps->cbBuffer = m_lSize;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Commit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bCommitted) {
        return S_OK;
    }
    if (m_lCount <= 0 || m_lSize <= 0) {
        return VFW_E_SIZENOTSET;
    }
    // Samples still out from before the decommit keep serving; nothing is reallocated under them.
    if (!m_bDecommitInProgress || m_bChanged) {
        // A failed Alloc returns before the flags change, so the allocator stays decommitted and
        // Commit can be tried again.
        const HRESULT hr = Alloc();
        if (FAILED(hr)) {
            return hr;
        }
    }
    m_bDecommitInProgress = false;
    m_bCommitted = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Decommit() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bCommitted) {
            return S_OK;
        }
        m_bCommitted = false;
        // With four samples made and four free, the pool goes at once. With three free, the flag
        // leaves the freeing to the ReleaseBuffer call that brings back the fourth.
        if (m_lFree.size() == m_lAllocated.size()) {
            Free();
        } else {
            m_bDecommitInProgress = true;
        }
    }
    m_sampleReturned.notify_all();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                                    REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = nullptr;
    CMediaSample* sample = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The state is tested again after each wake, because the wake may be spurious, another
        // caller may have taken the sample, or a decommit may have come in between.
        for (;;) {
            if (!m_bCommitted) {
                return VFW_E_NOT_COMMITTED;
            }
            if (!m_lFree.empty()) {
                break;
            }
            if ((dwFlags & AM_GBF_NOWAIT) != 0) {
                return VFW_E_TIMEOUT;
            }
            ++m_waiters;
            m_sampleReturned.wait(lock);
            --m_waiters;
        }
        sample = m_lFree.back();
        m_lFree.pop_back();
        sample->m_cRef = 1;
    }
    // Every sample that is out keeps the allocator alive; ReleaseBuffer gives the reference back.
    AddRef();
    *ppBuffer = sample;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (pBuffer == nullptr) {
        return E_POINTER;
    }
    bool waited = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The cast requires a sample that this allocator made. A foreign or twice returned one
        // would also upset the length comparison that decides when the pool is complete.
        m_lFree.push_back(static_cast<CMediaSample*>(pBuffer));
        if (m_bDecommitInProgress && m_lFree.size() == m_lAllocated.size()) {
            m_bDecommitInProgress = false;
            Free();
        }
        waited = m_waiters > 0;
    }
    if (waited) m_sampleReturned.notify_one();
    // This may drop the last reference and destroy the allocator, so it runs after the lock is
    // released and no member may be touched after it.
    Release();
    return S_OK;
}

CMemAllocator::CMemAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr) {}

// Free is pure virtual in the base class, so the pool has to be destroyed here, while this class's
// part of the object still exists.
CMemAllocator::~CMemAllocator() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Free();
}

CUnknown* CMemAllocator::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
    auto* allocator = new (std::nothrow) CMemAllocator("memory allocator", pUnk, phr);
    if (allocator == nullptr && phr != nullptr) {
        *phr = E_OUTOFMEMORY;
    }
    return allocator;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                                       ALLOCATOR_PROPERTIES* pActual) {
    if (pRequest == nullptr || pActual == nullptr) {
        return E_POINTER;
    }
    ALLOCATOR_PROPERTIES wanted = *pRequest;
    if (wanted.cbAlign == 0) {
        wanted.cbAlign = 1;
    }
    // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16 and
    // is refused.
    if (wanted.cbAlign < 0 || (wanted.cbAlign & (wanted.cbAlign - 1)) != 0) {
        return VFW_E_BADALIGN;
    }
    if (wanted.cBuffers <= 0 || wanted.cbBuffer <= 0 || wanted.cbPrefix < 0) {
        return E_INVALIDARG;
    }
    // Each sample's prefix and data, rounded up to the alignment, must fit one block below 2 GiB.
    const std::int64_t align = wanted.cbAlign;
    // For 1000 data bytes, a prefix of 4 and an alignment of 16 this gives 1019 / 16 * 16 = 1008.
    // Alloc repeats the rounding, so the two must change together.
    const std::int64_t perSample =
        (std::int64_t{wanted.cbBuffer} + wanted.cbPrefix + align - 1) / align * align;
    if (perSample * wanted.cBuffers + align > INT32_MAX) {
        return E_OUTOFMEMORY;
    }
    return CBaseAllocator::SetProperties(&wanted, pActual);
}

HRESULT CMemAllocator::Alloc() {
    Free();
    const std::size_t align = static_cast<std::size_t>(std::max<LONG>(m_lAlignment, 1));
    const std::size_t perSample =
        (static_cast<std::size_t>(m_lSize) + static_cast<std::size_t>(m_lPrefix) + align - 1) / align * align;
    const std::size_t count = static_cast<std::size_t>(m_lCount);
    m_pBuffer = new (std::nothrow) BYTE[perSample * count + align];
    if (m_pBuffer == nullptr) {
        return E_OUTOFMEMORY;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(m_pBuffer);
    // A base 4 bytes past a multiple of 16 is moved up by 12. The outer remainder turns a move of
    // 16 into 0 when the base is already aligned.
    BYTE* aligned = m_pBuffer + ((align - base % align) % align);
    try {
        // With the room reserved, the push_back calls below cannot throw, so no new sample is lost
        // before Free can find it in m_lAllocated.
        m_lAllocated.reserve(count);
        m_lFree.reserve(count);
    } catch (const std::bad_alloc&) {
        Free();
        return E_OUTOFMEMORY;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The alignment holds for the start of the slot, where the prefix lies; the data follow
        // m_lPrefix bytes later.
        BYTE* data = aligned + i * perSample + static_cast<std::size_t>(m_lPrefix);
        auto* sample = new (std::nothrow) CMediaSample("memory sample", this, nullptr, data, m_lSize);
        if (sample == nullptr) {
            Free();
            return E_OUTOFMEMORY;
        }
        m_lAllocated.push_back(sample);
        m_lFree.push_back(sample);
    }
    m_bChanged = false;
    return S_OK;
}

// Also cleans up after an Alloc that stopped halfway, and does nothing harmful on an empty pool.
// Both lists point to the same samples, so only m_lAllocated is used for deleting.
void CMemAllocator::Free() {
    for (CMediaSample* sample : m_lAllocated) {
        delete sample;
    }
    m_lAllocated.clear();
    m_lFree.clear();
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
}
