// The bit rates of an elementary stream as its encoder would announce them: the average over the whole
// stream and the peak over any one-second window of decoding time.
#pragma once

#include <cstdint>

#include "es/es_stream.h"

struct StreamRates {
    std::uint32_t average = 0;  // bit/s
    std::uint32_t peak = 0;     // bit/s, never below the average
};

StreamRates MeasureRates(const EsStream& stream);
