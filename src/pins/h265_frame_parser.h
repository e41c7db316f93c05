// The HEVC frame parser between an input pin and the HEVC analysis: it takes the pin's media samples,
// which may cut the byte stream anywhere, and hands back at most one output sample per call holding
// whole access units with the times of the data they came with. The byte cutting itself is the pure
// HevcFrameCutter; this layer carries the sample times and flags.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/hevc_frame_cutter.h"
#include "platform/dshow.h"

// The output sample and the property records of the parser. Used without reference counting: AddRef
// and Release do nothing, the parser owns it.
class CParserMediaSample final : public IMediaSample {
  public:
    static constexpr REFERENCE_TIME kNotSet = -1;

    CParserMediaSample() = default;
    CParserMediaSample(const CParserMediaSample&) = delete;
    CParserMediaSample& operator=(const CParserMediaSample&) = delete;
    ~CParserMediaSample() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 0; }
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(bufferSize_); }
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override { return syncPoint_ != 0 ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override { return preroll_ != 0 ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override { return static_cast<LONG>(actualLength_); }
    // Lengths outside 0 to the buffer size are refused with E_INVALIDARG, so that no reader of the
    // sample is sent past its buffer.
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override { return discontinuity_ != 0 ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  private:
    friend class CFrameParser;

    std::uint32_t bufferSize_ = 0;
    std::uint32_t actualLength_ = 0;
    std::unique_ptr<BYTE[]> data_;
    REFERENCE_TIME start_ = kNotSet;
    REFERENCE_TIME stop_ = kNotSet;
    LONGLONG mediaStart_ = kNotSet;
    LONGLONG mediaStop_ = kNotSet;
    DWORD syncPoint_ = 0;
    DWORD preroll_ = 0;
    DWORD discontinuity_ = 0;
};

// The frame parser's interface. Objects are owned and deleted as their concrete class, never through
// this interface.
class IQVFrameParser {
  public:
    // input may be null (drain: the rest of the stream comes out). *output receives the parser's own
    // sample when a unit is ready, else null; the sample stays valid until the next call.
    // E_OUTOFMEMORY when a buffer could not be allocated (each call tries again).
    virtual HRESULT ParseSample(IMediaSample* input, IMediaSample** output) = 0;
    // Two further slots of the interface; nothing calls them.
    virtual HRESULT Reserved1(DWORD, DWORD, DWORD, DWORD) = 0;
    virtual HRESULT Reserved2(DWORD, DWORD, DWORD) = 0;

  protected:
    ~IQVFrameParser() = default;
};

// ParseSample for HEVC byte streams.
class CFrameParser : public IQVFrameParser {
  public:
    CFrameParser() = default;
    CFrameParser(const CFrameParser&) = delete;
    CFrameParser& operator=(const CFrameParser&) = delete;

    HRESULT ParseSample(IMediaSample* input, IMediaSample** output) override;
    HRESULT Reserved1(DWORD, DWORD, DWORD, DWORD) override { return 0; }
    HRESULT Reserved2(DWORD, DWORD, DWORD) override { return 0; }

    // Copies the times and the three flags.
    static void CopySampleProperties(CParserMediaSample& target, const CParserMediaSample& source);
    // Times from the input's GetTime (-1 where it has none); each flag 1 unless the input answers S_FALSE.
    static void CaptureSampleProperties(CParserMediaSample& target, IMediaSample* input);
    // Makes room for n bytes behind the sample's actual data (in 2 MiB steps up to 32 MiB); returns
    // how many bytes may be written there.
    static std::uint32_t EnsureCapacity(CParserMediaSample& sample, std::uint32_t n);

    const HevcFrameCutter& Cutter() const { return cutter_; }

  protected:
    ~CFrameParser() = default;

  private:
    IMediaSample* ReturnUnit();

    HevcFrameCutter cutter_;
    CParserMediaSample output_;
    CParserMediaSample latest_;    // the latest input whose start time differed from the one before
    CParserMediaSample previous_;  // latest_ as it was before that
};

// The class the input pin creates for an HEVC stream.
class CH265FrameParser final : public CFrameParser {};
