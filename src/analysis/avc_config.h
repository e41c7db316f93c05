// H.264 (and MVC) configuration carried in a stream's StreamState: the parameter sets for avcC/mvcC
// and the parsed sequence parameter set.
#pragma once

#include <cstdint>

// Parsed H.264 sequence parameter set. (Extended to the full syntax by the SPS parser.)
struct ParsedSps {
    std::int32_t profile_idc = 0;
    std::int32_t chroma_format_idc = 1;
    std::int32_t bit_depth_luma_minus8 = 0;
    std::int32_t bit_depth_chroma_minus8 = 0;
    std::int32_t frame_mbs_only_flag = 0;
    std::int32_t vui_parameters_present_flag = 0;
    std::int32_t aspect_ratio_info_present_flag = 0;
    std::int32_t aspect_ratio_idc = 1;
    std::int32_t sar_width = 0;
    std::int32_t sar_height = 0;
};

// One stored parameter set. An SPS may be at most kMaxSpsBytes long; the other kinds use all of `bytes`.
struct ParamSetEntry {
    static constexpr std::uint32_t kCapacity = 2892;
    static constexpr std::uint32_t kMaxSpsBytes = 260;
    std::uint32_t startCodeLength = 0;
    std::uint32_t nalLength = 0;
    std::uint32_t nalType = 0;
    std::uint8_t bytes[kCapacity] = {};
    ParsedSps parsed;  // meaningful in SPS-list entries only
};

struct AvcConfig {
    static constexpr int kListSize = 20;
    std::uint8_t avcProfile = 0;
    std::uint8_t avcConstraints = 0;
    std::uint8_t avcLevel = 0;
    std::uint8_t avcLengthSizeMinusOne = 3;
    std::uint8_t spsCount = 1;
    std::uint8_t ppsCount = 1;
    ParamSetEntry sps[kListSize];
    ParamSetEntry pps[kListSize];
    std::uint8_t mvcProfile = 0;
    std::uint8_t mvcConstraints = 0;
    std::uint8_t mvcLevel = 0;
    std::uint8_t subsetSpsCount = 0;
    std::uint8_t mvcPpsCount = 0;
    ParamSetEntry subsetSps[kListSize];
    ParamSetEntry mvcPps[kListSize];
    std::uint8_t chromaFormat = 0;
    std::uint8_t bitDepthLumaMinus8 = 0;
    std::uint8_t bitDepthChromaMinus8 = 0;
};
