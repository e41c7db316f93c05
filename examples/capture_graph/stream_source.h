// The example's stand-in for an encoder: a source filter with one output pin that delivers the frames of
// one stream, in order, from a thread of its own (as a capture filter does), each with its presentation
// time and, for video, its sync-point flag, then ends the stream.
#pragma once

#include <vector>

#include "one_pin_filter.h"
#include "stream_reader.h"

class StreamSourcePin;

class StreamSource : public OnePinFilter {
  public:
    // `bytes` and `frames` must outlive the filter; `type` is copied.
    StreamSource(const std::vector<std::uint8_t>& bytes, const std::vector<Frame>& frames,
                 const AM_MEDIA_TYPE& type);
    IPin* OutputPin() const { return Pin(); }
};
