// What the host learns of an elementary stream while its first scan goes by, frame by frame, keeping none:
// the bit rates as its encoder would announce them (the average over the whole stream and the peak over any
// one second of decoding time), its frame count, largest frame and duration, and its first frame over a
// size.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "es/es_stream.h"

struct StreamRates {
    std::uint32_t average = 0;  // bit/s
    std::uint32_t peak = 0;     // bit/s, never below the average
};

struct StreamSummary {
    std::uint64_t frames = 0;
    std::uint32_t largest = 0;  // bytes
    std::int64_t duration = 0;  // 100 ns: the durations' sum
    StreamRates rates;
    // The first frame larger than the meter's limit: its number from 1 (0: none), offset and size.
    std::uint64_t oversized = 0;
    std::uint64_t oversizedOffset = 0;
    std::uint32_t oversizedSize = 0;
};

class StreamMeter : public EsFrameSink {
  public:
    explicit StreamMeter(std::uint32_t limit = 0xFFFFFFFFu) : limit_(limit) {}
    bool Take(const EsFrame& frame, const std::uint8_t* bytes) override;
    StreamSummary Summary() const;

  private:
    struct Start {
        std::int64_t time = 0;  // decoding time
        std::uint32_t size = 0;
    };
    std::uint32_t limit_;
    StreamSummary summary_;
    std::uint64_t bytes_ = 0;
    // The frames of the last second of decoding time, oldest first, and their bytes.
    std::deque<Start> window_;
    std::uint64_t windowBytes_ = 0;
    std::uint64_t peakBytes_ = 0;
};

// The same over frames in memory.
StreamRates MeasureRates(const std::vector<EsFrame>& frames);
