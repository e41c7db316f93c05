// Helpers of the intake tests: the samples a pin stored, media types, and small and real access units.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pins/isommipin.h"
#include "pins/stream_classifier.h"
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

inline std::vector<std::uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(QVM_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The access units of an HEVC byte stream: a unit starts at a parameter set or prefix SEI, or at a slice
// that begins a picture, that follows a slice.
inline std::vector<std::vector<std::uint8_t>> HevcAccessUnits(const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> nalStarts;
    for (std::size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) nalStarts.push_back(i + 3);
    }
    std::vector<std::size_t> unitStarts;
    bool afterSlice = true;
    for (std::size_t at : nalStarts) {
        const int type = (b[at] >> 1) & 0x3F;
        const bool slice = type < 32;
        const bool firstSlice = slice && at + 2 < b.size() && (b[at + 2] & 0x80) != 0;
        if (afterSlice && (firstSlice || (type >= 32 && type <= 35) || type == 39)) {
            // Back to the start code, with its leading zero byte when there is one.
            std::size_t from = at - 3;
            if (from > 0 && b[from - 1] == 0) --from;
            unitStarts.push_back(from);
        }
        afterSlice = slice;
    }
    std::vector<std::vector<std::uint8_t>> units;
    for (std::size_t i = 0; i < unitStarts.size(); ++i) {
        const std::size_t end = i + 1 < unitStarts.size() ? unitStarts[i + 1] : b.size();
        units.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(unitStarts[i]),
                           b.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

}  // namespace intake_test
