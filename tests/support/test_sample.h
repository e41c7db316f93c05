// A media sample that a test hands to an input pin: its bytes, optional times, sync flag and an optional
// changed media type. Lives on the test's stack; reference counting does nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/streams.h"

// The object belongs to the test that declares it, so it must outlive the pointers it hands out.
// Fields are public: a test sets them directly for states that no constructor or setter offers,
// and the interface methods answer from them at the time of the call.
class TestSample final : public IMediaSample {
  public:
    TestSample() = default;
    // Leaves the times unset and sync false, so GetTime fails and IsSyncPoint answers S_FALSE.
    explicit TestSample(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {}
    // A sample with both times.
    TestSample(std::vector<std::uint8_t> bytes, REFERENCE_TIME start, REFERENCE_TIME stop, bool isSync = true)
        : data(std::move(bytes)),
          hasStart(true),
          hasStop(true),
          startTime(start),
          stopTime(stop),
          sync(isSync) {}
    TestSample(const TestSample&) = delete;
    TestSample& operator=(const TestSample&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMediaSample)) {
            *ppv = static_cast<IMediaSample*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The fixed counts keep Release from reporting zero, and nothing here ever deletes the object.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Points into `data` itself, so resizing that vector afterwards can leave the caller's pointer
    // dangling.
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override {
        if (ppBuffer == nullptr) return E_POINTER;
        *ppBuffer = data.data();
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetSize() override { return static_cast<LONG>(data.size()); }
    // A sample with just a start gets a stop one unit later and VFW_S_NO_STOP_TIME. That is a
    // success code, so a caller must compare the exact value to notice it.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override {
        if (!hasStart) return VFW_E_SAMPLE_TIME_NOT_SET;
        *pStart = startTime;
        if (!hasStop) {
            *pStop = startTime + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *pStop = stopTime;
        return S_OK;
    }
    // A null start clears both times, even if a stop is passed. The old values stay in the fields
    // but go unread, because GetTime looks at the flags first.
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override {
        hasStart = pStart != nullptr;
        hasStop = pStart != nullptr && pStop != nullptr;
        if (hasStart) startTime = *pStart;
        if (hasStop) stopTime = *pStop;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return sync ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL b) override {
        sync = b != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return static_cast<LONG>(data.size()); }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG) override { return E_NOTIMPL; }
    // Without a changed type the answer is S_FALSE and a null pointer. Otherwise the caller gets a
    // newly allocated copy to free, and `changedType` stays set, so a second call reports it
    // again.
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppType) override {
        if (!changedType) {
            *ppType = nullptr;
            return S_FALSE;
        }
        *ppType = CreateMediaType(&*changedType);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    std::vector<std::uint8_t> data;
    bool hasStart = false;
    bool hasStop = false;
    REFERENCE_TIME startTime = 0;
    REFERENCE_TIME stopTime = 0;
    bool sync = false;
    // Set directly by a test, as SetMediaType refuses.
    std::optional<CMediaType> changedType;
};
