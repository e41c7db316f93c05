// The frames of a stream that is not scanned from its own bytes (one taken from a container), given again
// from the first on every call, as a source delivers them each time its graph runs.
#pragma once

#include <string>

#include "es/es_stream.h"

class FrameReplay {
  public:
    virtual ~FrameReplay() = default;
    // Hands `sink` every frame with its bytes; false when the scan stopped short (the sink ended it, or
    // the input failed: Error() says why).
    virtual bool Replay(EsFrameSink& sink) = 0;
    virtual std::string Error() const = 0;
};
