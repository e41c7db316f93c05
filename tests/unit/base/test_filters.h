// Small filters built on the base classes for their tests: a push source whose output pin
// delivers a script of samples from its own thread, and a sink whose input pin records what it
// receives. A chain connects the two in a graph that collects their events.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/streams.h"
#include "platform/com_ptr.h"
#include "support/base_test_types.h"
#include "support/event_graph.h"

// ---- Sink --------------------------------------------------------------------------------------

struct ReceivedSample {
    HRESULT checks;  // what CBaseInputPin::Receive answered
    HRESULT timeResult;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    bool sync;
    std::vector<BYTE> bytes;
};

class SinkFilter;

class SinkPin : public CBaseInputPin {
  public:
    SinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;

    // Offered in order by GetMediaType; accepted: any type whose major type is acceptedMajor and, when
    // acceptedSubtypes is not empty, whose subtype is listed.
    std::vector<CMediaType> offered;
    GUID acceptedMajor = MEDIATYPE_Video;
    std::vector<GUID> acceptedSubtypes;
    // Answer of CompleteConnect, to refuse a connection at its last step.
    HRESULT completeResult = S_OK;
    // Hold every sample reference until ReleaseHeld (to starve the upstream allocator).
    bool holdSamples = false;

    std::vector<ReceivedSample> Samples();
    bool WaitForEndOfStream(int count);
    int EndOfStreamCount();
    void ReleaseHeld();
    int breakConnectCalls = 0;
    int completeConnectCalls = 0;

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ReceivedSample> m_samples;
    std::vector<IMediaSample*> m_held;
    int m_endOfStream = 0;
};

class SinkFilter : public CBaseFilter {
  public:
    explicit SinkFilter(IUnknown* outer = nullptr);
    ~SinkFilter() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }

    CCritSec lock;
    SinkPin pin;
};

// ---- Source ------------------------------------------------------------------------------------

struct ScriptedSample {
    REFERENCE_TIME start;  // -1: no time stamps
    REFERENCE_TIME stop;   // -1: start only
    bool sync;
    std::vector<BYTE> bytes;
    const AM_MEDIA_TYPE* changedType = nullptr;
};

class SourceFilter;

class SourcePin : public CBaseOutputPin {
  public:
    SourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr);
    ~SourcePin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Inactive() override;

    // Starts the streaming thread: delivers every scripted sample, then end of stream.
    void Push(std::vector<ScriptedSample> script);
    // Waits for the streaming thread and returns the Deliver results.
    std::vector<HRESULT> Join();

    std::vector<CMediaType> offered;
    LONG buffers = 2;
    LONG bufferSize = 64;

  private:
    void Stream(std::vector<ScriptedSample> script);

    std::thread m_thread;
    std::vector<HRESULT> m_results;
};

class SourceFilter : public CBaseFilter {
  public:
    SourceFilter();
    ~SourceFilter() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }

    CCritSec lock;
    SourcePin pin;
};

// A connected source → sink pair with a fake graph, torn down in order.
struct Chain {
    Chain();
    ~Chain();
    HRESULT Connect(const AM_MEDIA_TYPE* pmt = nullptr);
    HRESULT Pause();
    HRESULT Run();
    HRESULT Stop();

    EventGraph graph;
    SourceFilter* source;
    SinkFilter* sink;
    ComPtr<IBaseFilter> sourceRef;
    ComPtr<IBaseFilter> sinkRef;
};
