/*
 * Holds the state of one media sample: a buffer pointer with its lengths, optional times, flags
 * and an optional media type. Validity flags tell whether the stored times count, so the getters
 * test them before reading. When the last reference goes, Release clears the per-use state and
 * passes the sample back to its allocator instead of deleting it. The sample owns its media type
 * copy but does not free the buffer.
 */
#include "platform/base/media_sample.h"

#include "platform/base/allocator.h"
#include "platform/base/media_type.h"
#include "platform/base/unknown.h"

// The name and phr are ignored. The count starts at 0, so whoever hands the sample out has to take
// the first reference.
CMediaSample::CMediaSample(const char* /*pName*/, CBaseAllocator* pAllocator, HRESULT* /*phr*/, BYTE* pBuffer,
                           LONG length)
    : m_pAllocator(pAllocator), m_pBuffer(pBuffer), m_cbBuffer(length), m_lActual(length) {}

CMediaSample::~CMediaSample() {
    DeleteMediaType(m_pMediaType);
}

HRESULT STDMETHODCALLTYPE CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        return GetInterface(static_cast<IMediaSample*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CMediaSample::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG STDMETHODCALLTYPE CMediaSample::Release() {
    const LONG remaining = --m_cRef;
    if (remaining == 0) {
        // Clearing has to happen before the hand-back, because afterwards another thread may
        // already be filling the sample.
        ResetProperties();
        // May destroy the allocator and this sample with it; nothing of the object is used after.
        m_pAllocator->ReleaseBuffer(this);
    }
    // Returns the local copy, as the members may be gone by now.
    return static_cast<ULONG>(remaining);
}

// Buffer pointer and size stay, since they belong to the sample for longer than one use. The old
// time values also stay in place but cannot be read while their flags are false.
void CMediaSample::ResetProperties() {
    m_lActual = m_cbBuffer;
    m_bStartValid = m_bStopValid = m_bMediaTimeValid = false;
    m_bSyncPoint = m_bPreroll = m_bDiscontinuity = false;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

HRESULT CMediaSample::SetPointer(BYTE* pBuffer, LONG cBytes) {
    if (cBytes < 0) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    m_pBuffer = pBuffer;
    m_cbBuffer = cBytes;
    // The whole buffer counts as data until SetActualDataLength narrows it.
    m_lActual = cBytes;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetPointer(BYTE** ppBuffer) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = m_pBuffer;
    return S_OK;
}

LONG STDMETHODCALLTYPE CMediaSample::GetSize() {
    return m_cbBuffer;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    if (!m_bStartValid) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *pTimeStart = m_Start;
    if (!m_bStopValid) {
        *pTimeEnd = m_Start + 1;
        // This is a success code, so both outputs are usable: a start of 1000 without a stop
        // yields 1000 and 1001.
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_End;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    // Without a start, pTimeEnd is ignored, even when it is not null.
    if (pTimeStart == nullptr) {
        m_bStartValid = m_bStopValid = false;
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_bStartValid = true;
    // Reassigned on each call, so a stop time left from an earlier SetTime does not survive a call
    // that gives only a start.
    m_bStopValid = pTimeEnd != nullptr;
    if (pTimeEnd != nullptr) {
        m_End = *pTimeEnd;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsSyncPoint() {
    return m_bSyncPoint ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    // Any nonzero BOOL becomes true, not just TRUE.
    m_bSyncPoint = bIsSyncPoint != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsPreroll() {
    return m_bPreroll ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetPreroll(BOOL bIsPreroll) {
    m_bPreroll = bIsPreroll != FALSE;
    return S_OK;
}

LONG STDMETHODCALLTYPE CMediaSample::GetActualDataLength() {
    return m_lActual;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetActualDataLength(LONG length) {
    // Both ends are allowed: with a 4096-byte buffer, 0 and 4096 pass while -1 and 4097 are
    // refused and leave the old length in place.
    if (length < 0 || length > m_cbBuffer) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    m_lActual = length;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (ppMediaType == nullptr) {
        return E_POINTER;
    }
    if (m_pMediaType == nullptr) {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    // A null here means that copying failed, which keeps it distinct from the S_FALSE case of
    // having no type.
    return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    AM_MEDIA_TYPE* copy = nullptr;
    if (pMediaType != nullptr) {
        // The copy is made before the old type is deleted, so running out of memory leaves the
        // sample unchanged. A null argument skips the copy and simply removes the type.
        copy = CreateMediaType(pMediaType);
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    DeleteMediaType(m_pMediaType);
    m_pMediaType = copy;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsDiscontinuity() {
    return m_bDiscontinuity ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
    m_bDiscontinuity = bDiscontinuity != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    if (!m_bMediaTimeValid) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr) {
        m_bMediaTimeValid = false;
        return S_OK;
    }
    // Unlike SetTime, a start without an end is an error here, and any earlier pair stays valid.
    // GetMediaTime can therefore return both values under one flag.
    if (pTimeEnd == nullptr) {
        return E_POINTER;
    }
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_bMediaTimeValid = true;
    return S_OK;
}
