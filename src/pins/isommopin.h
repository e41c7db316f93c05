// CISOMMOPin: the "Output" pin, owned by the filter; besides the base output pin it knows only its owner. It
// carries the file as a byte stream to a file-writing filter whose input pin must also offer IStream (the
// writer seeks and writes through it, and reads when continuing).
#pragma once

#include "pins/mux_pin_owner.h"
#include "platform/base/streams.h"

class CISOMMOPin : public CBaseOutputPin {
  public:
    // `filter` and `owner` are the same object, seen as the graph's filter and as the pins' owner.
    CISOMMOPin(CBaseFilter* filter, MuxPinOwner* owner, CCritSec* lock, HRESULT* phr);

    // MEDIATYPE_Stream with subtype GUID_NULL only; anything else S_FALSE.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // The one type offered: MEDIATYPE_Stream, GUID_NULL.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    // 16 buffers of 65,536 bytes, whatever the downstream pin asked for.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    // The base checks, then the receiving pin must offer IStream: its query's error refuses the connection.
    HRESULT CheckConnect(IPin* pPin) override;

    // What the sequential write path delivers through: the negotiated allocator and the peer's
    // IMemInputPin, both null while unconnected.
    IMemAllocator* Allocator() const { return m_pAllocator; }
    IMemInputPin* Receiver() const { return m_pInputPin; }

    static constexpr long kBufferCount = 16;
    static constexpr long kBufferSize = 65536;

  private:
    MuxPinOwner* owner_;
};
