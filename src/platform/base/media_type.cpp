/*
 * Manages the memory and references owned by media type structures. The free functions copy,
 * create and release plain AM_MEDIA_TYPE values, and CMediaType wraps them so that construction,
 * assignment and destruction keep one owner per format block. Copies funnel through Set and
 * CopyMediaType, and resizing goes through ReplaceFormatBlock. Throughout, pbFormat belongs to the
 * task allocator and pUnk holds one COM reference, so a structure must be released before it is
 * cleared or overwritten.
 */
#include "platform/base/media_type.h"

#include <cstring>

namespace {

// Overwrites the pointers without releasing them, so a structure that owns anything must go
// through FreeMediaType first. The zeroed GUIDs equal GUID_NULL.
void ClearMediaType(AM_MEDIA_TYPE& mt) {
    std::memset(static_cast<void*>(&mt), 0, sizeof(mt));
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
}

// Gives `mt` a zeroed format block of `length` bytes that starts with the first `keep` bytes of the old
// one. A failed allocation leaves the old block in place; length 0 frees it.
BYTE* ReplaceFormatBlock(CMediaType& mt, ULONG length, ULONG keep) {
    if (length == 0) {
        mt.ResetFormatBuffer();
        return nullptr;
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, length);
    if (mt.pbFormat != nullptr && keep != 0) {
        // With 40 old bytes, growing to 100 copies 40 and leaves 60 zeros; shrinking to 20 copies
        // only the first 20.
        std::memcpy(block, mt.pbFormat, keep < length ? keep : length);
    }
    // Frees the old block only after its bytes are copied. It also zeroes cbFormat, so the new
    // length is stored afterwards.
    mt.ResetFormatBuffer();
    mt.pbFormat = block;
    mt.cbFormat = length;
    return block;
}

}  // namespace

// Nulls what it releases, so a second call does nothing. The GUIDs and sample flags stay as they
// were.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
        mt.pbFormat = nullptr;
    }
    mt.cbFormat = 0;
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return;
    }
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (pmtTarget == nullptr || pmtSource == nullptr) {
        return E_POINTER;
    }
    *pmtTarget = *pmtSource;
    // The assignment above made both structures share pbFormat and pUnk; the steps below give the
    // target its own block and reference.
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (pmtTarget->pbFormat == nullptr) {
            pmtTarget->cbFormat = 0;
            // No reference was added yet, so keeping the pointer would let a later FreeMediaType
            // release the source's reference.
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        // A length without a block, or a block without a length, is copied as no format.
        pmtTarget->pbFormat = nullptr;
        pmtTarget->cbFormat = 0;
    }
    if (pmtTarget->pUnk != nullptr) {
        pmtTarget->pUnk->AddRef();
    }
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    if (pSrc == nullptr) {
        return nullptr;
    }
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pmt == nullptr) {
        return nullptr;
    }
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        // A failed copy owns nothing, so only the structure itself needs freeing.
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

CMediaType::CMediaType() {
    ClearMediaType(*this);
}

CMediaType::CMediaType(const GUID* majortypeIn) {
    ClearMediaType(*this);
    if (majortypeIn != nullptr) {
        majortype = *majortypeIn;
    }
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type) {
    // Set starts by freeing the current contents, so the pointers must be null before it runs.
    ClearMediaType(*this);
    Set(type);
}

// The cast selects the AM_MEDIA_TYPE constructor instead of this one again.
CMediaType::CMediaType(const CMediaType& type) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(type)) {}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& type) {
    return *this = static_cast<const AM_MEDIA_TYPE&>(type);
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
    // Freeing first would destroy the source when a type is assigned to itself.
    if (&rt == static_cast<AM_MEDIA_TYPE*>(this)) {
        return S_OK;
    }
    FreeMediaType(*this);
    const HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr)) {
        // The failed copy already carried over the GUIDs and flags; clearing drops them.
        ClearMediaType(*this);
    }
    return hr;
}

bool CMediaType::operator==(const CMediaType& other) const {
    if (majortype != other.majortype || subtype != other.subtype || formattype != other.formattype ||
        cbFormat != other.cbFormat) {
        return false;
    }
    // The lengths are equal here; the zero test keeps null blocks out of memcmp.
    return cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

BOOL CMediaType::IsValid() const {
    return majortype != GUID_NULL;
}

void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length) {
    // The old block is freed here, so pFormat must not point into it.
    BYTE* block = AllocFormatBuffer(length);
    if (block == nullptr) {
        return FALSE;
    }
    if (length != 0) {
        std::memcpy(block, pFormat, length);
    }
    return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    return ReplaceFormatBlock(*this, length, 0);
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    // cbFormat is passed by value, so the old length survives the reset inside.
    return ReplaceFormatBlock(*this, length, cbFormat);
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat != nullptr) {
        CoTaskMemFree(pbFormat);
    }
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    FreeMediaType(*this);
    ClearMediaType(*this);
}

BOOL CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || subtype == GUID_NULL;
}

// The comparison is one-sided: null GUIDs in pPartial match anything, while null GUIDs in this
// type do not. The format block counts only when pPartial names a format type.
BOOL CMediaType::MatchesPartial(const CMediaType* pPartial) const {
    if (pPartial->majortype != GUID_NULL && majortype != pPartial->majortype) {
        return FALSE;
    }
    if (pPartial->subtype != GUID_NULL && subtype != pPartial->subtype) {
        return FALSE;
    }
    if (pPartial->formattype != GUID_NULL) {
        if (formattype != pPartial->formattype || cbFormat != pPartial->cbFormat) {
            return FALSE;
        }
        if (cbFormat != 0 && std::memcmp(pbFormat, pPartial->pbFormat, cbFormat) != 0) {
            return FALSE;
        }
    }
    return TRUE;
}
