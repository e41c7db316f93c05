// HEVC Annex B: access units by first_slice_segment_in_pic_flag and the prefix NAL-unit types, presentation
// times from the picture order count.
#include <algorithm>
#include <map>

#include "es/annexb_scanner.h"
#include "es/bits.h"
#include "es/es_stream.h"
#include "es/video_timing.h"

namespace {

// Splits an HEVC byte stream into access units and gives each its place in presentation order.
// ReadHevc keeps parameter sets by id and parses the first slice segment of a picture far enough
// to derive its order count; other segments simply fall into the open access unit. The count
// depends on the last suitable picture of the lowest temporal layer, so units must be taken in
// stream order. Long stretches of the parameter sets are parsed solely to reach the frame timing
// behind them, and failing to reach it costs the rate, not the pictures.
void SkipProfileTierLevel(Bits& b, std::uint32_t maxSubLayersMinus1) {
    b.skip(88 + 8);  // general profile, tier, compatibility and constraint flags; general_level_idc
    bool profile[8] = {}, level[8] = {};
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profile[i] = b.flag();
        level[i] = b.flag();
    }
    // The flag pairs are padded to eight entries whenever there is a sub-layer: with 2 sub-layers,
    // 4 bits of flags are followed by 12 bits of padding.
    if (maxSubLayersMinus1 > 0) b.skip(2 * (8 - maxSubLayersMinus1));
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) b.skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
}

// A zero tick and time scale mean that no timing was found.
struct Sps {
    bool separateColourPlane = false;
    std::uint32_t log2MaxPocLsb = 4, width = 0, height = 0;
    std::uint32_t numUnitsInTick = 0, timeScale = 0;
};

void SkipScalingListData(Bits& b) {
    for (int size = 0; size < 4; ++size) {
        // The largest size has two matrices, 0 and 3, where the others have six.
        for (int matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
            if (!b.flag()) {
                b.ue();  // scaling_list_pred_matrix_id_delta
                continue;
            }
            // Gives 16 coefficients for size 0 and 64 for the others; sizes above 1 carry one more
            // value, the DC coefficient, in front.
            const int coefs = std::min(64, 1 << (4 + (size << 1)));
            if (size > 1) b.se();
            for (int i = 0; i < coefs && b.ok(); ++i) b.se();
        }
    }
}

// Skips the short-term reference picture sets; false when a count is out of range.
bool SkipShortTermRefPicSets(Bits& b, std::uint32_t count) {
    // The number of pictures in each set, kept because a predicted set is coded with one entry
    // more than the set before it has pictures.
    std::vector<std::uint32_t> deltas(count, 0);
    for (std::uint32_t i = 0; i < count && b.ok(); ++i) {
        if (i != 0 && b.flag()) {  // predicted from set i - 1
            b.flag();
            b.ue();
            std::uint32_t n = 0;
            for (std::uint32_t j = 0; j <= deltas[i - 1]; ++j) {
                const bool used = b.flag();
                // The second flag is in the stream just when the first is 0, so the short circuit
                // keeps the reading in step. An entry with both at 0 is dropped: after a set of 3
                // pictures, four entries are read and up to 4 counted.
                if (used || b.flag()) ++n;
            }
            deltas[i] = n;
        } else {
            const std::uint32_t neg = b.ue(), pos = b.ue();
            if (neg > 16 || pos > 16) return false;
            for (std::uint32_t j = 0; j < neg + pos; ++j) {
                b.ue();
                b.flag();
            }
            deltas[i] = neg + pos;
        }
    }
    return b.ok();
}

// The rest of the SPS up to the VUI timing: frame rate only.
void ParseSpsTiming(Bits& b, std::uint32_t maxSub, Sps* s) {
    const bool ordering = b.flag();
    // Without the ordering flag a single group of three values stands for all sub-layers, so the
    // loop runs once.
    for (std::uint32_t i = ordering ? 0 : maxSub; i <= maxSub; ++i) {
        b.ue();
        b.ue();
        b.ue();
    }
    for (int i = 0; i < 6; ++i) b.ue();  // coding and transform block sizes, hierarchy depths
    // The second flag is present just when scaling lists are enabled, so it must not be read
    // otherwise.
    if (b.flag() && b.flag()) SkipScalingListData(b);
    b.flag();
    b.flag();
    if (b.flag()) {  // pcm
        b.skip(8);
        b.ue();
        b.ue();
        b.flag();
    }
    const std::uint32_t sets = b.ue();
    // The limit also bounds the vector that SkipShortTermRefPicSets allocates.
    if (sets > 64 || !SkipShortTermRefPicSets(b, sets)) return;
    if (b.flag()) {
        const std::uint32_t lt = b.ue();
        if (lt > 32) return;
        // Each long-term entry is an order count's low bits and one flag.
        for (std::uint32_t i = 0; i < lt; ++i) b.skip(s->log2MaxPocLsb + 1);
    }
    b.flag();
    b.flag();
    if (!b.flag()) return;  // no VUI
    if (b.flag() && b.u(8) == 255) b.skip(32);
    if (b.flag()) b.flag();
    if (b.flag()) {
        b.skip(4);
        if (b.flag()) b.skip(24);
    }
    if (b.flag()) {
        b.ue();
        b.ue();
    }
    b.skip(3);
    if (b.flag())
        for (int i = 0; i < 4; ++i) b.ue();
    if (b.flag()) {
        s->numUnitsInTick = b.u(32);
        s->timeScale = b.u(32);
        // Both are cleared together, so OwnRate can test the tick alone.
        if (!b.ok() || s->numUnitsInTick == 0 || s->timeScale == 0) s->numUnitsInTick = s->timeScale = 0;
    }
}

struct Pps {
    std::uint32_t spsId = 0;
    bool dependentSlices = false, outputFlagPresent = false;
    std::uint32_t extraBits = 0;
};

bool ParseSps(const std::vector<std::uint8_t>& rbsp, std::uint32_t* id, Sps* s) {
    // HEVC NAL headers are two bytes, so the buffer must hold at least those.
    Bits b(rbsp.data() + 2, rbsp.size() - 2);
    b.u(4);
    const std::uint32_t maxSub = b.u(3);
    b.flag();
    if (maxSub > 6) return false;
    SkipProfileTierLevel(b, maxSub);
    *id = b.ue();
    const std::uint32_t chroma = b.ue();
    if (chroma > 3) return false;
    if (chroma == 3) s->separateColourPlane = b.flag();
    std::uint32_t w = b.ue(), h = b.ue();
    if (b.flag()) {
        // The window is in chroma units: for 4:2:0 at 1920 x 1088, a bottom offset of 4 removes 2
        // * 4 = 8 rows and leaves 1080.
        const std::uint32_t subW = (chroma == 1 || chroma == 2) && !s->separateColourPlane ? 2 : 1;
        const std::uint32_t subH = chroma == 1 && !s->separateColourPlane ? 2 : 1;
        const std::uint32_t l = b.ue(), r = b.ue(), t = b.ue(), bo = b.ue();
        if (subW * (l + r) >= w || subH * (t + bo) >= h) return false;
        w -= subW * (l + r);
        h -= subH * (t + bo);
    }
    b.ue();
    b.ue();
    s->log2MaxPocLsb = b.ue() + 4;
    s->width = w;
    s->height = h;
    // All that slice headers and the picture size need is known here. The timing parsed next is
    // optional and its outcome does not change the result.
    if (!b.ok() || s->log2MaxPocLsb > 16 || w == 0 || h == 0) return false;
    ParseSpsTiming(b, maxSub, s);
    return true;
}

// Writes `tick` and `scale` together and just on success, so after a failure the caller's tick is
// still 0 and the next VPS is tried.
bool ParseVpsTiming(const std::vector<std::uint8_t>& rbsp, std::uint32_t* tick, std::uint32_t* scale) {
    Bits b(rbsp.data() + 2, rbsp.size() - 2);
    b.skip(4 + 1 + 1 + 6);
    const std::uint32_t maxSub = b.u(3);
    b.skip(1 + 16);
    if (maxSub > 6) return false;
    SkipProfileTierLevel(b, maxSub);
    const bool ordering = b.flag();
    for (std::uint32_t i = ordering ? 0 : maxSub; i <= maxSub; ++i) {
        b.ue();
        b.ue();
        b.ue();
    }
    const std::uint32_t maxLayerId = b.u(6), sets = b.ue();
    if (sets > 1023) return false;
    // Each layer set is one flag per layer id; the limit on `sets` keeps the product small.
    b.skip(static_cast<std::size_t>(sets) * (maxLayerId + 1));
    if (!b.flag()) return false;
    const std::uint32_t t = b.u(32), sc = b.u(32);
    if (!b.ok() || t == 0 || sc == 0) return false;
    *tick = t;
    *scale = sc;
    return true;
}

// The stream's own frame rate: the VPS's timing, else the first SPS's; null when neither states one.
const FrameRate* OwnRate(std::uint32_t tick, std::uint32_t scale, const std::map<std::uint32_t, Sps>& spss,
                         FrameRate* rate) {
    // One tick is taken as one picture, without the doubling H.264 needs: 1 tick at a scale of 25
    // gives 10000000 / 25 = 400000 units.
    if (tick == 0 && !spss.empty() && spss.begin()->second.numUnitsInTick > 0) {
        tick = spss.begin()->second.numUnitsInTick;
        scale = spss.begin()->second.timeScale;
    }
    if (tick == 0) return nullptr;
    *rate = {std::int64_t{tick} * 10000000LL, scale};
    return rate;
}

}  // namespace

EsResult ReadHevc(ByteWindow& w, EsStream& s, const EsOptions& o, FrameOut& out) {
    EsResult r;
    AnnexBScanner scanner(w);
    VideoClock clock(out);
    NalUnit u;
    std::vector<std::uint8_t> head, rbsp;  // one unit's first bytes, unescaped (kept to be refilled)
    std::map<std::uint32_t, Sps> spss;
    std::map<std::uint32_t, Pps> ppss;
    std::int64_t sequence = -1, prevTid0Poc = 0;
    std::uint32_t tick = 0, scale = 0;
    bool auHasVcl = false, auOpen = false, auSync = false;
    std::uint64_t auStart = 0;
    PictureOrder auOrder;
    if (out.WantsBytes()) scanner.Hold(0);

    // Does nothing before the first slice of a picture, so parameter sets and SEI in front stay
    // part of its access unit.
    auto closeAu = [&](std::uint64_t end) {
        if (!auHasVcl) return;
        EsFrame f;
        f.offset = auStart;
        f.size = FrameSize(end - auStart);
        f.sync = auSync;
        FrameRate own;
        clock.Add(f, auOrder, scanner.Holds(auStart), PickRate(Bounded(OwnRate(tick, scale, spss, &own)), o));
        if (out.WantsBytes()) scanner.Hold(end);
        auHasVcl = auOpen = auSync = false;
    };

    while (!out.Stopped() && scanner.Next(&u, &head)) {
        // Two header bytes and at least one byte of content are needed by the parsing below.
        if (head.size() < 3) continue;
        const int type = (head[0] >> 1) & 0x3F;
        const int tid = (head[1] & 7) - 1;
        const bool vcl = type < 32;
        // Parameter sets, delimiters, prefix SEI and the reserved types that may precede a picture
        // end the current one.
        bool startsAu = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                        (type >= 48 && type <= 55);
        if (vcl || (type >= 32 && type <= 34))
            Unescape(head.data(), std::min<std::size_t>(head.size(), 1024), &rbsp);
        bool firstSlice = false;
        std::int64_t poc = 0;
        if (vcl) {
            Bits sb(rbsp.data() + 2, rbsp.size() - 2);
            firstSlice = sb.flag();
            if (firstSlice) {
                const bool irap = type >= 16 && type <= 23;
                if (irap) sb.flag();
                auto p = ppss.find(sb.ue());
                // Leaving here keeps a picture with unknown parameter sets from opening an access
                // unit or touching the order state.
                if (p == ppss.end()) continue;
                auto sp = spss.find(p->second.spsId);
                if (sp == spss.end()) continue;
                sb.skip(p->second.extraBits);
                sb.ue();
                if (p->second.outputFlagPresent) sb.flag();
                if (sp->second.separateColourPlane) sb.u(2);
                const bool idr = type == 19 || type == 20;
                // IDR and BLA pictures restart the count, as does the first picture read, whatever
                // its type. A CRA picture later in the stream carries on the count.
                const bool resets = idr || (type >= 16 && type <= 18) || sequence < 0;
                std::int64_t lsb = idr ? 0 : sb.u(static_cast<int>(sp->second.log2MaxPocLsb));
                // Checked before `sequence` and `prevTid0Poc` change, so a damaged header leaves
                // both as they were.
                if (!sb.ok()) continue;
                const std::int64_t maxLsb = std::int64_t{1} << sp->second.log2MaxPocLsb;
                std::int64_t msb = 0;
                if (!resets) {
                    // Splits the earlier count into its high and low parts. With a range of 16 and
                    // a previous count of 30 these are 16 and 14; low bits of 2 fall by 12, at
                    // least half the range, so the high part becomes 32 and the count 34.
                    const std::int64_t prevLsb = prevTid0Poc & (maxLsb - 1), prevMsb = prevTid0Poc - prevLsb;
                    msb = prevMsb;
                    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
                        msb += maxLsb;
                    else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
                        msb -= maxLsb;
                }
                poc = msb + lsb;
                if (resets) ++sequence;
                const bool leading = type >= 6 && type <= 9;
                const bool subLayerNonRef = type <= 14 && type % 2 == 0;
                // Leading and sub-layer non-reference pictures, and those in higher temporal
                // layers, may be absent from a stream, so they must not serve as the base for the
                // next count.
                if (tid == 0 && !leading && !subLayerNonRef) prevTid0Poc = poc;
                startsAu = true;
            }
        }
        // `auOrder` still describes the finished picture; the new count waits in `poc` until that
        // one is closed.
        if (startsAu && auHasVcl) closeAu(u.start);
        if (!auOpen) {
            auStart = u.start;
            auOpen = true;
        }
        // The first VPS that states a timing is kept; later ones are not parsed.
        if (type == 32 && tick == 0) {
            ParseVpsTiming(rbsp, &tick, &scale);
        } else if (type == 33) {
            std::uint32_t id = 0;
            Sps sp;
            // A set that fails to parse is ignored, and an earlier one with the same id stays in
            // force.
            if (ParseSps(rbsp, &id, &sp) && id < 16) spss[id] = sp;
        } else if (type == 34) {
            Bits pb(rbsp.data() + 2, rbsp.size() - 2);
            const std::uint32_t id = pb.ue();
            Pps p;
            p.spsId = pb.ue();
            p.dependentSlices = pb.flag();
            p.outputFlagPresent = pb.flag();
            p.extraBits = pb.u(3);
            if (pb.ok() && id < 64) ppss[id] = p;
        }
        if (vcl && firstSlice) {
            auOrder = {sequence, poc};
            auHasVcl = true;
            // All random access types count as sync frames, CRA and BLA as well as IDR.
            auSync = type >= 16 && type <= 23;
        }
    }
    // When the sink has ended the scan, the open picture is not handed on and no rate is chosen.
    if (out.Stopped()) return r;
    closeAu(w.Size());
    if (clock.Pictures() == 0 || spss.empty()) {
        r.error = "no HEVC pictures found";
        return r;
    }
    s.info.width = spss.begin()->second.width;
    s.info.height = spss.begin()->second.height;
    FrameRate own;
    // The choice can fail and set an error, which is why it is tested before the clock is
    // finished.
    const FrameRate rate = ChooseRate(s, OwnRate(tick, scale, spss, &own), o, r);
    if (!r.error.empty()) return r;
    clock.Finish(rate);
    r.ok = true;
    return r;
}
