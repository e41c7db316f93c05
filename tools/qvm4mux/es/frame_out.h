// The frames of one scan on their way to its sink. The first scan records in the stream's timing what the
// second needs; the second reads it back.
#pragma once

#include <cstdint>

#include "es/es_stream.h"

class FrameOut {
  public:
    // The first scan: `record` is filled.
    FrameOut(ByteWindow& window, EsFrameSink& sink, EsTiming* record)
        : window_(window), sink_(sink), record_(record) {}
    // A second scan, after a first one filled `replay`.
    FrameOut(ByteWindow& window, EsFrameSink& sink, const EsTiming& replay)
        : window_(window), sink_(sink), replay_(&replay) {}

    bool Replaying() const { return replay_ != nullptr; }
    EsTiming& Record() { return *record_; }
    const EsTiming& Replay() const { return *replay_; }
    // The sink copies frames out of the window: the reader keeps an open frame's bytes held.
    bool WantsBytes() const { return sink_.WantsBytes(); }

    // Hands on one frame with its final times; `held` says its bytes are still in the window.
    void Put(const EsFrame& frame, bool held);
    // The sink ended the scan.
    bool Stopped() const { return stopped_; }
    // Frames handed on so far.
    std::uint64_t Count() const { return count_; }

  private:
    ByteWindow& window_;
    EsFrameSink& sink_;
    EsTiming* record_ = nullptr;
    const EsTiming* replay_ = nullptr;
    std::uint64_t count_ = 0;
    bool stopped_ = false;
};
