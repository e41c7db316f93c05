// The HDR description a video stream's SEI messages carry: the mastering display's colour volume and the
// content's light levels, as the stream codes them (chromaticities in 0.00002 units, luminances in
// 0.0001 cd/m2, light levels in cd/m2). The sample entry copies them unchanged.
#pragma once

#include <cstdint>

struct MasteringDisplay {
    std::uint16_t primaries[3][2] = {};  // x, y of each primary, in the order the stream gives them
    std::uint16_t whitePoint[2] = {};
    std::uint32_t maxLuminance = 0;
    std::uint32_t minLuminance = 0;
};

struct ContentLightLevel {
    std::uint16_t maxContentLightLevel = 0;
    std::uint16_t maxPicAverageLightLevel = 0;
};

struct HdrMetadata {
    bool masteringPresent = false;
    bool lightLevelPresent = false;
    MasteringDisplay mastering;
    ContentLightLevel lightLevel;
};
