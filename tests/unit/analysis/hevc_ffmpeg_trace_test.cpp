// The parameter-set parsers against an independent reader: ffmpeg's trace_headers bitstream filter
// prints every syntax element of the VPS and SPS as "name = value". The streams are the x265 fixtures,
// and one of them with its SPS replaced by a built SPS that uses the structures x265 does not write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "analysis/hevc_convert.h"
#include "hevc_param_set_builder.h"
#include "media/stream_state.h"

namespace {

using namespace hevc_test;

using Fields = std::map<std::string, std::int64_t>;

// Runs ffmpeg over a stream file and collects the values it prints into two name-to-value maps,
// then feeds the same bytes to ConvertHevcSample and compares the captured records with those
// maps. RunTrace fills a Trace, CheckStream drives both readers, and the Expect functions compare
// one parameter set at a time. ffmpeg reads from a path, so a stream built in memory has to go to
// a temporary file before it can be checked. Both tests skip when ffmpeg cannot be run.
struct Trace {
    Fields vps;
    Fields sps;
};

// A missing binary makes the shell return a nonzero status, which the tests turn into a skip, not
// a failure.
bool HaveFfmpeg() {
    return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0;
}

// The first VPS and the first SPS that ffmpeg prints for the stream in path.
Trace RunTrace(const std::string& path) {
    // ffmpeg logs the trace to stderr while popen reads only stdout, hence 2>&1. With -c copy and
    // the null muxer nothing is decoded or written.
    const std::string cmd =
        "ffmpeg -hide_banner -nostdin -i '" + path + "' -c copy -bsf:v trace_headers -f null - 2>&1";
    // The deleter closes the pipe on every return and is not called for a null pointer. If popen
    // fails, the empty Trace makes the ASSERTs in CheckStream fail.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    Trace t;
    if (!pipe) {
        return t;
    }
    // Matches bit position, name, bits and value after the log prefix: "] 16 general_level_idc
    // 01011101 = 93" gives the name and 93. The name is any run of non-blanks, so subscripts such
    // as [3] stay part of the key.
    static const std::regex field(R"(\]\s+\d+\s+(\S+)\s+[01]+\s+=\s+(-?\d+)\s*$)");
    // A heading is letters and spaces up to the end of the line, so an element line, with its
    // digits and equals sign, cannot match.
    static const std::regex section(R"(\]\s+([A-Za-z][A-Za-z ]*[a-z])\s*$)");
    // The map that receives elements; null while the lines belong to a unit we do not collect.
    Fields* current = nullptr;
    bool vpsDone = false;
    bool spsDone = false;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::cmatch m;
        if (std::regex_search(line, m, section)) {
            const std::string name = m[1];
            // Every heading stops collection first, so elements of a PPS, a slice or a repeated
            // parameter set do not leak into the maps.
            current = nullptr;
            if (name == "Video Parameter Set" && !vpsDone) {
                current = &t.vps;
                vpsDone = true;
            } else if (name == "Sequence Parameter Set" && !spsDone) {
                current = &t.sps;
                spsDone = true;
            }
        } else if (current != nullptr && std::regex_search(line, m, field)) {
            // emplace keeps the first value when a name is printed again within the same set.
            current->emplace(m[1], std::stoll(m[2]));
        }
    }
    return t;
}

// A missing name is no error here, so the spelling must match ffmpeg's exactly, subscript
// included.
std::int64_t Get(const Fields& f, const std::string& name) {
    const auto it = f.find(name);
    return it == f.end() ? 0 : it->second;  // absent elements are 0 in our records too
}

void ExpectProfile(const Fields& f, const HevcParsedParamSet& p, const std::string& where) {
    EXPECT_EQ(p.profilePresent, 1) << where;
    EXPECT_EQ(p.general_profile_space, Get(f, "general_profile_space")) << where;
    EXPECT_EQ(p.general_tier_flag, Get(f, "general_tier_flag")) << where;
    EXPECT_EQ(p.general_profile_idc, Get(f, "general_profile_idc")) << where;
    for (int j = 0; j < 32; ++j) {
        EXPECT_EQ(p.general_profile_compatibility_flag[j],
                  Get(f, "general_profile_compatibility_flag[" + std::to_string(j) + "]"))
            << where << " flag " << j;
    }
    EXPECT_EQ(p.progressive_source_flag, Get(f, "general_progressive_source_flag")) << where;
    EXPECT_EQ(p.interlaced_source_flag, Get(f, "general_interlaced_source_flag")) << where;
    EXPECT_EQ(p.non_packed_constraint_flag, Get(f, "general_non_packed_constraint_flag")) << where;
    EXPECT_EQ(p.frame_only_constraint_flag, Get(f, "general_frame_only_constraint_flag")) << where;
    EXPECT_EQ(p.general_level_idc, Get(f, "general_level_idc")) << where;
}

// Elements the syntax leaves out compare as 0 on both sides, as sar_width does unless
// aspect_ratio_idc is 255. min_spatial_segmentation_idc comes near the end of the VUI, so it
// matches only if the parser kept its bit position through the scaling lists, reference picture
// sets and HRD before it.
void ExpectSps(const Fields& f, const HevcParsedParamSet& p, const std::string& where) {
    ExpectProfile(f, p, where);
    EXPECT_EQ(p.chroma_format_idc, Get(f, "chroma_format_idc")) << where;
    EXPECT_EQ(p.pic_width_in_luma_samples, Get(f, "pic_width_in_luma_samples")) << where;
    EXPECT_EQ(p.pic_height_in_luma_samples, Get(f, "pic_height_in_luma_samples")) << where;
    EXPECT_EQ(p.bit_depth_luma_minus8, Get(f, "bit_depth_luma_minus8")) << where;
    EXPECT_EQ(p.bit_depth_chroma_minus8, Get(f, "bit_depth_chroma_minus8")) << where;
    EXPECT_EQ(p.aspect_ratio_info_present_flag, Get(f, "aspect_ratio_info_present_flag")) << where;
    EXPECT_EQ(p.aspect_ratio_idc, Get(f, "aspect_ratio_idc")) << where;
    EXPECT_EQ(p.sar_width, Get(f, "sar_width")) << where;
    EXPECT_EQ(p.sar_height, Get(f, "sar_height")) << where;
    EXPECT_EQ(p.frame_field_info_present_flag, Get(f, "frame_field_info_present_flag")) << where;
    EXPECT_EQ(p.min_spatial_segmentation_idc, Get(f, "min_spatial_segmentation_idc")) << where;
}

void ExpectVps(const Fields& f, const HevcParsedParamSet& p, const std::string& where) {
    ExpectProfile(f, p, where);
    const std::int64_t units = Get(f, "vps_num_units_in_tick");
    const std::int64_t scale = Get(f, "vps_time_scale");
    // A zero tick count or time scale counts as no frame rate, which also avoids dividing by zero.
    // Otherwise the rate is scale / units, e.g. 60000 / 1001, about 59.94.
    const bool timed = Get(f, "vps_timing_info_present_flag") == 1 && units != 0 && scale != 0;
    EXPECT_EQ(p.frameRatePresent, timed ? 1 : 0) << where;
    EXPECT_DOUBLE_EQ(p.frameRate, timed ? static_cast<double>(scale) / static_cast<double>(units) : 0.0)
        << where;
}

// Runs the whole stream through ConvertHevcSample as one sample and checks the captured records and the
// hvcC fields against the trace.
void CheckStream(const std::string& path, const std::string& where) {
    const Trace t = RunTrace(path);
    // A failed ASSERT returns from this function only, so the caller's loop goes on to its next
    // stream.
    ASSERT_FALSE(t.vps.empty()) << where << ": ffmpeg printed no VPS";
    ASSERT_FALSE(t.sps.empty()) << where << ": ffmpeg printed no SPS";
    const Bytes stream = ReadFile(path);
    auto s = std::make_unique<StreamState>();
    ResetHevcConfig(*s);
    SampleBuffer payload;
    std::uint32_t payloadLength = 0;
    ConvertHevcSample(*s, stream.data(), static_cast<std::uint32_t>(stream.size()), payload, &payloadLength);
    const HevcConfig& c = s->hevc;
    // Exactly one record of each kind must exist: the trace holds only the first VPS and SPS, and
    // element 0 is read below.
    ASSERT_EQ(c.vpsCount, 1u) << where;
    ASSERT_EQ(c.spsCount, 1u) << where;
    ASSERT_EQ(c.ppsCount, 1u) << where;
    ExpectVps(t.vps, c.vps[0].parsed, where + " VPS");
    ExpectSps(t.sps, c.sps[0].parsed, where + " SPS");

    const Fields& f = t.sps;  // the SPS's profile replaces the VPS's
    EXPECT_EQ(c.general_profile_idc, static_cast<std::uint32_t>(Get(f, "general_profile_idc"))) << where;
    EXPECT_EQ(c.general_tier_flag, static_cast<std::uint32_t>(Get(f, "general_tier_flag"))) << where;
    // Packs flag 0 into the top bit: flags 1 and 2 alone give 0x60000000.
    std::uint32_t flags = 0;
    for (int j = 0; j < 32; ++j) {
        flags |= static_cast<std::uint32_t>(
                     Get(f, "general_profile_compatibility_flag[" + std::to_string(j) + "]"))
                 << (31 - j);
    }
    EXPECT_EQ(c.general_profile_compatibility_flags, flags) << where;
    EXPECT_EQ(c.general_level_idc, static_cast<std::uint32_t>(Get(f, "general_level_idc"))) << where;
    EXPECT_EQ(c.chromaFormat, static_cast<std::uint32_t>(Get(f, "chroma_format_idc"))) << where;
    EXPECT_EQ(c.bitDepthLumaMinus8, static_cast<std::uint32_t>(Get(f, "bit_depth_luma_minus8"))) << where;
    EXPECT_EQ(c.bitDepthChromaMinus8, static_cast<std::uint32_t>(Get(f, "bit_depth_chroma_minus8"))) << where;
    EXPECT_EQ(c.min_spatial_segmentation_idc,
              static_cast<std::uint32_t>(Get(f, "min_spatial_segmentation_idc")))
        << where;
    // The expected rate comes from the VPS alone. The built SPS carries 30000 / 1001 in its VUI
    // and the timed VPS 60000 / 1001, so only the latter's lround(15344.66) = 15345 passes.
    const std::int64_t units = Get(t.vps, "vps_num_units_in_tick");
    const std::int64_t scale = Get(t.vps, "vps_time_scale");
    if (units != 0 && scale != 0) {
        // Frames per 256 s.
        EXPECT_EQ(c.avgFrameRate, static_cast<std::uint16_t>(std::lround(256.0 * static_cast<double>(scale) /
                                                                         static_cast<double>(units))))
            << where;
        EXPECT_EQ(c.constantFrameRate, 1) << where;
    } else {
        // Also reached by the built variant whose VPS has no timing although its SPS VUI has: both
        // fields must stay 0.
        EXPECT_EQ(c.avgFrameRate, 0) << where;
        EXPECT_EQ(c.constantFrameRate, 0) << where;
    }
}

TEST(HevcFfmpegTrace, X265Fixtures) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    for (const std::string& name : HevcFixtureNames()) {
        CheckStream(HevcFixture(name), name);
    }
}

// The first x265 fixture with its SPS and VPS replaced by built ones that carry sub-layer profiles,
// scaling lists, short-term sets predicted from each other, long-term pictures, a full VUI with HRD
// parameters and bitstream restrictions, and VPS timing with layer sets.
TEST(HevcFfmpegTrace, BuiltParameterSetsInARealStream) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    struct Variant {
        const char* name;
        SpsSpec sps;
        VpsSpec vps;
    };
    // Switches on nearly every optional structure at once; the other variants copy it and change a
    // few branches.
    SpsSpec rich;
    rich.profile.level = 123;
    rich.profile.maxSubLayersMinus1 = 2;
    // Sub-layers 0 and 1 carry a profile, and only sub-layer 1 a level. Their values differ from
    // the general ones, so a parser that lets them overwrite the general profile fails.
    rich.profile.subLayerProfileMask = 0x3;
    rich.profile.subLayerLevelMask = 0x2;
    rich.width = 1920;
    rich.height = 1080;
    rich.conformanceWindow = true;
    rich.bitDepthLumaMinus8 = 2;
    rich.bitDepthChromaMinus8 = 2;
    rich.scalingList = 2;
    rich.pcm = true;
    // A predicted set needs one pair more than the previous set has deltas. Set 0 has three (-1,
    // -3, 2), so set 1 has four pairs; shifted by -1 they give -2, -4 and 1, and the last pair
    // drops the fourth candidate. Set 1 thus has three deltas and set 2 again needs four pairs. A
    // parser that miscounts set 1 loses its bit position in set 2.
    rich.rps = {
        {false, {-1, -3}, {2}, 0, {}},
        {true, {}, {}, -1, {{1, 1}, {0, 1}, {1, 1}, {0, 0}}},
        {true, {}, {}, 2, {{1, 1}, {1, 1}, {0, 1}, {1, 1}}},
        {false, {-2}, {1, 3, 4}, 0, {}},
    };
    rich.numLongTerm = 3;
    rich.vui = true;
    rich.vuiFields.aspectRatioIdc = 255;
    rich.vuiFields.sarWidth = 40;
    rich.vuiFields.sarHeight = 33;
    rich.vuiFields.overscan = true;
    rich.vuiFields.videoSignal = true;
    rich.vuiFields.chromaLoc = true;
    rich.vuiFields.frameFieldInfo = true;
    rich.vuiFields.defaultDisplay = true;
    rich.vuiFields.timing = true;
    rich.vuiFields.hrd = true;
    // In order: nal, vcl, subPic, cpbCntMinus1, fixedRate, lowDelay. Here both NAL and VCL
    // parameters are written, with three CPB entries each.
    rich.vuiFields.hrdFields = {true, true, true, 2, false, false};
    rich.vuiFields.bitstreamRestriction = true;
    rich.vuiFields.minSpatialSegmentation = 123;
    VpsSpec timed;
    timed.profile = rich.profile;
    timed.timing = true;
    // Layer ids 0 to 3 and two explicit layer sets make 2 * 4 = 8 inclusion bits before the timing
    // flag.
    timed.maxLayerId = 3;
    timed.numLayerSetsMinus1 = 2;
    timed.pocProportional = true;

    SpsSpec lowDelay = rich;
    // With low delay the CPB count is not coded, so the 1 given here is ignored and one entry is
    // written.
    lowDelay.vuiFields.hrdFields = {true, false, false, 1, false, true};
    // Any value but 255 leaves out the SAR, so sar_width and sar_height must read 0 although the
    // copied spec still holds 40 and 33.
    lowDelay.vuiFields.aspectRatioIdc = 4;
    SpsSpec fixedRate = rich;
    fixedRate.vuiFields.hrdFields = {false, true, false, 3, true, false};
    // 4:4:4 adds the separate_colour_plane_flag bit, which shifts everything after it.
    fixedRate.chroma = 3;
    fixedRate.scalingList = 1;

    const std::vector<Variant> variants = {
        {"rich", rich, timed},
        {"low-delay HRD", lowDelay, timed},
        {"fixed-rate HRD, 4:4:4", fixedRate, VpsSpec{}},
    };
    const Bytes base = ReadFile(HevcFixture("main_vui_timing.265"));
    for (const Variant& v : variants) {
        Bytes stream;
        // Only the parameter sets are swapped; the PPS and slices stay as they were and need not
        // fit the new SPS, since just the VPS and SPS are compared.
        for (const NalSpan& n : SplitNals(base)) {
            Bytes nal(base.begin() + static_cast<std::ptrdiff_t>(n.header),
                      base.begin() + static_cast<std::ptrdiff_t>(n.end));
            if (n.Type(base) == 32) {
                nal = Nal(32, BuildVps(v.vps));
            } else if (n.Type(base) == 33) {
                nal = Nal(33, BuildSps(v.sps));
            }
            const Bytes framed = AnnexB({nal});
            stream.insert(stream.end(), framed.begin(), framed.end());
        }
        // The pointer difference is the variant's index, which works only because v is a reference
        // into the vector.
        const std::string path =
            testing::TempDir() + "hevc_built_" + std::to_string(&v - variants.data()) + ".265";
        {
            // The file is closed before RunTrace so that its buffered bytes reach the ffmpeg
            // process.
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(stream.data(), 1, stream.size(), out);
            std::fclose(out);
        }
        const Trace t = RunTrace(path);
        ASSERT_FALSE(t.sps.empty()) << v.name;
        // ffmpeg read the built SPS to its end: the builder wrote what the standard defines.
        EXPECT_EQ(Get(t.sps, "min_spatial_segmentation_idc"), v.sps.vuiFields.minSpatialSegmentation)
            << v.name;
        // Get also returns 0 for an element that was not printed, so the stop bit counted next is
        // what shows that ffmpeg reached the end.
        EXPECT_EQ(Get(t.sps, "sps_extension_present_flag"), 0) << v.name;
        EXPECT_EQ(t.sps.count("rbsp_stop_one_bit"), 1u) << v.name;
        CheckStream(path, v.name);
        std::remove(path.c_str());
    }
}

}  // namespace
