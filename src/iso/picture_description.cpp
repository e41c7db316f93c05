/*
 * Finds the colour description and sample aspect ratio of a video stream and writes them, with the
 * HDR values, as optional boxes of its sample entry. PictureBoxes drives the work: ColourOf and
 * SampleAspectRatio read the first parsed SPS, and the small writers turn each result into one
 * box. The stream state is only read, and the boxes land inside the entry the caller has open in
 * the writer.
 */
#include "iso/picture_description.h"

namespace {

constexpr std::int32_t kExtendedSar = 255;

// Sample aspect ratios of aspect_ratio_idc 1..16 (Table E-1 of ITU-T H.264, shared by H.265).
constexpr AspectRatio kAspectRatios[17] = {
    {1, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1},
};

// Index 14 gives 4:3, and 255 takes the explicit width and height as they are, zeros included,
// which NonSquare later rejects. Index 0 and values outside the table give the default 1:1.
AspectRatio FromIdc(std::int32_t idc, std::int32_t sarWidth, std::int32_t sarHeight) {
    if (idc == kExtendedSar) return {static_cast<std::uint32_t>(sarWidth), static_cast<std::uint32_t>(sarHeight)};
    if (idc >= 1 && idc <= 16) return kAspectRatios[idc];
    return {};
}

// Without a colour description the other arguments are ignored, so a stream that states just its
// range counts as stating no colour.
VideoColour Colour(std::int32_t present, std::int32_t primaries, std::int32_t transfer, std::int32_t matrix,
                   std::int32_t fullRange) {
    if (!present) return {};
    return {true, static_cast<std::uint8_t>(primaries), static_cast<std::uint8_t>(transfer),
            static_cast<std::uint8_t>(matrix), fullRange != 0};
}

// A ratio worth a pasp box: known, and not square.
bool NonSquare(const AspectRatio& sar) {
    return sar.num != 0 && sar.den != 0 && sar.num != sar.den;
}

void Colr(BoxWriter& w, const VideoColour& c) {
    w.Start("colr");
    w.Type("nclx");
    w.U16(c.primaries);
    w.U16(c.transfer);
    w.U16(c.matrix);
    w.U8(c.fullRange ? 0x80 : 0);  // full_range_flag, reserved
    w.End();
}

// Values go out in the order and units in which MasteringDisplay holds them, with no conversion.
void Mdcv(BoxWriter& w, const MasteringDisplay& m) {
    w.Start("mdcv");
    for (const auto& primary : m.primaries) {
        w.U16(primary[0]);
        w.U16(primary[1]);
    }
    w.U16(m.whitePoint[0]);
    w.U16(m.whitePoint[1]);
    w.U32(m.maxLuminance);
    w.U32(m.minLuminance);
    w.End();
}

void Clli(BoxWriter& w, const ContentLightLevel& c) {
    w.Start("clli");
    w.U16(c.maxContentLightLevel);
    w.U16(c.maxPicAverageLightLevel);
    w.End();
}

void Pasp(BoxWriter& w, const AspectRatio& sar) {
    w.Start("pasp");
    w.U32(sar.num);  // hSpacing
    w.U32(sar.den);  // vSpacing
    w.End();
}

VideoColour StreamColour(const StreamState& t) {
    if (t.kind == StreamKind::kH264) {
        const ParsedSps& s = t.avc.sps[0].parsed;
        // H.264 nests these fields in the VUI and again in the video signal type, so both outer
        // flags are checked before the colour flag means anything.
        if (!s.vui_parameters_present_flag || !s.video_signal_type_present_flag) return {};
        return Colour(s.colour_description_present_flag, s.colour_primaries, s.transfer_characteristics,
                      s.matrix_coefficients, s.video_full_range_flag);
    }
    if (t.kind == StreamKind::kHevc) {
        const HevcParsedParamSet& s = t.hevc.sps[0].parsed;
        return Colour(s.colour_description_present_flag, s.colour_primaries, s.transfer_characteristics,
                      s.matrix_coeffs, s.video_full_range_flag);
    }
    return {};
}

}  // namespace

VideoColour ColourOf(const StreamState& t) {
    const VideoColour own = StreamColour(t);
    // Only H.264 and HEVC fall back to the format's colour; other kinds return the empty
    // description.
    if (own.present || (t.kind != StreamKind::kH264 && t.kind != StreamKind::kHevc)) return own;
    return t.formatColour;
}

AspectRatio SampleAspectRatio(const StreamState& t) {
    if (t.kind == StreamKind::kH264) {
        const ParsedSps& s = t.avc.sps[0].parsed;
        if (s.vui_parameters_present_flag && s.aspect_ratio_info_present_flag)
            return FromIdc(s.aspect_ratio_idc, s.sar_width, s.sar_height);
    } else if (t.kind == StreamKind::kHevc) {
        const HevcParsedParamSet& s = t.hevc.sps[0].parsed;
        if (s.aspect_ratio_info_present_flag) return FromIdc(s.aspect_ratio_idc, s.sar_width, s.sar_height);
    }
    return {};
}

// Each box depends on its own condition, so light levels can appear without a mastering display.
void PictureBoxes(BoxWriter& w, const StreamState& t) {
    const VideoColour colour = ColourOf(t);
    if (colour.present) Colr(w, colour);
    if (t.hdr.masteringPresent) Mdcv(w, t.hdr.mastering);
    if (t.hdr.lightLevelPresent) Clli(w, t.hdr.lightLevel);
    const AspectRatio sar = SampleAspectRatio(t);
    // A stated 1:1 and an unstated ratio look the same here, and both go without pasp, which
    // readers take as square samples.
    if (NonSquare(sar)) Pasp(w, sar);
}
