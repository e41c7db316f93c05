// The example's file writer: a filter with one input pin that takes the muxer's output as DirectShow
// writers do, media samples whose start time is the byte offset they belong at (IMemInputPin::Receive),
// and offers IStream on the same pin for the muxer's seek-and-write of the movie header. It sends
// EC_COMPLETE when the muxer ends its stream. Used where the system's File Writer offers no IStream
// (Wine's does not).
#pragma once

#include <string>

#include "one_pin_filter.h"

class StreamFileWriter : public OnePinFilter {
  public:
    // Creates or empties the file at `path`; Opened() says whether that worked.
    explicit StreamFileWriter(const std::wstring& path);
    bool Opened() const;
    IPin* InputPin() const { return Pin(); }
};
