// Class identifiers and the test interface of the smoke-test filter module, shared by the module
// and by the program that drives it through the real filter graph manager.
#pragma once

#include "platform/dshow.h"

// {6A3E5C1B-2F47-4B8D-9C61-0D5E7A2B9F10}
inline constexpr GUID CLSID_SmokeSource = {
    0x6a3e5c1b, 0x2f47, 0x4b8d, {0x9c, 0x61, 0x0d, 0x5e, 0x7a, 0x2b, 0x9f, 0x10}};
// {6A3E5C1B-2F47-4B8D-9C61-0D5E7A2B9F11}
inline constexpr GUID CLSID_SmokeSink = {
    0x6a3e5c1b, 0x2f47, 0x4b8d, {0x9c, 0x61, 0x0d, 0x5e, 0x7a, 0x2b, 0x9f, 0x11}};
// {6A3E5C1B-2F47-4B8D-9C61-0D5E7A2B9F12}: the media subtype the source offers and the sink accepts.
inline constexpr GUID MEDIASUBTYPE_SmokeBytes = {
    0x6a3e5c1b, 0x2f47, 0x4b8d, {0x9c, 0x61, 0x0d, 0x5e, 0x7a, 0x2b, 0x9f, 0x12}};
// {6A3E5C1B-2F47-4B8D-9C61-0D5E7A2B9F13}
inline constexpr GUID IID_ISmokeSink = {
    0x6a3e5c1b, 0x2f47, 0x4b8d, {0x9c, 0x61, 0x0d, 0x5e, 0x7a, 0x2b, 0x9f, 0x13}};

// What the source sends on every run: kSmokeSamples samples of kSmokeSampleBytes bytes, byte i of
// sample n holding SmokeByte(n, i), sample n starting at n * kSmokeSampleTime.
inline constexpr LONG kSmokeSamples = 30;
inline constexpr LONG kSmokeSampleBytes = 4096;
inline constexpr REFERENCE_TIME kSmokeSampleTime = 400000;
inline constexpr BYTE SmokeByte(LONG sample, LONG index) {
    return static_cast<BYTE>(sample * 31 + index);
}

// What the sink saw since it last left the stopped state.
struct ISmokeSink : public IUnknown {
    // samples: accepted samples; endOfStreams: EndOfStream calls; faults: samples with the wrong
    // size, content or time stamps, or that arrived after the end of the stream.
    virtual HRESULT STDMETHODCALLTYPE GetReceived(LONG* samples, LONG* endOfStreams, LONG* faults) = 0;
};
