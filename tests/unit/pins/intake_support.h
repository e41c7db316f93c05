// Helpers of the intake tests: the samples a pin stored, media types, and small and real access units.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pins/isommipin.h"
#include "pins/stream_classifier.h"
#include "support/annexb_units.h"
#include "support/mux_rig.h"

namespace intake_test {

constexpr REFERENCE_TIME kFrame = 400000;  // 25 fps, as MakeType announces

struct Stored {
    std::uint64_t pts;
    std::uint64_t duration;
    std::uint32_t size;
    std::uint32_t sync;
};

inline std::vector<Stored> StoredSamples(const CISOMMIPin* pin) {
    const StreamState& s = pin->Stream();
    std::vector<Stored> out;
    for (std::uint32_t i = 0; i < s.sampleSizes.Count(); ++i) {
        out.push_back({s.samplePresentationTimes.Get(i), s.sampleDurations.Get(i), s.sampleSizes.Get(i),
                       s.syncFlags.Get(i)});
    }
    return out;
}

inline CMediaType VideoType(const char (&fourcc)[5]) {
    return MakeType(MEDIATYPE_Video, FourccSubtype(Fourcc(fourcc)));
}
// H.264 access units: an IDR picture, a P picture, and the non-base view of an MVC pair (slice extension).
inline std::vector<std::uint8_t> Idr() {
    return AnnexB(0x65);
}
inline std::vector<std::uint8_t> PFrame() {
    return AnnexB(0x41);
}
inline std::vector<std::uint8_t> NonBaseView() {
    return AnnexB(0x74, 20);
}
constexpr std::uint32_t kIdrPayload = 4 + 13;  // length prefix + NAL
constexpr std::uint32_t kNonBasePayload = 4 + 21;

}  // namespace intake_test
