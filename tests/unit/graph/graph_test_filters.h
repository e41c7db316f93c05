// Filters for the graph tests, built on the base classes: a push source streaming from its own thread,
// a pass-through filter, and a sink that reports EC_COMPLETE at end of stream as a renderer does.
// Every filter writes its state changes to a shared log so tests can see the order the graph used.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/streams.h"
#include "platform/com_ptr.h"
#include "support/base_test_types.h"

class StateLog {
  public:
    void Add(const std::string& entry);
    std::vector<std::string> Take();

  private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

// A filter that logs "<name>:<transition>" for Pause, Run and Stop.
class LoggedFilter : public CBaseFilter {
  public:
    LoggedFilter(const char* name, StateLog* log, CCritSec* lock, REFCLSID clsid);
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

  private:
    std::string name_;
    StateLog* log_;
};

// ---- Source ----------------------------------------------------------------------------------

class PushPin : public CBaseOutputPin {
  public:
    PushPin(CBaseFilter* filter, CCritSec* lock);
    ~PushPin() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    // Going active starts the streaming thread; going inactive releases and joins it.
    HRESULT Active() override;
    HRESULT Inactive() override;

    CMediaType offered;
    int samples = 0;

  private:
    void Stream();
    std::thread thread_;
};

class PushSource : public LoggedFilter {
  public:
    PushSource(const char* name, StateLog* log, int samples);
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }

    CCritSec lock;
    PushPin pin;
};

// ---- Sink ------------------------------------------------------------------------------------

class CollectPin : public CBaseInputPin {
  public:
    CollectPin(CBaseFilter* filter, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;

    std::vector<REFERENCE_TIME> Starts();
    GUID acceptedMajor = MEDIATYPE_Video;
    // When false the sink never reports completion (a sink that is slow to finish).
    bool reportsCompletion = true;

  private:
    std::mutex mutex_;
    std::vector<REFERENCE_TIME> starts_;
};

class CollectSink : public LoggedFilter {
  public:
    CollectSink(const char* name, StateLog* log);
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    // Sends an event through the graph as a filter would.
    HRESULT Send(LONG code, LONG_PTR param1, LONG_PTR param2) { return NotifyEvent(code, param1, param2); }

    CCritSec lock;
    CollectPin pin;
};

// ---- Pass-through ----------------------------------------------------------------------------

class PassFilter;

class PassIn : public CBaseInputPin {
  public:
    PassIn(PassFilter* filter, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;

  private:
    PassFilter* owner_;
};

class PassOut : public CBaseOutputPin {
  public:
    PassOut(PassFilter* filter, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
};

class PassFilter : public LoggedFilter {
  public:
    PassFilter(const char* name, StateLog* log);
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override {
        return n == 0 ? static_cast<CBasePin*>(&in) : n == 1 ? &out : nullptr;
    }

    CCritSec lock;
    PassIn in;
    PassOut out;
};

// The IBaseFilter of a test filter, with a reference (the filters start without one).
template <typename F>
IBaseFilter* AsBaseFilter(F* filter) {
    IBaseFilter* base = nullptr;
    filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base));
    return base;
}
