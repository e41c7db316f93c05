// H.264 (and MVC) configuration carried in a stream's StreamState: the parameter sets for avcC/mvcC
// and the parsed sequence parameter set.
#pragma once

#include <cstdint>

// hrd_parameters() of the VUI. cpb_cnt_minus1 of 32 or more ends the record after that field.
struct AvcHrd {
    static constexpr int kMaxCpb = 32;
    std::uint32_t cpb_cnt_minus1;
    std::uint32_t bit_rate_scale;
    std::uint32_t cpb_size_scale;
    std::uint32_t bit_rate_value_minus1[kMaxCpb];
    std::uint32_t cpb_size_value_minus1[kMaxCpb];
    std::uint32_t cbr_flag[kMaxCpb];
    std::uint32_t initial_cpb_removal_delay_length_minus1;
    std::uint32_t cpb_removal_delay_length_minus1;
    std::uint32_t dpb_output_delay_length_minus1;
    std::uint32_t time_offset_length;
};

// Parsed H.264 sequence parameter set: one value per syntax element, in syntax order. A parse that
// stops early (unknown profile, a value out of range) leaves every later field 0.
struct ParsedSps {
    std::int32_t profile_idc;
    std::int32_t constraint_set0_flag;
    std::int32_t constraint_set1_flag;
    std::int32_t constraint_set2_flag;
    std::int32_t constraint_set3_flag;
    std::int32_t constraint_set4_flag;
    std::int32_t constraint_set5_flag;
    std::int32_t level_idc;
    std::int32_t seq_parameter_set_id;
    std::int32_t chroma_format_idc;  // 1 when absent
    std::int32_t separate_colour_plane_flag;
    std::int32_t bit_depth_luma_minus8;
    std::int32_t bit_depth_chroma_minus8;
    std::int32_t qpprime_y_zero_transform_bypass_flag;
    std::int32_t seq_scaling_matrix_present_flag;
    std::int32_t seq_scaling_list_present_flag[12];
    // Scaling lists with each value at its zig-zag position: six 4x4, then two 8x8 (six in 4:4:4).
    std::uint16_t scaling_list_4x4[6][16];
    std::uint16_t scaling_list_8x8[6][64];
    std::int32_t use_default_scaling_matrix_flag[12];
    std::int32_t log2_max_frame_num_minus4;
    std::int32_t pic_order_cnt_type;
    std::int32_t log2_max_pic_order_cnt_lsb_minus4;
    std::int32_t delta_pic_order_always_zero_flag;
    std::int32_t offset_for_non_ref_pic;
    std::int32_t offset_for_top_to_bottom_field;
    std::int32_t num_ref_frames_in_pic_order_cnt_cycle;
    std::int32_t offset_for_ref_frame[255];
    std::int32_t num_ref_frames;
    std::int32_t gaps_in_frame_num_value_allowed_flag;
    std::int32_t pic_width_in_mbs_minus1;
    std::int32_t pic_height_in_map_units_minus1;
    std::int32_t frame_mbs_only_flag;
    std::int32_t mb_adaptive_frame_field_flag;
    std::int32_t direct_8x8_inference_flag;
    std::int32_t frame_cropping_flag;
    std::int32_t frame_crop_left_offset;
    std::int32_t frame_crop_right_offset;
    std::int32_t frame_crop_top_offset;
    std::int32_t frame_crop_bottom_offset;
    std::int32_t vui_parameters_present_flag;
    std::int32_t aspect_ratio_info_present_flag;
    std::int32_t aspect_ratio_idc;  // 1 when absent; 14 also stands for every reserved value (17 to 254)
    std::int32_t sar_width;
    std::int32_t sar_height;
    std::int32_t overscan_info_present_flag;
    std::int32_t overscan_appropriate_flag;
    std::int32_t video_signal_type_present_flag;
    std::int32_t video_format;
    std::int32_t video_full_range_flag;
    std::int32_t colour_description_present_flag;
    std::int32_t colour_primaries;
    std::int32_t transfer_characteristics;
    std::int32_t matrix_coefficients;
    std::int32_t chroma_loc_info_present_flag;
    std::int32_t chroma_sample_loc_type_top_field;
    std::int32_t chroma_sample_loc_type_bottom_field;
    std::int32_t timing_info_present_flag;
    std::uint32_t num_units_in_tick;  // 1001 when absent
    std::uint32_t time_scale;         // 60000 when absent
    std::int32_t fixed_frame_rate_flag;
    std::int32_t nal_hrd_parameters_present_flag;
    AvcHrd nal_hrd;
    std::int32_t vcl_hrd_parameters_present_flag;
    AvcHrd vcl_hrd;
    std::int32_t low_delay_hrd_flag;
    std::int32_t pic_struct_present_flag;
    std::int32_t bitstream_restriction_flag;
    std::int32_t motion_vectors_over_pic_boundaries_flag;
    std::int32_t max_bytes_per_pic_denom;
    std::int32_t max_bits_per_mb_denom;
    std::int32_t log2_max_mv_length_horizontal;
    std::int32_t log2_max_mv_length_vertical;
    std::int32_t num_reorder_frames;
    std::int32_t max_dec_frame_buffering;
};

// One stored parameter set. startCodeLength and nalType are kept in the first entry of a list only,
// for whichever unit of that kind was stored last.
struct ParamSetEntry {
    static constexpr std::uint32_t kCapacity = 2892;
    std::uint32_t startCodeLength = 0;
    std::uint32_t nalLength = 0;  // header byte included, start code and trailing zero bytes excluded
    std::uint32_t nalType = 0;
    std::uint8_t bytes[kCapacity] = {};
    ParsedSps parsed = {};  // meaningful in SPS-list entries only
};

struct AvcConfig {
    static constexpr int kListSize = 20;
    std::uint8_t avcProfile = 0;
    std::uint8_t avcConstraints = 0;  // whole byte in XAVC S streams, otherwise its upper four bits
    std::uint8_t avcLevel = 0;
    std::uint8_t avcLengthSizeMinusOne = 3;
    std::uint8_t spsCount = 1;
    std::uint8_t ppsCount = 1;
    ParamSetEntry sps[kListSize];
    ParamSetEntry pps[kListSize];
    std::uint8_t mvcProfile = 0;
    std::uint8_t mvcConstraints = 0;  // upper four bits of the subset SPS constraint byte
    std::uint8_t mvcLevel = 0;
    std::uint8_t subsetSpsCount = 0;
    std::uint8_t mvcPpsCount = 0;
    ParamSetEntry subsetSps[kListSize];
    ParamSetEntry mvcPps[kListSize];  // PPS that came with non-base-view data
    std::uint8_t chromaFormat = 0;
    std::uint8_t bitDepthLumaMinus8 = 0;
    std::uint8_t bitDepthChromaMinus8 = 0;
};
