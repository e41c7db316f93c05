// CISOMMF: the multiplexer filter. It owns its input pins, its output pin, the engine and the settings,
// and answers IQVM4MUXER, IQVM4MuxInfo and ISpecifyPropertyPages besides the base filter's interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/mux_manager.h"
#include "filter/info_records.h"
#include "filter/mux_settings.h"
#include "pins/isommipin.h"
#include "pins/isommopin.h"
#include "platform/base/streams.h"
#include "qvm4muxer.h"

class CISOMMF : public CBaseFilter, public IQVM4MUXER, public ISpecifyPropertyPages, public IQVM4MuxInfo {
  public:
    // The class factory's create function: the new filter, or null (status E_OUTOFMEMORY).
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    CISOMMF(LPUNKNOWN pUnk, HRESULT* phr);
    ~CISOMMF() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Pins: the input pins in creation order, then "Output". A free "Input" is offered while fewer than
    // two inputs are connected: 2 pins with nothing connected, 3 once an input is connected.
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // The index-th input pin among those whose connected state equals `connected`, or null.
    CISOMMIPin* FindInputPin(bool connected, int index) const;
    // The index-th input pin regardless of connection, or null.
    CISOMMIPin* InputPinAt(int index) const;
    // Appends a new "Input" pin; E_OUTOFMEMORY (and *ppPin null) when it cannot be made.
    HRESULT AddInputPin(CISOMMIPin** ppPin);

    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

    // IQVM4MUXER (contracts in qvm4muxer.h).
    HRESULT STDMETHODCALLTYPE GetSupportedFileTypes(DWORD* mask) override;
    HRESULT STDMETHODCALLTYPE SetFileType(DWORD flag) override;
    HRESULT STDMETHODCALLTYPE GetFileType(DWORD* flag) override;
    HRESULT STDMETHODCALLTYPE SetBitrate(BitrateRecord* record) override;
    HRESULT STDMETHODCALLTYPE GetBitrate(BitrateRecord* record) override;
    HRESULT STDMETHODCALLTYPE SetDescription(const WCHAR* text, MuxDateTime dateTime) override;
    HRESULT STDMETHODCALLTYPE GetDescription(const WCHAR** text, MuxDateTime* dateTime) override;
    HRESULT STDMETHODCALLTYPE GetStreamTime(DWORD selector, REFERENCE_TIME* time) override;

    // IQVM4MuxInfo (contracts in qvm4muxer.h).
    HRESULT STDMETHODCALLTYPE GetInfo(DWORD id, void* buffer) override;
    HRESULT STDMETHODCALLTYPE SetInfo(DWORD id, const void* argument) override;

    // ISpecifyPropertyPages: the page only when the registry switch M4MuxShowPage is 1, else
    // E_OUTOFMEMORY with nothing offered.
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;

    // The two ways bytes reach the output, each under the filter lock at bytesWritten: media samples
    // stamped with byte offsets through the output pin, or seek-and-write on the peer's IStream.
    HRESULT WriteSequential(const std::uint8_t* bytes, std::uint32_t length, std::int64_t* offset);
    HRESULT WriteDirect(const std::uint8_t* bytes, std::uint32_t length, std::int64_t* offset);

    // What the pins, the engine and the writers share with the filter.
    MuxSettings& Settings() { return settings_; }
    const MuxSettings& Settings() const { return settings_; }
    const InfoRecords& Records() const { return records_; }
    MuxManager& Engine() { return engine_; }
    CISOMMOPin& OutputPin() { return outputPin_; }
    CCritSec& FilterLock() { return filterLock_; }
    CCritSec& EndOfStreamLock() { return endOfStreamLock_; }
    LONG& EndOfStreamCount() { return endOfStreamCount_; }

  private:
    // The engine's write callback: `target` non-zero writes sequentially, 0 directly. 1 when written (and
    // for a null filter), 0 on failure.
    static int EngineWrite(void* filter, const std::uint8_t* data, std::uint32_t length,
                           std::int64_t* position, int target);

    IUnknown* position_ = nullptr;  // the pass-through seeking object, made on first request
    CCritSec filterLock_;
    std::vector<std::unique_ptr<CISOMMIPin>> inputPins_;
    CISOMMOPin outputPin_;
    MuxSettings settings_;
    InfoRecords records_;  // payload, spherical-video and spatial-audio records
    CCritSec endOfStreamLock_;
    LONG endOfStreamCount_ = 0;
    MuxManager engine_;
};
