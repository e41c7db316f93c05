// The event side of the graph stand-in: the application's event queue, the handle that is signalled
// while it holds events, and the completion count that turns the sinks' EC_COMPLETE reports into the
// one EC_COMPLETE the application sees.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "platform/dshow.h"

class GraphEvents {
  public:
    GraphEvents();
    ~GraphEvents();
    GraphEvents(const GraphEvents&) = delete;
    GraphEvents& operator=(const GraphEvents&) = delete;

    // Called when the graph leaves Stopped: these sinks must each report EC_COMPLETE before the
    // application is told; the completion latch is cleared.
    void Arm(const std::vector<IBaseFilter*>& sinks);
    // Called on Stop: reports still outstanding no longer count.
    void Disarm();

    // IMediaEventSink::Notify. EC_COMPLETE carries the reporting filter in param2.
    void Notify(LONG code, LONG_PTR param1, LONG_PTR param2);

    // Takes the oldest event, waiting up to timeoutMs (INFINITE allowed); E_ABORT when none came.
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs);
    // Waits until the graph completed or aborted since it was armed; E_ABORT on time-out. The event
    // itself stays queued for GetEvent.
    HRESULT WaitForCompletion(LONG timeoutMs, LONG* code);
    // With default handling off, every EC_COMPLETE goes to the application as it comes.
    void SetDefaultCompletion(bool on);

    HANDLE handle() const { return signal_; }

  private:
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    void QueueLocked(LONG code, LONG_PTR param1, LONG_PTR param2);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> queue_;
    std::set<IBaseFilter*> pending_;
    bool armedWithSinks_ = false;
    bool defaultCompletion_ = true;
    LONG terminal_ = 0;
    HANDLE signal_;
};
