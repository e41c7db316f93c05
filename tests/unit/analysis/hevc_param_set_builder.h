// Builds HEVC VPS and SPS payloads (after the NAL header, before emulation prevention) from a short
// description, so that tests can reach every branch of the parameter-set syntax: sub-layers with
// their own profiles, scaling lists, short-term sets predicted from each other, long-term pictures,
// VUI with HRD parameters.
#pragma once

#include <cstdint>
#include <vector>

#include "hevc_test_support.h"

namespace hevc_test {

// Turns short descriptions into the bits of a VPS or an SPS. BuildVps and BuildSps write the
// elements in syntax order through one BitWriter, hand it to the Write helpers for the nested
// structures, and return the bytes from Finish; NAL header and start code are left to the caller.
// Values are written as given, so the test must keep them in range and consistent. The profile's
// maxSubLayersMinus1 also sets the number of ordering-info and HRD entries, so it changes the
// layout far beyond the profile itself.
struct ProfileSpec {
    std::uint32_t space = 0;
    std::uint32_t tier = 0;
    std::uint32_t idc = 1;
    std::uint32_t compatibility = 0x60000000;  // flags 1 and 2, flag j in bit 31 - j
    std::uint32_t sourceFlags = 0x9;           // progressive, interlaced, non-packed, frame-only
    std::uint32_t level = 93;
    std::uint32_t maxSubLayersMinus1 = 0;
    std::uint32_t subLayerProfileMask = 0;  // bit i: sub-layer i carries a profile
    std::uint32_t subLayerLevelMask = 0;
};

// The general part is 96 bits, level last. The presence flags of all sub-layers come next, before
// the first sub-layer's data.
inline void WriteProfileTierLevel(BitWriter& w, const ProfileSpec& p) {
    w.Bits(p.space, 2).Bits(p.tier, 1).Bits(p.idc, 5).Bits(p.compatibility, 32).Bits(p.sourceFlags, 4);
    w.Bits(0, 43).Bits(0, 1).Bits(p.level, 8);
    for (std::uint32_t i = 0; i < p.maxSubLayersMinus1; ++i) {
        w.Bit((p.subLayerProfileMask >> i) & 1).Bit((p.subLayerLevelMask >> i) & 1);
    }
    // Pads the flag pairs to eight, but only when there are sub-layers: with maxSubLayersMinus1 =
    // 2, two real pairs and six zero pairs make 16 bits.
    if (p.maxSubLayersMinus1 > 0) {
        for (std::uint32_t i = p.maxSubLayersMinus1; i < 8; ++i) {
            w.Bits(0, 2);
        }
    }
    for (std::uint32_t i = 0; i < p.maxSubLayersMinus1; ++i) {
        if ((p.subLayerProfileMask >> i) & 1) {
            // A different profile (Main 10, high tier, level 150) that must not replace the general one.
            w.Bits(0, 2).Bits(1, 1).Bits(2, 5).Bits(0x20000000, 32).Bits(0x6, 4).Bits(0, 43).Bits(0, 1);
        }
        // The level has its own flag and may be present without a profile.
        if ((p.subLayerLevelMask >> i) & 1) {
            w.Bits(150, 8);
        }
    }
}

struct VpsSpec {
    ProfileSpec profile;
    bool orderingInfoPresent = true;
    std::uint32_t maxLayerId = 0;
    std::uint32_t numLayerSetsMinus1 = 0;
    bool timing = false;
    std::uint32_t numUnitsInTick = 1001;
    std::uint32_t timeScale = 60000;
    bool pocProportional = false;
};

inline Bytes BuildVps(const VpsSpec& v) {
    BitWriter w;
    // Fixed 32-bit start: id, base-layer flags, layer count, sub-layer count, nesting flag and 16
    // reserved one bits.
    w.Bits(0, 4).Bits(3, 2).Bits(0, 6).Bits(v.profile.maxSubLayersMinus1, 3).Bit(1).Bits(0xFFFF, 16);
    WriteProfileTierLevel(w, v.profile);
    w.Flag(v.orderingInfoPresent);
    // Without the flag only the highest sub-layer's entry is coded, so the loop starts at its last
    // index.
    for (std::uint32_t i = v.orderingInfoPresent ? 0 : v.profile.maxSubLayersMinus1;
         i <= v.profile.maxSubLayersMinus1; ++i) {
        w.Ue(4).Ue(2).Ue(0);
    }
    w.Bits(v.maxLayerId, 6).Ue(v.numLayerSetsMinus1);
    // Layer set 0 is implied and not coded. The bits alternate: with maxLayerId 3, set 1 is 1010
    // and set 2 is 0101.
    for (std::uint32_t i = 1; i <= v.numLayerSetsMinus1; ++i) {
        for (std::uint32_t j = 0; j <= v.maxLayerId; ++j) {
            w.Bit(static_cast<int>((i + j) & 1));
        }
    }
    w.Flag(v.timing);
    if (v.timing) {
        w.Bits(v.numUnitsInTick, 32).Bits(v.timeScale, 32).Flag(v.pocProportional);
        // The tick count is coded only after a set flag; writing it otherwise would shift the HRD
        // count.
        if (v.pocProportional) {
            w.Ue(0);
        }
        w.Ue(0);  // vps_num_hrd_parameters
    }
    w.Bit(0);  // vps_extension_flag
    return w.Finish();
}

// One short-term set: explicit (negative and positive deltas, each with its used flag) or predicted
// from the previous set (deltaRps and one used/use_delta pair per entry of the previous set + 1).
struct RpsSpec {
    // Must be false for the first set, which has no previous set to predict from and gets no flag
    // in the SPS.
    bool inter = false;
    std::vector<std::int32_t> negative;  // explicit: -1, -3 ... (strictly decreasing)
    std::vector<std::int32_t> positive;  // explicit: 1, 2 ... (strictly increasing)
    // Must not be 0 in a predicted set, because its magnitude is coded minus 1.
    std::int32_t deltaRps = 0;
    std::vector<std::pair<int, int>> usedUseDelta;  // inter: (used_by_curr_pic_flag, use_delta_flag)
};

// One description serves all sub-layers; WriteHrd repeats it for each.
struct HrdSpec {
    bool nal = true;
    bool vcl = false;
    bool subPic = false;
    std::uint32_t cpbCntMinus1 = 0;
    bool fixedRate = false;  // fixed_pic_rate_general_flag for every sub-layer
    // Has an effect only when fixedRate is false.
    bool lowDelay = false;
};

struct VuiSpec {
    std::uint32_t aspectRatioIdc = 0;  // 0: aspect_ratio_info_present_flag 0
    // Both SAR values are written only when aspectRatioIdc is 255.
    std::uint32_t sarWidth = 0;
    std::uint32_t sarHeight = 0;
    bool overscan = false;
    bool videoSignal = false;
    bool chromaLoc = false;
    bool fieldSeq = false;
    bool frameFieldInfo = false;
    bool defaultDisplay = false;
    bool timing = false;
    // Written only inside the timing block, so it needs timing to be true as well.
    bool hrd = false;
    HrdSpec hrdFields;
    bool bitstreamRestriction = false;
    // Reaches the SPS only with bitstreamRestriction set.
    std::uint32_t minSpatialSegmentation = 0;
};

struct SpsSpec {
    ProfileSpec profile;
    std::uint32_t spsId = 0;
    std::uint32_t chroma = 1;
    std::uint32_t width = 64;
    std::uint32_t height = 64;
    bool conformanceWindow = false;
    std::uint32_t bitDepthLumaMinus8 = 0;
    std::uint32_t bitDepthChromaMinus8 = 0;
    // Also sets the width of the long-term entries: 4 means 8-bit values.
    std::uint32_t log2PocLsbMinus4 = 4;
    int scalingList = 0;  // 0 off, 1 on with default lists, 2 on with lists in the SPS
    bool pcm = false;
    std::vector<RpsSpec> rps;
    std::uint32_t numLongTerm = 0;
    bool vui = false;
    VuiSpec vuiFields;
};

// With neither NAL nor VCL parameters the common fields are left out, but the per-sub-layer flags
// and counts are still written.
inline void WriteHrd(BitWriter& w, const HrdSpec& h, std::uint32_t maxSubLayersMinus1) {
    w.Flag(h.nal).Flag(h.vcl);
    if (h.nal || h.vcl) {
        w.Flag(h.subPic);
        if (h.subPic) {
            w.Bits(23, 8).Bits(4, 5).Bit(1).Bits(5, 5);
        }
        w.Bits(3, 4).Bits(5, 4);
        if (h.subPic) {
            w.Bits(6, 4);
        }
        w.Bits(23, 5).Bits(23, 5).Bits(23, 5);
    }
    for (std::uint32_t i = 0; i <= maxSubLayersMinus1; ++i) {
        w.Flag(h.fixedRate);
        // A fixed general rate implies the within-CVS flag, so that flag is coded only in the
        // other case. Written as 0, it is followed by the low-delay flag instead of a duration.
        if (!h.fixedRate) {
            w.Bit(0);  // fixed_pic_rate_within_cvs_flag
            w.Flag(h.lowDelay);
        } else {
            w.Ue(0);  // elemental_duration_in_tc_minus1
        }
        const bool lowDelay = !h.fixedRate && h.lowDelay;
        if (!lowDelay) {
            w.Ue(h.cpbCntMinus1);
        }
        // Low delay always means one entry; otherwise cpbCntMinus1 = 2 gives three.
        const std::uint32_t cpbCnt = lowDelay ? 1 : h.cpbCntMinus1 + 1;
        // All NAL entries come before the VCL ones. Sub-picture parameters add two values to each
        // entry, between the rate and size pair and the closing flag.
        for (int set = 0; set < 2; ++set) {
            if ((set == 0 && h.nal) || (set == 1 && h.vcl)) {
                for (std::uint32_t k = 0; k < cpbCnt; ++k) {
                    w.Ue(10 + k).Ue(20 + k);
                    if (h.subPic) {
                        w.Ue(3).Ue(4);
                    }
                    w.Bit(0);
                }
            }
        }
    }
}

inline void WriteVui(BitWriter& w, const VuiSpec& v, std::uint32_t maxSubLayersMinus1) {
    w.Flag(v.aspectRatioIdc != 0);
    if (v.aspectRatioIdc != 0) {
        w.Bits(v.aspectRatioIdc, 8);
        if (v.aspectRatioIdc == 255) {
            w.Bits(v.sarWidth, 16).Bits(v.sarHeight, 16);
        }
    }
    w.Flag(v.overscan);
    if (v.overscan) {
        w.Bit(1);
    }
    w.Flag(v.videoSignal);
    if (v.videoSignal) {
        // The second single bit announces the colour description, so the three bytes must follow
        // it.
        w.Bits(5, 3).Bit(0).Bit(1).Bits(1, 8).Bits(1, 8).Bits(1, 8);
    }
    w.Flag(v.chromaLoc);
    if (v.chromaLoc) {
        w.Ue(2).Ue(3);
    }
    w.Bit(0).Flag(v.fieldSeq).Flag(v.frameFieldInfo);
    w.Flag(v.defaultDisplay);
    if (v.defaultDisplay) {
        w.Ue(1).Ue(2).Ue(3).Ue(4);
    }
    w.Flag(v.timing);
    if (v.timing) {
        // The 1 before Ue(0) is the flag that makes that tick count present. 30000 / 1001 differs
        // from VpsSpec's default rate, so a reader that mixes up the two sources shows.
        w.Bits(1001, 32).Bits(30000, 32).Bit(1).Ue(0).Flag(v.hrd);
        if (v.hrd) {
            WriteHrd(w, v.hrdFields, maxSubLayersMinus1);
        }
    }
    w.Flag(v.bitstreamRestriction);
    if (v.bitstreamRestriction) {
        w.Bit(0).Bit(1).Bit(1).Ue(v.minSpatialSegmentation).Ue(2).Ue(1).Ue(15).Ue(15);
    }
}

inline void WriteScalingListData(BitWriter& w) {
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size has only matrices 0 and 3, so the loops write 6 + 6 + 6 + 2 = 20 lists.
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            // A few explicit lists (one with a DC value); the rest refer to an earlier matrix.
            const bool explicitList = (sizeId == 0 && matrixId == 0) || (sizeId == 2 && matrixId == 1) ||
                                      (sizeId == 3 && matrixId == 3);
            w.Flag(explicitList);
            if (!explicitList) {
                // Matrix 0 has no earlier matrix to refer to, so it can only take the default
                // list.
                w.Ue(matrixId == 0 ? 0 : 1);  // the default list, or the previous matrix
                continue;
            }
            const int coefNum = sizeId == 0 ? 16 : 64;
            if (sizeId > 1) {
                // The DC value is coded minus 8, so this means 16. It exists only for the two
                // larger sizes.
                w.Se(8);
            }
            for (int i = 0; i < coefNum; ++i) {
                // The deltas cycle through -1, 0, 1, which exercises negative, zero and positive
                // signed codes.
                w.Se(i % 3 - 1);
            }
        }
    }
}

inline Bytes BuildSps(const SpsSpec& s) {
    BitWriter w;
    w.Bits(0, 4).Bits(s.profile.maxSubLayersMinus1, 3).Bit(1);
    WriteProfileTierLevel(w, s.profile);
    w.Ue(s.spsId).Ue(s.chroma);
    if (s.chroma == 3) {
        w.Bit(0);
    }
    w.Ue(s.width).Ue(s.height).Flag(s.conformanceWindow);
    if (s.conformanceWindow) {
        // Left, right, top and bottom offsets in chroma units: in 4:2:0 the 4 at the bottom crops
        // 8 luma rows. The coded width and height do not change.
        w.Ue(0).Ue(4).Ue(0).Ue(4);
    }
    w.Ue(s.bitDepthLumaMinus8).Ue(s.bitDepthChromaMinus8).Ue(s.log2PocLsbMinus4);
    w.Bit(1);  // sps_sub_layer_ordering_info_present_flag
    for (std::uint32_t i = 0; i <= s.profile.maxSubLayersMinus1; ++i) {
        w.Ue(4).Ue(2).Ue(0);
    }
    // Coding blocks run from 8 to 64 and transform blocks from 4 to 32, so width and height must
    // be multiples of 8.
    w.Ue(0).Ue(3).Ue(0).Ue(3).Ue(1).Ue(1);
    w.Flag(s.scalingList != 0);
    if (s.scalingList != 0) {
        w.Flag(s.scalingList == 2);
        if (s.scalingList == 2) {
            WriteScalingListData(w);
        }
    }
    w.Bit(1).Bit(1).Flag(s.pcm);
    if (s.pcm) {
        w.Bits(7, 4).Bits(7, 4).Ue(0).Ue(1).Bit(1);
    }
    w.Ue(s.rps.size());
    for (std::size_t i = 0; i < s.rps.size(); ++i) {
        const RpsSpec& r = s.rps[i];
        if (i != 0) {
            w.Flag(r.inter);
        }
        if (r.inter) {
            // Sign, then magnitude minus 1: -1 is written as 1 and 0, and 2 as 0 and 1.
            w.Bit(r.deltaRps < 0 ? 1 : 0)
                .Ue(static_cast<std::uint32_t>(r.deltaRps < 0 ? -r.deltaRps : r.deltaRps) - 1);
            for (const auto& [used, useDelta] : r.usedUseDelta) {
                w.Bit(used);
                // A used entry implies use_delta 1, so the second bit is coded only for an unused
                // one.
                if (!used) {
                    w.Bit(useDelta);
                }
            }
            continue;
        }
        w.Ue(r.negative.size()).Ue(r.positive.size());
        std::int32_t prev = 0;
        for (std::int32_t d : r.negative) {
            // Codes the gap to the previous delta minus 1: -1, -3 become 0, 1. Deltas out of order
            // would wrap to huge values.
            w.Ue(static_cast<std::uint32_t>(prev - d - 1)).Bit(1);
            prev = d;
        }
        // Positive deltas count from 0 again, so 1, 3, 4 become 0, 1, 0.
        prev = 0;
        for (std::int32_t d : r.positive) {
            w.Ue(static_cast<std::uint32_t>(d - prev - 1)).Bit(0);
            prev = d;
        }
    }
    w.Flag(s.numLongTerm != 0);
    if (s.numLongTerm != 0) {
        w.Ue(s.numLongTerm);
        for (std::uint32_t i = 0; i < s.numLongTerm; ++i) {
            // The values 1, 4, 7 ... must fit the POC LSB width, and the used flag alternates from
            // 0.
            w.Bits(i * 3 + 1, static_cast<int>(s.log2PocLsbMinus4 + 4)).Bit(static_cast<int>(i & 1));
        }
    }
    w.Bit(1).Bit(1).Flag(s.vui);
    if (s.vui) {
        WriteVui(w, s.vuiFields, s.profile.maxSubLayersMinus1);
    }
    w.Bit(0);  // sps_extension_present_flag
    return w.Finish();
}

}  // namespace hevc_test
