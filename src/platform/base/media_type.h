// AM_MEDIA_TYPE with value semantics, and the helpers for media types that cross COM boundaries
// (their format blocks and the structures themselves live in CoTaskMemAlloc memory).
#pragma once

#include "platform/dshow.h"

class CMediaType : public AM_MEDIA_TYPE {
  public:
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& type);
    CMediaType(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    CMediaType& operator=(const CMediaType& type);
    ~CMediaType();

    // Equal when the three GUIDs and the format blocks are equal.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    // Replaces this type by a copy of rt; E_OUTOFMEMORY leaves an empty type.
    HRESULT Set(const AM_MEDIA_TYPE& rt);
    BOOL IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype) { majortype = *ptype; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype) { subtype = *ptype; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* ptype) { formattype = *ptype; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return lSampleSize; }
    void SetSampleSize(ULONG sz);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Copies length bytes into a new format block; FALSE when it cannot be allocated.
    BOOL SetFormat(const BYTE* pFormat, ULONG length);
    // A new zeroed format block of length bytes (the old one is freed), or null.
    BYTE* AllocFormatBuffer(ULONG length);
    // Resizes the format block keeping its leading bytes, or returns null and keeps the old one.
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
    void InitMediaType();

    // A type with a null major type or subtype stands for "any" in that field.
    BOOL IsPartiallySpecified() const;
    BOOL MatchesPartial(const CMediaType* pPartial) const;
};

// Frees the format block and the held IUnknown of a media type, leaving the structure.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a media type made by CreateMediaType (or by an enumerator) and its format block.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A CoTaskMemAlloc copy of *pSrc, or null when memory runs out.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Deep copy into an uninitialised structure; E_OUTOFMEMORY leaves *pmtTarget without a format.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
