/*
 * Decodes a stored H.264 sequence parameter set into the ParsedSps of the same entry. ParseAvcSps
 * clears the record, unescapes a local copy of the bytes and hands it to ReadSps, which calls the
 * scaling list and VUI readers where flags ask for them. They share one AvcBitReader, so the order
 * of the reads is the syntax order, and a read added or left out shifts the fields after it. No
 * error is reported: a failed check in ReadSps just ends the parse.
 */
#include "analysis/avc_sps.h"

#include <algorithm>
#include <cstring>

#include "analysis/avc_bit_reader.h"
#include "analysis/avc_profiles.h"
#include "analysis/avc_rbsp.h"

namespace {

// Zig-zag scan positions of 4x4 and 8x8 blocks (frame scan).
constexpr std::uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Entry j is the raster index (row * 8 + column) of the j-th coded value: entry 2 is 8, the start
// of the second row.
constexpr std::uint8_t kZigZag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr std::uint32_t kAspectRatioExtendedSar = 255;
constexpr std::uint32_t kAspectRatioLastDefined = 16;  // 2:1
constexpr std::int32_t kAspectRatioFolded = 14;        // every reserved idc (17 to 254) is kept as 14
constexpr std::int32_t kChroma444 = 3;

bool IsKnownProfile(std::uint32_t p) {
    return p == 66 || p == 77 || p == 88 || AvcProfileHasChromaFormat(p);
}

std::int32_t Flag(AvcBitReader& r) {
    return static_cast<std::int32_t>(r.ReadBits(1));
}
// A code of 2^31 or more comes out negative, so ReadSps takes the fields it range-checks from
// ReadUE and compares them unsigned.
std::int32_t Ue(AvcBitReader& r) {
    return static_cast<std::int32_t>(r.ReadUE());
}

// Each value is coded as a difference from the one before, starting from 8: deltas 2 and -3 give
// 10 and 7. Once next is 0 no more bits are read, and the last value fills the rest.
void ReadScalingList(AvcBitReader& r, std::uint16_t* list, const std::uint8_t* scan, int n,
                     std::int32_t& useDefault) {
    // 64 bits wide because ReadSE can return values near the 32-bit limits, where adding last and
    // 256 could overflow.
    std::int64_t last = 8;
    std::int64_t next = 8;
    for (int j = 0; j < n; ++j) {
        if (next != 0) {
            // The remainder keeps the sign of the dividend, as the reference decoder computes it.
            next = (last + r.ReadSE() + 256) % 256;
            // A first delta of -8 makes next 0 at once: the flag becomes 1 and the list is filled
            // with 8s. Later values cannot undo it, as nothing more is read.
            useDefault = (j == 0 && next == 0) ? 1 : 0;
        }
        list[scan[j]] = static_cast<std::uint16_t>(next != 0 ? next : last);
        last = list[scan[j]];
    }
}

void ReadHrd(AvcBitReader& r, AvcHrd& h) {
    h.cpb_cnt_minus1 = r.ReadUE();
    // The arrays hold 32 entries, so a larger count must stop before the loop indexes them.
    if (h.cpb_cnt_minus1 >= static_cast<std::uint32_t>(AvcHrd::kMaxCpb)) return;
    h.bit_rate_scale = r.ReadBits(4);
    h.cpb_size_scale = r.ReadBits(4);
    // The count is coded minus one, so the limit is included: 0 still reads one entry.
    for (std::uint32_t i = 0; i <= h.cpb_cnt_minus1; ++i) {
        h.bit_rate_value_minus1[i] = r.ReadUE();
        h.cpb_size_value_minus1[i] = r.ReadUE();
        h.cbr_flag[i] = r.ReadBits(1);
    }
    h.initial_cpb_removal_delay_length_minus1 = r.ReadBits(5);
    h.cpb_removal_delay_length_minus1 = r.ReadBits(5);
    h.dpb_output_delay_length_minus1 = r.ReadBits(5);
    h.time_offset_length = r.ReadBits(5);
}

// Each optional group has its own present flag. An absent group keeps what ReadSps set beforehand,
// so the defaults must be in place before this call.
void ReadVui(AvcBitReader& r, ParsedSps& s) {
    s.aspect_ratio_info_present_flag = Flag(r);
    if (s.aspect_ratio_info_present_flag) {
        const std::uint32_t idc = r.ReadBits(8);
        // Only 255 is followed by an explicit width and height; for other values sar_width and
        // sar_height stay 0.
        if (idc == kAspectRatioExtendedSar) {
            s.aspect_ratio_idc = static_cast<std::int32_t>(idc);
            s.sar_width = static_cast<std::int32_t>(r.ReadBits(16));
            s.sar_height = static_cast<std::int32_t>(r.ReadBits(16));
        } else {
            s.aspect_ratio_idc =
                idc > kAspectRatioLastDefined ? kAspectRatioFolded : static_cast<std::int32_t>(idc);
        }
    }
    s.overscan_info_present_flag = Flag(r);
    if (s.overscan_info_present_flag) s.overscan_appropriate_flag = Flag(r);
    s.video_signal_type_present_flag = Flag(r);
    if (s.video_signal_type_present_flag) {
        s.video_format = static_cast<std::int32_t>(r.ReadBits(3));
        s.video_full_range_flag = Flag(r);
        s.colour_description_present_flag = Flag(r);
        if (s.colour_description_present_flag) {
            s.colour_primaries = static_cast<std::int32_t>(r.ReadBits(8));
            s.transfer_characteristics = static_cast<std::int32_t>(r.ReadBits(8));
            s.matrix_coefficients = static_cast<std::int32_t>(r.ReadBits(8));
        }
    }
    s.chroma_loc_info_present_flag = Flag(r);
    if (s.chroma_loc_info_present_flag) {
        s.chroma_sample_loc_type_top_field = Ue(r);
        s.chroma_sample_loc_type_bottom_field = Ue(r);
    }
    s.timing_info_present_flag = Flag(r);
    if (s.timing_info_present_flag) {
        s.num_units_in_tick = r.ReadBits(32);
        s.time_scale = r.ReadBits(32);
        s.fixed_frame_rate_flag = Flag(r);
    }
    s.nal_hrd_parameters_present_flag = Flag(r);
    if (s.nal_hrd_parameters_present_flag) ReadHrd(r, s.nal_hrd);
    s.vcl_hrd_parameters_present_flag = Flag(r);
    if (s.vcl_hrd_parameters_present_flag) ReadHrd(r, s.vcl_hrd);
    // Coded once after both HRD records. Reading it when neither is present would consume the bit
    // of pic_struct_present_flag.
    if (s.nal_hrd_parameters_present_flag || s.vcl_hrd_parameters_present_flag)
        s.low_delay_hrd_flag = Flag(r);
    s.pic_struct_present_flag = Flag(r);
    s.bitstream_restriction_flag = Flag(r);
    if (s.bitstream_restriction_flag) {
        s.motion_vectors_over_pic_boundaries_flag = Flag(r);
        s.max_bytes_per_pic_denom = Ue(r);
        s.max_bits_per_mb_denom = Ue(r);
        s.log2_max_mv_length_horizontal = Ue(r);
        s.log2_max_mv_length_vertical = Ue(r);
        s.num_reorder_frames = Ue(r);
        s.max_dec_frame_buffering = Ue(r);
    }
}

// Returns where a check fails; the fields read so far stay.
void ReadSps(AvcBitReader& r, ParsedSps& s) {
    const std::uint32_t profile = r.ReadBits(8);
    s.profile_idc = static_cast<std::int32_t>(profile);
    if (!IsKnownProfile(profile)) return;
    s.constraint_set0_flag = Flag(r);
    s.constraint_set1_flag = Flag(r);
    s.constraint_set2_flag = Flag(r);
    s.constraint_set3_flag = Flag(r);
    s.constraint_set4_flag = Flag(r);
    s.constraint_set5_flag = Flag(r);
    // These two bits complete the constraint byte, so level_idc is the next whole byte.
    if (r.ReadBits(2) != 0) return;  // reserved_zero_2bits
    s.level_idc = static_cast<std::int32_t>(r.ReadBits(8));
    const std::uint32_t id = r.ReadUE();
    if (id > 31) return;
    s.seq_parameter_set_id = static_cast<std::int32_t>(id);

    // Profiles 66, 77 and 88 do not code this field; 1 means 4:2:0.
    s.chroma_format_idc = 1;
    if (AvcProfileHasChromaFormat(profile)) {
        s.chroma_format_idc = Ue(r);
        if (s.chroma_format_idc == kChroma444) s.separate_colour_plane_flag = Flag(r);
        s.bit_depth_luma_minus8 = Ue(r);
        s.bit_depth_chroma_minus8 = Ue(r);
        s.qpprime_y_zero_transform_bypass_flag = Flag(r);
        s.seq_scaling_matrix_present_flag = Flag(r);
        if (s.seq_scaling_matrix_present_flag) {
            // 4:4:4 adds the 8x8 lists of Cb and Cr (intra and inter each).
            const int lists = s.chroma_format_idc == kChroma444 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                s.seq_scaling_list_present_flag[i] = Flag(r);
                // An absent list stays all zero, so only its present flag tells it from a coded
                // one.
                if (!s.seq_scaling_list_present_flag[i]) continue;
                if (i < 6) {
                    ReadScalingList(r, s.scaling_list_4x4[i], kZigZag4x4, 16,
                                    s.use_default_scaling_matrix_flag[i]);
                } else {
                    ReadScalingList(r, s.scaling_list_8x8[i - 6], kZigZag8x8, 64,
                                    s.use_default_scaling_matrix_flag[i]);
                }
            }
        }
    }

    const std::uint32_t log2MaxFrameNum = r.ReadUE();
    if (log2MaxFrameNum > 12) return;
    s.log2_max_frame_num_minus4 = static_cast<std::int32_t>(log2MaxFrameNum);
    const std::uint32_t pocType = r.ReadUE();
    if (pocType > 2) return;
    s.pic_order_cnt_type = static_cast<std::int32_t>(pocType);
    // Type 2 has no fields of its own, so neither branch runs for it.
    if (pocType == 0) {
        const std::uint32_t log2MaxPocLsb = r.ReadUE();
        if (log2MaxPocLsb > 12) return;
        s.log2_max_pic_order_cnt_lsb_minus4 = static_cast<std::int32_t>(log2MaxPocLsb);
    } else if (pocType == 1) {
        s.delta_pic_order_always_zero_flag = Flag(r);
        s.offset_for_non_ref_pic = r.ReadSE();
        s.offset_for_top_to_bottom_field = r.ReadSE();
        const std::uint32_t cycle = r.ReadUE();
        // Keeps the loop inside the 255 entries of offset_for_ref_frame.
        if (cycle > 255) return;
        s.num_ref_frames_in_pic_order_cnt_cycle = static_cast<std::int32_t>(cycle);
        for (std::uint32_t i = 0; i < cycle; ++i) s.offset_for_ref_frame[i] = r.ReadSE();
    }

    const std::uint32_t refFrames = r.ReadUE();
    if (refFrames > 16) return;
    s.num_ref_frames = static_cast<std::int32_t>(refFrames);
    s.gaps_in_frame_num_value_allowed_flag = Flag(r);
    // Sizes stay as coded: 119 means 120 macroblocks, or 1920 luma samples. When
    // frame_mbs_only_flag is 0, a height unit covers two macroblock rows, so 33 means 34 * 32 =
    // 1088 lines.
    s.pic_width_in_mbs_minus1 = Ue(r);
    s.pic_height_in_map_units_minus1 = Ue(r);
    s.frame_mbs_only_flag = Flag(r);
    if (!s.frame_mbs_only_flag) s.mb_adaptive_frame_field_flag = Flag(r);
    s.direct_8x8_inference_flag = Flag(r);
    s.frame_cropping_flag = Flag(r);
    if (s.frame_cropping_flag) {
        // Offsets count crop units, not samples: in 4:2:0 with frame_mbs_only_flag 1, a bottom
        // offset of 4 removes 8 lines.
        s.frame_crop_left_offset = Ue(r);
        s.frame_crop_right_offset = Ue(r);
        s.frame_crop_top_offset = Ue(r);
        s.frame_crop_bottom_offset = Ue(r);
    }

    s.vui_parameters_present_flag = Flag(r);
    // Values the writers assume when the VUI does not give them.
    s.aspect_ratio_idc = 1;
    // 60000 / 1001 is 59.94 ticks a second, or 29.97 frames at two ticks a frame.
    s.num_units_in_tick = 1001;
    s.time_scale = 60000;
    if (s.vui_parameters_present_flag) ReadVui(r, s);
}

}  // namespace

void ParseAvcSps(ParamSetEntry& entry) {
    // ReadSps writes only the fields it reaches, so a reused entry would otherwise keep values of
    // its previous SPS.
    entry.parsed = ParsedSps{};
    const std::uint32_t nalLength = std::min(entry.nalLength, ParamSetEntry::kCapacity);
    if (nalLength < 2) return;
    std::uint8_t rbsp[ParamSetEntry::kCapacity];
    const std::uint32_t copied = nalLength - 1;  // without the NAL header byte
    // Unescaping works in place, so it gets a copy and entry.bytes keeps the NAL unit as stored.
    std::memcpy(rbsp, entry.bytes + 1, copied);
    std::uint32_t length = RemoveEmulationPrevention(rbsp, copied);
    // Must follow the unescaping: a tail of 00 00 03 ends in a nonzero byte that would hide its
    // zeros.
    length = TrimRbspTrailing(rbsp, length);
    AvcBitReader reader;
    reader.Init(rbsp, static_cast<std::int32_t>(length));
    ReadSps(reader, entry.parsed);
}
