// Small helpers for the tests of filters built on the base classes: the reference count of an object,
// and plain media types without a format block.
#pragma once

#include "platform/base/streams.h"

// The object's reference count, left as it was.
inline ULONG RefCount(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

inline CMediaType VideoType(const GUID& subtype = MEDIASUBTYPE_H264) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_None);
    return mt;
}

inline CMediaType AudioType() {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_None);
    return mt;
}
