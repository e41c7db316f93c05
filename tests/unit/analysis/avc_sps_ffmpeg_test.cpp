// ParseAvcSps against ffmpeg's own H.264 header parser: for real x264 streams and for crafted parameter
// sets (scaling lists, pic_order_cnt_type 1, two HRD records) every field that `ffmpeg -bsf:v
// trace_headers` prints must equal the parsed one, and every parsed field ffmpeg does not print must
// hold its absent value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "analysis/avc_sps.h"
#include "avc_bit_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Fields = std::map<std::string, std::int64_t>;

// Returns whatever the command wrote to its standard output. A failed popen gives an empty string
// and the exit status is dropped, so callers notice a failure by finding nothing usable in the
// text.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The fields of the first "Sequence Parameter Set" that trace_headers prints. HRD fields get a "nal."
// or "vcl." prefix and scaling-list deltas become delta_scale[list][j], so that every name is unique.
Fields TraceFirstSps(const std::string& path) {
    // The trace is log output on stderr, while popen reads stdout, hence the 2>&1. The stream is
    // copied, not decoded, so parameter sets without any picture data can still be traced.
    const std::string log = RunCommand("ffmpeg -hide_banner -nostdin -f h264 -i '" + path +
                                       "' -c copy -bsf:v trace_headers -f null - 2>&1");
    // Matches a field line: bit position, name, the raw bits, then "= value". Group 1 is the name
    // with any [index] suffix and group 2 is the signed decimal value.
    static const std::regex field(R"(\[trace_headers @ [^\]]*\] \d+\s+(\S+)\s+[01]+ = (-?\d+)\s*$)");
    // Matches a section title, which starts with a letter where a field line has its bit position,
    // so one line cannot match both patterns.
    static const std::regex header(R"(\[trace_headers @ [^\]]*\] ([A-Za-z].*)$)");
    Fields out;
    bool inSps = false, done = false;
    std::string hrd, list = "0";
    std::size_t pos = 0;
    // Walks the log line by line. Fields count once the SPS title has been seen, and the next
    // title of any kind sets done, so a second SPS in the stream cannot overwrite values of the
    // first.
    while (!done && pos < log.size()) {
        std::size_t eol = log.find('\n', pos);
        if (eol == std::string::npos) eol = log.size();
        const std::string line = log.substr(pos, eol - pos);
        pos = eol + 1;
        std::smatch m;
        if (std::regex_search(line, m, field)) {
            if (!inSps) continue;
            std::string name = m[1];
            const std::int64_t value = std::stoll(m[2]);
            // Both HRD records use the same field names, so the last present flag seen decides the
            // prefix: cpb_cnt_minus1 after the NAL flag becomes nal.cpb_cnt_minus1. The flags
            // themselves stay unprefixed. low_delay_hrd_flag or pic_struct_present_flag follows
            // the records and clears the prefix; without that, the bitstream restriction fields
            // would be renamed too.
            if (name == "nal_hrd_parameters_present_flag") {
                hrd = "nal.";
            } else if (name == "vcl_hrd_parameters_present_flag") {
                hrd = "vcl.";
            } else if (name == "low_delay_hrd_flag" || name == "pic_struct_present_flag") {
                hrd.clear();
            } else if (!hrd.empty()) {
                name = hrd + name;
            }
            // The prefix is 30 characters long, so the text from offset 30 up to the bracket is
            // the list number. It is remembered for the deltas that follow, because their own
            // names carry just the position in the list.
            if (name.rfind("seq_scaling_list_present_flag[", 0) == 0)
                list = name.substr(30, name.find(']') - 30);
            // Offset 11 is the bracket after "delta_scale", so delta_scale[5] seen in list 6 is
            // stored as delta_scale[6][5].
            if (name.rfind("delta_scale[", 0) == 0) name = "delta_scale[" + list + "]" + name.substr(11);
            // Alignment bits are padding with no parsed counterpart. If stored, they would trip
            // the "field not compared" check in CompareWithFfmpeg.
            if (name != "rbsp_alignment_zero_bit") out[name] = value;
        } else if (std::regex_search(line, m, header)) {
            if (inSps) done = true;
            inSps = m[1] == "Sequence Parameter Set";
        }
    }
    return out;
}

// One comparison: the name as TraceFirstSps stores it, a getter for the parsed value, and the
// value expected when the trace lacks that name. The 64-bit type holds both negative offsets and
// full unsigned 32-bit values such as time_scale.
struct Row {
    std::string name;
    std::function<std::int64_t(const ParsedSps&)> get;
    std::int64_t absent;
};

// The ffmpeg name and the member name are separate arguments since they can differ:
// max_num_ref_frames is read from num_ref_frames.
#define FIELD(ffname, member, absent)                                             \
    Row {                                                                         \
        ffname, [](const ParsedSps& p) { return std::int64_t(p.member); }, absent \
    }

// Builds the full comparison table. Most absent values are 0, but some fields have another value
// when the stream does not send them: chroma_format_idc 1, aspect_ratio_idc 1, num_units_in_tick
// 1001 and time_scale 60000. A new ParsedSps field needs a row here, or the trace reports it as
// not compared.
std::vector<Row> Rows() {
    std::vector<Row> rows = {
        FIELD("profile_idc", profile_idc, 0),
        FIELD("constraint_set0_flag", constraint_set0_flag, 0),
        FIELD("constraint_set1_flag", constraint_set1_flag, 0),
        FIELD("constraint_set2_flag", constraint_set2_flag, 0),
        FIELD("constraint_set3_flag", constraint_set3_flag, 0),
        FIELD("constraint_set4_flag", constraint_set4_flag, 0),
        FIELD("constraint_set5_flag", constraint_set5_flag, 0),
        FIELD("level_idc", level_idc, 0),
        FIELD("seq_parameter_set_id", seq_parameter_set_id, 0),
        FIELD("chroma_format_idc", chroma_format_idc, 1),
        FIELD("separate_colour_plane_flag", separate_colour_plane_flag, 0),
        FIELD("bit_depth_luma_minus8", bit_depth_luma_minus8, 0),
        FIELD("bit_depth_chroma_minus8", bit_depth_chroma_minus8, 0),
        FIELD("qpprime_y_zero_transform_bypass_flag", qpprime_y_zero_transform_bypass_flag, 0),
        FIELD("seq_scaling_matrix_present_flag", seq_scaling_matrix_present_flag, 0),
        FIELD("log2_max_frame_num_minus4", log2_max_frame_num_minus4, 0),
        FIELD("pic_order_cnt_type", pic_order_cnt_type, 0),
        FIELD("log2_max_pic_order_cnt_lsb_minus4", log2_max_pic_order_cnt_lsb_minus4, 0),
        FIELD("delta_pic_order_always_zero_flag", delta_pic_order_always_zero_flag, 0),
        FIELD("offset_for_non_ref_pic", offset_for_non_ref_pic, 0),
        FIELD("offset_for_top_to_bottom_field", offset_for_top_to_bottom_field, 0),
        FIELD("num_ref_frames_in_pic_order_cnt_cycle", num_ref_frames_in_pic_order_cnt_cycle, 0),
        FIELD("max_num_ref_frames", num_ref_frames, 0),
        FIELD("gaps_in_frame_num_allowed_flag", gaps_in_frame_num_value_allowed_flag, 0),
        FIELD("pic_width_in_mbs_minus1", pic_width_in_mbs_minus1, 0),
        FIELD("pic_height_in_map_units_minus1", pic_height_in_map_units_minus1, 0),
        FIELD("frame_mbs_only_flag", frame_mbs_only_flag, 0),
        FIELD("mb_adaptive_frame_field_flag", mb_adaptive_frame_field_flag, 0),
        FIELD("direct_8x8_inference_flag", direct_8x8_inference_flag, 0),
        FIELD("frame_cropping_flag", frame_cropping_flag, 0),
        FIELD("frame_crop_left_offset", frame_crop_left_offset, 0),
        FIELD("frame_crop_right_offset", frame_crop_right_offset, 0),
        FIELD("frame_crop_top_offset", frame_crop_top_offset, 0),
        FIELD("frame_crop_bottom_offset", frame_crop_bottom_offset, 0),
        FIELD("vui_parameters_present_flag", vui_parameters_present_flag, 0),
        FIELD("aspect_ratio_info_present_flag", aspect_ratio_info_present_flag, 0),
        FIELD("sar_width", sar_width, 0),
        FIELD("sar_height", sar_height, 0),
        FIELD("overscan_info_present_flag", overscan_info_present_flag, 0),
        FIELD("overscan_appropriate_flag", overscan_appropriate_flag, 0),
        FIELD("video_signal_type_present_flag", video_signal_type_present_flag, 0),
        FIELD("video_format", video_format, 0),
        FIELD("video_full_range_flag", video_full_range_flag, 0),
        FIELD("colour_description_present_flag", colour_description_present_flag, 0),
        FIELD("colour_primaries", colour_primaries, 0),
        FIELD("transfer_characteristics", transfer_characteristics, 0),
        FIELD("matrix_coefficients", matrix_coefficients, 0),
        FIELD("chroma_loc_info_present_flag", chroma_loc_info_present_flag, 0),
        FIELD("chroma_sample_loc_type_top_field", chroma_sample_loc_type_top_field, 0),
        FIELD("chroma_sample_loc_type_bottom_field", chroma_sample_loc_type_bottom_field, 0),
        FIELD("timing_info_present_flag", timing_info_present_flag, 0),
        FIELD("num_units_in_tick", num_units_in_tick, 1001),
        FIELD("time_scale", time_scale, 60000),
        FIELD("fixed_frame_rate_flag", fixed_frame_rate_flag, 0),
        FIELD("nal_hrd_parameters_present_flag", nal_hrd_parameters_present_flag, 0),
        FIELD("vcl_hrd_parameters_present_flag", vcl_hrd_parameters_present_flag, 0),
        FIELD("low_delay_hrd_flag", low_delay_hrd_flag, 0),
        FIELD("pic_struct_present_flag", pic_struct_present_flag, 0),
        FIELD("bitstream_restriction_flag", bitstream_restriction_flag, 0),
        FIELD("motion_vectors_over_pic_boundaries_flag", motion_vectors_over_pic_boundaries_flag, 0),
        FIELD("max_bytes_per_pic_denom", max_bytes_per_pic_denom, 0),
        FIELD("max_bits_per_mb_denom", max_bits_per_mb_denom, 0),
        FIELD("log2_max_mv_length_horizontal", log2_max_mv_length_horizontal, 0),
        FIELD("log2_max_mv_length_vertical", log2_max_mv_length_vertical, 0),
        FIELD("max_num_reorder_frames", num_reorder_frames, 0),
        FIELD("max_dec_frame_buffering", max_dec_frame_buffering, 0),
    };
    // Every reserved idc (17 to 254) is kept as 14.
    rows.push_back(
        {"aspect_ratio_idc", [](const ParsedSps& p) { return std::int64_t(p.aspect_ratio_idc); }, 1});
    // Covers the whole array and not just the entries sent. With a cycle of three offsets, entries
    // 3 to 254 are missing from the trace and must therefore be 0.
    for (int i = 0; i < 255; ++i) {
        rows.push_back({"offset_for_ref_frame[" + std::to_string(i) + "]",
                        [i](const ParsedSps& p) { return std::int64_t(p.offset_for_ref_frame[i]); }, 0});
    }
    // An SPS that is not 4:4:4 sends eight flags, so entries 8 to 11 are then absent and expected
    // to be 0.
    for (int i = 0; i < 12; ++i) {
        rows.push_back({"seq_scaling_list_present_flag[" + std::to_string(i) + "]",
                        [i](const ParsedSps& p) { return std::int64_t(p.seq_scaling_list_present_flag[i]); },
                        0});
    }
    for (const char* which : {"nal.", "vcl."}) {
        const bool nal = which[0] == 'n';
        // The explicit return type makes this a reference; a deduced one would copy the whole
        // record on each read. The row lambdas capture hrd, and the index where needed, by value
        // because they outlive this loop.
        auto hrd = [nal](const ParsedSps& p) -> const AvcHrd& { return nal ? p.nal_hrd : p.vcl_hrd; };
        const std::string w = which;
        rows.push_back({w + "cpb_cnt_minus1",
                        [hrd](const ParsedSps& p) { return std::int64_t(hrd(p).cpb_cnt_minus1); }, 0});
        rows.push_back({w + "bit_rate_scale",
                        [hrd](const ParsedSps& p) { return std::int64_t(hrd(p).bit_rate_scale); }, 0});
        rows.push_back({w + "cpb_size_scale",
                        [hrd](const ParsedSps& p) { return std::int64_t(hrd(p).cpb_size_scale); }, 0});
        for (int i = 0; i < AvcHrd::kMaxCpb; ++i) {
            const std::string idx = "[" + std::to_string(i) + "]";
            rows.push_back(
                {w + "bit_rate_value_minus1" + idx,
                 [hrd, i](const ParsedSps& p) { return std::int64_t(hrd(p).bit_rate_value_minus1[i]); }, 0});
            rows.push_back(
                {w + "cpb_size_value_minus1" + idx,
                 [hrd, i](const ParsedSps& p) { return std::int64_t(hrd(p).cpb_size_value_minus1[i]); }, 0});
            rows.push_back({w + "cbr_flag" + idx,
                            [hrd, i](const ParsedSps& p) { return std::int64_t(hrd(p).cbr_flag[i]); }, 0});
        }
        rows.push_back({w + "initial_cpb_removal_delay_length_minus1",
                        [hrd](const ParsedSps& p) {
                            return std::int64_t(hrd(p).initial_cpb_removal_delay_length_minus1);
                        },
                        0});
        rows.push_back(
            {w + "cpb_removal_delay_length_minus1",
             [hrd](const ParsedSps& p) { return std::int64_t(hrd(p).cpb_removal_delay_length_minus1); }, 0});
        rows.push_back(
            {w + "dpb_output_delay_length_minus1",
             [hrd](const ParsedSps& p) { return std::int64_t(hrd(p).dpb_output_delay_length_minus1); }, 0});
        rows.push_back({w + "time_offset_length",
                        [hrd](const ParsedSps& p) { return std::int64_t(hrd(p).time_offset_length); }, 0});
    }
    return rows;
}

// Both tables are indexed by scan position and give the raster position, row by row. Entry 2 of
// the 4x4 table is 4: the third value sent belongs to row 1, column 0.
constexpr std::uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr std::uint8_t kZigZag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Scaling lists rebuilt from ffmpeg's deltas with the decoding rule of the standard.
void CompareScalingLists(const Fields& ff, const ParsedSps& p) {
    // Lists 0 to 5 are 4x4 with 16 values. Lists 6 to 11 are 8x8 with 64 values and sit at index i
    // - 6 of their own array.
    for (int i = 0; i < 12; ++i) {
        const int n = i < 6 ? 16 : 64;
        const std::uint16_t* ours = i < 6 ? p.scaling_list_4x4[i] : p.scaling_list_8x8[i - 6];
        const std::uint8_t* scan = i < 6 ? kZigZag4x4 : kZigZag8x8;
        const auto present = ff.find("seq_scaling_list_present_flag[" + std::to_string(i) + "]");
        // A list that was not sent must be stored as zeros. The fall-back lists of the standard
        // are not expected in the record, and the default flag is not compared for such a list.
        if (present == ff.end() || present->second == 0) {
            for (int j = 0; j < n; ++j) EXPECT_EQ(ours[j], 0) << "list " << i;
            continue;
        }
        // Decoding starts from 8, so the first delta is relative to 8 and not to 0.
        int last = 8, next = 8;
        bool useDefault = false;
        for (int j = 0; j < n; ++j) {
            // Once next is 0 the stream holds no more deltas for this list, so none are looked up.
            // Until then a missing delta means the trace and the rule disagree, and the assertion
            // leaves this function.
            if (next != 0) {
                const auto d = ff.find("delta_scale[" + std::to_string(i) + "][" + std::to_string(j) + "]");
                ASSERT_NE(d, ff.end()) << "list " << i << " value " << j;
                // Adding 256 keeps the sum from going negative before the remainder. With deltas
                // -9, -2, 5 the values are 255, 253 and 2: 8 - 9 wraps down to 255, and 253 + 5
                // wraps up to 2.
                next = static_cast<int>((last + d->second + 256) % 256);
                // True just when the very first value is 0. The assignment cannot be undone later,
                // because a zero next keeps this branch from running again.
                useDefault = j == 0 && next == 0;
            }
            // After the end of the deltas the last value repeats. For a default list nothing came
            // before, so last is still 8: a single delta of -8 expects the flag to be 1 and every
            // stored value to be 8.
            const int value = next == 0 ? last : next;
            EXPECT_EQ(ours[scan[j]], value) << "list " << i << " value " << j;
            last = value;
        }
        EXPECT_EQ(p.use_default_scaling_matrix_flag[i], useDefault ? 1 : 0) << "list " << i;
    }
}

// A file that cannot be opened gives an empty vector, which FirstSps turns into an empty result
// and CompareWithFfmpeg reports with the path.
Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The first SPS NAL unit of an Annex B stream, trailing zero bytes removed.
Bytes FirstSps(const Bytes& b) {
    // Looks for 00 00 01 followed by a header byte whose low five bits are 7, the SPS type. A
    // four-byte start code matches from its second byte. The loop bound keeps b[i + 3] inside the
    // buffer.
    for (std::size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || (b[i + 3] & 0x1F) != 7) continue;
        std::size_t end = i + 3;
        // The unit runs up to the next 00 00 01 or 00 00 00. Escaping keeps both patterns out of a
        // NAL unit, so either one lies outside it; the second covers zero padding and four-byte
        // start codes.
        while (end + 3 <= b.size() &&
               !(b[end] == 0 && b[end + 1] == 0 && (b[end + 2] == 1 || b[end + 2] == 0)))
            ++end;
        // No terminator was found, so the scan stopped two bytes short of the end. The SPS is the
        // last unit and takes the rest of the buffer.
        if (end + 3 > b.size()) end = b.size();
        // The copy starts at the header byte, which ParseAvcSps expects to find in the entry, and
        // leaves the start code out.
        return Bytes(b.begin() + static_cast<long>(i + 3), b.begin() + static_cast<long>(end));
    }
    return {};
}

// Parses the first SPS of the file and lets ffmpeg trace the same file, then compares in both
// directions: each row against the trace, and each traced name against the rows. FirstSps and
// TraceFirstSps both have to pick the first SPS, or two different parameter sets would be
// compared.
void CompareWithFfmpeg(const std::string& path) {
    const Bytes sps = FirstSps(ReadFile(path));
    ASSERT_FALSE(sps.empty()) << path;
    auto entry = std::make_unique<ParamSetEntry>();
    // Has to come before the memcpy, which copies the whole unit into the fixed array of the
    // entry.
    ASSERT_LE(sps.size(), sizeof entry->bytes);
    std::memcpy(entry->bytes, sps.data(), sps.size());
    entry->nalLength = static_cast<std::uint32_t>(sps.size());
    ParseAvcSps(*entry);
    const ParsedSps& p = entry->parsed;

    const Fields ff = TraceFirstSps(path);
    // An ffmpeg that is not installed ends up here as well: the shell's error text matches neither
    // pattern, so the map is empty and the test fails instead of comparing against absent values
    // alone.
    ASSERT_FALSE(ff.empty()) << "no SPS traced by ffmpeg for " << path;
    // Starts with the names ffmpeg prints that have no row: header bits, reserved bits and the
    // stop bit. The loop below adds the name of each row.
    std::set<std::string> known = {"forbidden_zero_bit", "nal_ref_idc", "nal_unit_type",
                                   "reserved_zero_2bits", "rbsp_stop_one_bit"};
    for (const Row& row : Rows()) {
        known.insert(row.name);
        const auto it = ff.find(row.name);
        std::int64_t expected = it == ff.end() ? row.absent : it->second;
        // The trace shows the idc as sent, while the parser stores 14 for a reserved one: 17 is
        // expected as 14, and 255, the extended ratio, stays 255.
        if (row.name == "aspect_ratio_idc" && expected >= 17 && expected < 255) expected = 14;
        EXPECT_EQ(row.get(p), expected) << row.name << " in " << path;
    }
    // The reverse direction. A traced name without a row fails, so a field cannot go unchecked by
    // being left out of Rows(). Scaling deltas are skipped because CompareScalingLists uses them.
    for (const auto& [name, value] : ff) {
        if (name.rfind("delta_scale[", 0) == 0) continue;
        EXPECT_TRUE(known.count(name)) << "field not compared: " << name;
    }
    CompareScalingLists(ff, p);
}

class AvcSpsFfmpegFixture : public testing::TestWithParam<const char*> {};

TEST_P(AvcSpsFfmpegFixture, FieldsMatchTraceHeaders) {
    // The parameter is the bare stream name; the stream itself is read from the h264 directory
    // below QVM_FIXTURES.
    CompareWithFfmpeg(std::string(QVM_FIXTURES) + "/h264/" + GetParam() + ".264");
}

INSTANTIATE_TEST_SUITE_P(Streams, AvcSpsFfmpegFixture,
                         testing::Values("baseline", "main_bframes", "high_vui", "high422_10bit",
                                         "interlaced", "high444_progressive"));

// Crafted parameter sets, written with a PPS to a temporary stream for ffmpeg.
Bytes CraftedStream(const Bytes& spsNal) {
    // A minimal PPS in syntax order, all zeros but for the deblocking control flag. Its start code
    // ends the SPS for FirstSps, and its title in the trace ends the SPS section for
    // TraceFirstSps. 0x68 is the header byte of a PPS, unit type 8.
    const Bytes pps = AvcBitWriter()
                          .Ue(0)
                          .Ue(0)
                          .U(1, 0)
                          .U(1, 0)
                          .Ue(0)
                          .Ue(0)
                          .Ue(0)
                          .U(1, 0)
                          .U(2, 0)
                          .Se(0)
                          .Se(0)
                          .Se(0)
                          .U(1, 1)
                          .U(1, 0)
                          .U(1, 0)
                          .Trailing()
                          .Nal(0x68);
    Bytes out = {0, 0, 0, 1};
    out.insert(out.end(), spsNal.begin(), spsNal.end());
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), pps.begin(), pps.end());
    return out;
}

// High profile 4:2:0, so eight lists are sent, covering the cases of the list syntax: full lists,
// default lists, a list cut short and lists not sent. There is no VUI, so the absent values of its
// fields are checked too.
Bytes ScalingAndPocType1() {
    AvcBitWriter w;
    w.U(8, 100).U(8, 0x0C).U(8, 30).Ue(3);  // constraint_set4/5 set
    w.Ue(1).Ue(0).Ue(0).U(1, 0).U(1, 1);
    for (int i = 0; i < 8; ++i) {
        if (i == 0 || i == 6) {
            w.U(1, 1);
            // The first five deltas are -9, -2, 5, 12, 19 and give 255, 253, 2, 14, 33, wrapping
            // both ways. The rest cycle through 1, -1, 0 and stay at 33 or 34. No value may become
            // 0, since that would end the list while deltas are still being written.
            for (int j = 0; j < (i < 6 ? 16 : 64); ++j) w.Se(j < 5 ? j * 7 - 9 : (j % 3) - 1);
        } else if (i == 1 || i == 7) {
            w.U(1, 1).Se(-8);  // use the default matrix
        } else if (i == 3) {
            w.U(1, 1).Se(4).Se(-12);  // 12, then 0 ends the list: 12 repeats
        } else {
            w.U(1, 0);
        }
    }
    // Order count type 1 with a cycle of three offsets: 7, -9 and 100000. The last one does not
    // fit in 16 bits, so storing it in a narrower type would show.
    w.Ue(2).Ue(1).U(1, 0).Se(-3).Se(5).Ue(3).Se(7).Se(-9).Se(100000).Ue(3).U(1, 1).Ue(5).Ue(4).U(1, 1);
    w.U(1, 1).U(1, 1).Ue(1).Ue(2).Ue(3).Ue(4).U(1, 0);
    return w.Trailing().Nal(0x67);
}

// Fills nearly the whole VUI. The two HRD records differ in schedule count and in values, so
// mixing them up or reading one of them out of step fails the comparison.
Bytes TwoHrdRecordsAndExtendedSar() {
    AvcBitWriter w;
    w.U(8, 110).U(8, 0x10).U(8, 40).Ue(0);
    w.Ue(3).U(1, 0).Ue(2).Ue(1).U(1, 1).U(1, 0);  // 4:4:4 in profile 110
    // Both log2 codes are 12 and the reference frame count is 16. frame_mbs_only_flag is 0, so one
    // more flag, mb_adaptive_frame_field_flag, comes before direct_8x8_inference_flag.
    w.Ue(12).Ue(0).Ue(12).Ue(16).U(1, 1).Ue(119).Ue(67).U(1, 0).U(1, 0).U(1, 1).U(1, 1).Ue(1).Ue(2).Ue(3).Ue(
        4);
    w.U(1, 1);                                                   // VUI
    w.U(1, 1).U(8, 255).U(16, 4000).U(16, 3333);                 // extended SAR
    w.U(1, 1).U(1, 1);                                           // overscan
    w.U(1, 1).U(3, 2).U(1, 1).U(1, 1).U(8, 9).U(8, 16).U(8, 9);  // video signal, colour
    w.U(1, 1).Ue(5).Ue(4);                                       // chroma location
    w.U(1, 1).U(32, 1001).U(32, 120000).U(1, 0);                 // timing
    // One schedule with cbr_flag set. The four lengths 31, 0, 17 and 24 differ, so a swapped pair
    // would be noticed.
    w.U(1, 1).Ue(0).U(4, 3).U(4, 5).Ue(99999).Ue(500000).U(1, 1).U(5, 31).U(5, 0).U(5, 17).U(5, 24);
    w.U(1, 1).Ue(2).U(4, 0).U(4, 15);
    // Three schedules: rates 0, 10, 20, sizes 1, 21, 41, and cbr_flag set for the middle one
    // alone.
    for (int i = 0; i < 3; ++i) w.Ue(10 * i).Ue(20 * i + 1).U(1, i == 1);
    w.U(5, 7).U(5, 8).U(5, 9).U(5, 10);
    w.U(1, 0).U(1, 1);                                         // low delay, pic struct
    w.U(1, 1).U(1, 0).Ue(2).Ue(1).Ue(16).Ue(15).Ue(3).Ue(16);  // bitstream restriction
    return w.Trailing().Nal(0x67);
}

// A 4:4:4 SPS of the given profile: 10-bit, lossless bypass, all twelve scaling lists sent (the
// last four: the 8x8 lists of Cb and Cr), progressive, and a defined aspect ratio above 14.
template <std::uint32_t Profile, std::uint32_t AspectIdc>
Bytes Chroma444WithTwelveLists() {
    // Profile and aspect idc are template arguments so that each combination is a plain function
    // without parameters, as CraftedCase::sps requires.
    AvcBitWriter w;
    w.U(8, Profile).U(8, 0).U(8, 40).Ue(1);
    w.Ue(3).U(1, 0).Ue(2).Ue(2).U(1, 1).U(1, 1);
    for (int i = 0; i < 12; ++i) {
        w.U(1, 1);
        if (i == 9) {
            w.Se(-8);  // the default matrix
            continue;
        }
        // The first delta makes list i start at 9 + i, which tells the lists apart. Later deltas
        // cycle through -2 to 2 and add up to 0 over five steps, so a value never drops more than
        // 3 below the start and cannot reach 0. List 0 begins 9, 8, 8, 9, 11, 9.
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) w.Se(j == 0 ? i + 1 : (j + i) % 5 - 2);
    }
    // Order count type 2 has no fields of its own, so the 1 after it is already the reference
    // frame count.
    w.Ue(0).Ue(2).Ue(1).U(1, 0).Ue(7).Ue(5).U(1, 1).U(1, 1).U(1, 0);
    // The VUI is present but everything after the aspect ratio is switched off. Timing is
    // therefore expected at its absent values, 1001 and 60000, with a VUI just as without one.
    w.U(1, 1).U(1, 1).U(8, AspectIdc).U(1, 0).U(1, 0).U(1, 0).U(1, 0).U(1, 0).U(1, 0).U(1, 0).U(1, 0);
    return w.Trailing().Nal(0x67);
}

struct CraftedCase {
    // Becomes part of both the temporary file name and the test name, so it has to be unique and
    // made of letters, digits and underscores.
    const char* name;
    Bytes (*sps)();
};

class AvcSpsFfmpegCrafted : public testing::TestWithParam<CraftedCase> {};

TEST_P(AvcSpsFfmpegCrafted, FieldsMatchTraceHeaders) {
    const std::string path = testing::TempDir() + "avc_sps_" + GetParam().name + ".264";
    const Bytes stream = CraftedStream(GetParam().sps());
    {
        // The inner scope closes and flushes the file before ffmpeg opens it by path.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    CompareWithFfmpeg(path);
    // Runs after a failed comparison too, because a fatal assertion leaves CompareWithFfmpeg and
    // not this test body.
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Sets, AvcSpsFfmpegCrafted,
    testing::Values(CraftedCase{"ScalingAndPocType1", ScalingAndPocType1},
                    CraftedCase{"TwoHrdRecordsAndExtendedSar", TwoHrdRecordsAndExtendedSar},
                    CraftedCase{"Profile244Aspect3To2", Chroma444WithTwelveLists<244, 15>},
                    CraftedCase{"Profile44Aspect2To1", Chroma444WithTwelveLists<44, 16>},
                    CraftedCase{"Profile118AspectReserved", Chroma444WithTwelveLists<118, 17>},
                    CraftedCase{"Profile128", Chroma444WithTwelveLists<128, 14>}),
    [](const testing::TestParamInfo<CraftedCase>& info) { return std::string(info.param.name); });

}  // namespace
