// HEVC configuration carried in a stream's StreamState: the first VPS, SPS and PPS for hvcC and the
// fields parsed from them.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

struct HevcParsedParamSet {
    std::int32_t chroma_format_idc = 0;
    std::int32_t pic_width_in_luma_samples = 0;
    std::int32_t pic_height_in_luma_samples = 0;
    std::int32_t bit_depth_luma_minus8 = 0;
    std::int32_t bit_depth_chroma_minus8 = 0;
    std::int32_t general_profile_space = 0;
    std::int32_t general_tier_flag = 0;
    std::int32_t general_profile_idc = 0;
    std::int32_t general_profile_compatibility_flag[32] = {};
    std::int32_t progressive_source_flag = 0;
    std::int32_t interlaced_source_flag = 0;
    std::int32_t non_packed_constraint_flag = 0;
    std::int32_t frame_only_constraint_flag = 0;
    std::int32_t general_level_idc = 0;
    std::int32_t aspect_ratio_info_present_flag = 0;
    std::int32_t aspect_ratio_idc = 0;
    std::int32_t sar_width = 0;
    std::int32_t sar_height = 0;
    std::int32_t video_full_range_flag = 0;
    std::int32_t colour_description_present_flag = 0;
    std::int32_t colour_primaries = 0;
    std::int32_t transfer_characteristics = 0;
    std::int32_t matrix_coeffs = 0;
    std::int32_t frame_field_info_present_flag = 0;
    std::int32_t min_spatial_segmentation_idc = 0;
    double frameRate = 0.0;  // frames per second
    std::uint8_t profilePresent = 0;
    std::uint8_t frameRatePresent = 0;
};

// A captured NAL unit with its own buffer (256 bytes at construction, grown to fit a longer unit).
struct HevcParamSetEntry {
    static constexpr std::uint32_t kInitialCapacity = 256;

    // Capacity 0 when the buffer cannot be had; the first capture then allocates one to fit.
    HevcParamSetEntry()
        : buffer(new (std::nothrow) std::uint8_t[kInitialCapacity]()),
          capacity(buffer ? kInitialCapacity : 0) {}

    std::uint32_t nalLength = 0;
    std::uint32_t nalType = 0;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t capacity = 0;
    HevcParsedParamSet parsed;  // meaningful in VPS and SPS entries only
};

struct HevcConfig {
    static constexpr int kListSize = 20;
    std::uint32_t general_profile_space = 0;
    std::uint32_t general_tier_flag = 0;
    std::uint32_t general_profile_idc = 0;
    std::uint32_t general_profile_compatibility_flags = 0;  // flag j in bit 31 - j
    std::uint32_t progressive_source_flag = 0;
    std::uint32_t interlaced_source_flag = 0;
    std::uint32_t non_packed_constraint_flag = 0;
    std::uint32_t frame_only_constraint_flag = 0;
    std::uint64_t remainingConstraintBits = 0;
    std::uint32_t general_level_idc = 0;
    std::uint32_t min_spatial_segmentation_idc = 0;
    std::uint32_t parallelismType = 0;
    std::uint32_t chromaFormat = 0;
    std::uint32_t bitDepthLumaMinus8 = 0;
    std::uint32_t bitDepthChromaMinus8 = 0;
    std::uint16_t avgFrameRate = 0;  // frames per 256 s
    std::uint8_t constantFrameRate = 0;
    std::uint8_t numTemporalLayers = 0;
    std::uint8_t temporalIdNested = 0;
    std::uint8_t lengthSizeMinusOne = 3;
    std::uint8_t numOfArrays = 0;
    std::uint32_t arrayCompleteness = 0;
    std::uint32_t spsCount = 0;
    std::uint32_t ppsCount = 0;
    std::uint32_t vpsCount = 0;
    HevcParamSetEntry sps[kListSize];
    HevcParamSetEntry pps[kListSize];
    HevcParamSetEntry vps[kListSize];
};
