// H.264 Annex B: access units by the NAL-unit rules of the standard, presentation times from the picture
// order count.
#include <map>
#include <string>

#include "analysis/avc_profiles.h"
#include "es/annexb_scanner.h"
#include "es/bits.h"
#include "es/es_stream.h"
#include "es/video_timing.h"

namespace {

// Cuts an H.264 byte stream into access units and hands each to the clock with its place in
// presentation order. ReadH264 takes the NAL units in stream order: parameter sets go into maps by
// id, and a slice finds its PPS and through it the SPS that gives the widths of its header fields.
// The first slice of a picture moves PocCounter on once, and the count is paired with a sequence
// number that rises at every IDR picture. An access unit is closed when a unit that may begin the
// next one arrives, before that unit's contents are taken in. Picture size, stored parameter sets
// and final rate are settled after the last unit.
struct Sps {
    std::uint32_t profile = 0, level = 0, chromaFormat = 1;
    bool separateColourPlane = false;
    std::uint32_t log2MaxFrameNum = 4, pocType = 0, log2MaxPocLsb = 4;
    bool deltaPicOrderAlwaysZero = false;
    std::int32_t offsetForNonRefPic = 0, offsetForTopToBottomField = 0;
    std::vector<std::int32_t> offsetForRefFrame;
    bool frameMbsOnly = true;
    std::uint32_t width = 0, height = 0;
    bool timing = false;
    std::uint32_t numUnitsInTick = 0, timeScale = 0;
};

struct Pps {
    std::uint32_t spsId = 0;
    bool bottomFieldPicOrderInFramePresent = false;
};

// Moves past one scaling list without keeping it. Once `next` becomes 0 the rest of the list
// repeats `last` and has no more deltas in the stream, so the loop runs on without reading. With
// `last` 8, a first delta of -8 gives (8 - 8 + 256) % 256 = 0, and nothing further is read.
void SkipScalingList(Bits& b, int size) {
    std::int32_t last = 8, next = 8;
    for (int j = 0; j < size && b.ok(); ++j) {
        // A damaged delta can be any 32-bit value.
        if (next != 0) next = static_cast<std::int32_t>((std::int64_t{last} + b.se() + 256) % 256);
        last = next == 0 ? last : next;
    }
}

// Reads from the byte after the NAL header up to the VUI timing; the fields in between are read
// just to reach it. The buffer must hold at least the header byte, which the caller's size check
// ensures.
bool ParseSps(const std::vector<std::uint8_t>& rbsp, std::uint32_t* id, Sps* s) {
    Bits b(rbsp.data() + 1, rbsp.size() - 1);
    s->profile = b.u(8);
    b.u(8);
    s->level = b.u(8);
    *id = b.ue();
    // Profiles without these fields keep the default chroma format 1, which is 4:2:0.
    if (AvcProfileHasChromaFormat(s->profile)) {
        s->chromaFormat = b.ue();
        if (s->chromaFormat == 3) s->separateColourPlane = b.flag();
        b.ue();
        b.ue();
        b.flag();
        if (b.flag()) {
            // 4:4:4 has twelve lists, the other formats eight; the first six are 4x4 lists of 16
            // entries, the rest 8x8 lists of 64.
            for (int i = 0; i < (s->chromaFormat == 3 ? 12 : 8); ++i)
                if (b.flag()) SkipScalingList(b, i < 6 ? 16 : 64);
        }
    }
    s->log2MaxFrameNum = b.ue() + 4;
    s->pocType = b.ue();
    // These limits bound the bit counts that slice headers are later read with and the shifts in
    // PocCounter.
    if (s->log2MaxFrameNum > 16 || s->pocType > 2) return false;
    if (s->pocType == 0) {
        s->log2MaxPocLsb = b.ue() + 4;
        if (s->log2MaxPocLsb > 16) return false;
    } else if (s->pocType == 1) {
        s->deltaPicOrderAlwaysZero = b.flag();
        s->offsetForNonRefPic = b.se();
        s->offsetForTopToBottomField = b.se();
        const std::uint32_t n = b.ue();
        if (n > 255) return false;
        for (std::uint32_t i = 0; i < n; ++i) s->offsetForRefFrame.push_back(b.se());
    }
    b.ue();  // max_num_ref_frames
    b.flag();
    // The height counts map units, which cover two macroblock rows when the stream may hold
    // fields; `fullH` doubles it then.
    const std::uint32_t wMbs = b.ue() + 1, hMapUnits = b.ue() + 1;
    s->frameMbsOnly = b.flag();
    if (!s->frameMbsOnly) b.flag();
    b.flag();
    std::uint32_t crop[4] = {0, 0, 0, 0};
    if (b.flag())
        for (auto& c : crop) c = b.ue();
    if (b.flag()) {  // VUI
        // Aspect ratio 255 is the explicit one, followed by two 16-bit numbers.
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
        if (b.flag()) {
            s->numUnitsInTick = b.u(32);
            s->timeScale = b.u(32);
            // Timing counts when both numbers are nonzero, so the rate made from it has neither a
            // zero duration nor a zero denominator.
            s->timing = b.ok() && s->numUnitsInTick > 0 && s->timeScale > 0;
        }
    }
    const std::uint32_t subW = (s->chromaFormat == 1 || s->chromaFormat == 2) ? 2 : 1;
    const std::uint32_t subH = s->chromaFormat == 1 ? 2 : 1;
    // Cropping is stated in chroma sample units, doubled vertically when fields are possible. A
    // 4:2:0 frame-only stream of 120 x 68 macroblocks is 1920 x 1088; a bottom crop of 4 takes off
    // 2 * 4 = 8 rows and leaves 1080.
    const std::uint32_t cropX = s->chromaFormat == 0 || s->separateColourPlane ? 1 : subW;
    const std::uint32_t cropY =
        (s->chromaFormat == 0 || s->separateColourPlane ? 1 : subH) * (s->frameMbsOnly ? 1 : 2);
    const std::uint32_t fullW = wMbs * 16, fullH = (s->frameMbsOnly ? 1 : 2) * hMapUnits * 16;
    const std::uint32_t cw = cropX * (crop[0] + crop[1]), ch = cropY * (crop[2] + crop[3]);
    if (cw >= fullW || ch >= fullH || wMbs > 1024 || hMapUnits > 1024) return false;
    s->width = fullW - cw;
    s->height = fullH - ch;
    return b.ok() || s->width > 0;
}

// Fields that a slice does not carry stay 0, and PocCounter relies on that when it adds the
// deltas.
struct SliceHeader {
    std::uint32_t firstMb = 0, ppsId = 0, frameNum = 0;
    bool field = false, bottom = false;
    std::uint32_t pocLsb = 0;
    std::int32_t deltaPocBottom = 0, deltaPoc[2] = {0, 0};
};

// Reads as far as the picture order count fields. False when the PPS or its SPS has not been seen,
// since the later field widths are then unknown. `spsOut` points into `spss`: the entry stays in
// place while others are added, but a later set with the same id overwrites what it points to.
bool ParseSliceHeader(const std::vector<std::uint8_t>& rbsp, bool idr,
                      const std::map<std::uint32_t, Pps>& ppss, const std::map<std::uint32_t, Sps>& spss,
                      SliceHeader* h, const Sps** spsOut) {
    Bits b(rbsp.data() + 1, rbsp.size() - 1);
    h->firstMb = b.ue();
    b.ue();  // slice_type
    h->ppsId = b.ue();
    auto p = ppss.find(h->ppsId);
    if (p == ppss.end()) return false;
    auto s = spss.find(p->second.spsId);
    if (s == spss.end()) return false;
    const Sps& sps = s->second;
    if (sps.separateColourPlane) b.u(2);
    h->frameNum = b.u(static_cast<int>(sps.log2MaxFrameNum));
    if (!sps.frameMbsOnly) {
        h->field = b.flag();
        if (h->field) h->bottom = b.flag();
    }
    // IDR slices carry an extra id here; leaving it unread would shift the order count fields that
    // follow.
    if (idr) b.ue();
    if (sps.pocType == 0) {
        h->pocLsb = b.u(static_cast<int>(sps.log2MaxPocLsb));
        if (p->second.bottomFieldPicOrderInFramePresent && !h->field) h->deltaPocBottom = b.se();
    } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
        h->deltaPoc[0] = b.se();
        if (p->second.bottomFieldPicOrderInFramePresent && !h->field) h->deltaPoc[1] = b.se();
    }
    *spsOut = &sps;
    return b.ok();
}

// Picture order count state across pictures (the three derivations of the standard).
class PocCounter {
  public:
    // Must be called once a picture and in decoding order, because each result builds on the state
    // the last call left.
    std::int64_t Next(const Sps& sps, const SliceHeader& h, bool idr, int nalRefIdc) {
        const std::int64_t maxFrameNum = std::int64_t{1} << sps.log2MaxFrameNum;
        std::int64_t top = 0, bottom = 0;
        if (sps.pocType == 0) {
            const std::int64_t maxLsb = std::int64_t{1} << sps.log2MaxPocLsb;
            if (idr) prevMsb_ = prevLsb_ = 0;
            const std::int64_t lsb = h.pocLsb;
            std::int64_t msb = prevMsb_;
            // The stream sends just the low bits, so a jump of half the range or more is taken as
            // a wrap. With 4 bits (range 16), 14 followed by 2 falls by 12, so the high part grows
            // by 16 and the count is 18. With 2 followed by 14 it shrinks by 16, giving -2.
            if (lsb < prevLsb_ && prevLsb_ - lsb >= maxLsb / 2)
                msb += maxLsb;
            else if (lsb > prevLsb_ && lsb - prevLsb_ > maxLsb / 2)
                msb -= maxLsb;
            top = msb + lsb;
            bottom = h.field ? top : top + h.deltaPocBottom;
            // Non-reference pictures leave the state alone: the next picture's low bits are
            // relative to the last reference picture.
            if (nalRefIdc != 0) {
                prevMsb_ = msb;
                prevLsb_ = lsb;
            }
        } else {
            std::int64_t offset = 0;
            // A frame number below the previous one means it wrapped: with a range of 16, 15
            // followed by 0 adds 16 to the offset. An IDR picture starts again at 0.
            if (!idr)
                offset = prevFrameNum_ > h.frameNum ? prevFrameNumOffset_ + maxFrameNum : prevFrameNumOffset_;
            if (sps.pocType == 2) {
                // Type 2 presents pictures in decoding order. Frame number 3 gives 6 for a
                // reference picture and 5 for a non-reference one, which puts it just before the
                // reference picture of that number.
                top = idr ? 0 : 2 * (offset + h.frameNum) - (nalRefIdc == 0 ? 1 : 0);
                bottom = top;
            } else {
                const std::int64_t n = static_cast<std::int64_t>(sps.offsetForRefFrame.size());
                std::int64_t abs = n != 0 ? offset + h.frameNum : 0;
                if (nalRefIdc == 0 && abs > 0) --abs;
                std::int64_t expected = 0;
                if (abs > 0) {
                    std::int64_t perCycle = 0;
                    for (auto v : sps.offsetForRefFrame) perCycle += v;
                    // Whole cycles of the offset list are added by one multiplication, then the
                    // started cycle entry by entry. With offsets {2, 4} and `abs` 3, `cycle` is 1
                    // and `inCycle` 0, so the result is 6 + 2 = 8. `abs` is above 0 just when the
                    // list has entries, so `n` is not 0 here.
                    const std::int64_t cycle = (abs - 1) / n, inCycle = (abs - 1) % n;
                    expected = cycle * perCycle;
                    for (std::int64_t i = 0; i <= inCycle; ++i) expected += sps.offsetForRefFrame[i];
                }
                if (nalRefIdc == 0) expected += sps.offsetForNonRefPic;
                top = expected + h.deltaPoc[0];
                bottom = h.field ? expected + sps.offsetForTopToBottomField + h.deltaPoc[0]
                                 : top + sps.offsetForTopToBottomField + h.deltaPoc[1];
            }
            prevFrameNumOffset_ = offset;
            prevFrameNum_ = h.frameNum;
        }
        if (h.field) return h.bottom ? bottom : top;
        // A frame is placed by the earlier of its two fields.
        return std::min(top, bottom);
    }

  private:
    // The first two belong to type 0, the frame number pair to types 1 and 2.
    std::int64_t prevMsb_ = 0, prevLsb_ = 0, prevFrameNumOffset_ = 0;
    std::uint32_t prevFrameNum_ = 0;
};

// What one sample entry describes of a stream: its picture size, profile and chroma format, and how its
// slices number their pictures (which the stored parameter set alone tells the decoder).
std::string SpsShape(const Sps& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + ", profile " + std::to_string(s.profile) +
           ", chroma format " + std::to_string(s.chromaFormat) + (s.frameMbsOnly ? "" : ", fields");
}
// Level and timing are not compared, so a set that differs in those alone is accepted as the same
// stream.
bool SameStream(const Sps& a, const Sps& b) {
    return SpsShape(a) == SpsShape(b) && a.separateColourPlane == b.separateColourPlane &&
           a.log2MaxFrameNum == b.log2MaxFrameNum && a.pocType == b.pocType &&
           a.log2MaxPocLsb == b.log2MaxPocLsb;
}

// The refusal of a sequence parameter set at byte `at`, before picture `picture` (from 1), that describes
// another stream than `first`.
std::string SpsChange(const Sps& first, const Sps& next, std::uint64_t picture, std::uint64_t at) {
    const std::string what = SpsShape(first) == SpsShape(next)
                                 ? "the numbering of the pictures changes"
                                 : "the stream changes from " + SpsShape(first) + " to " + SpsShape(next);
    return "H.264 picture " + std::to_string(picture) + " (byte " + std::to_string(at) + "): " + what +
           "; one track cannot describe both";
}

// Writes a 16-bit big-endian length and then the bytes: 300 bytes get the prefix 01 2C. `n` must
// be below 65536, or the prefix loses its upper bits.
void AppendParamSet(std::vector<std::uint8_t>* out, const std::uint8_t* p, std::size_t n) {
    out->push_back(static_cast<std::uint8_t>(n >> 8));
    out->push_back(static_cast<std::uint8_t>(n));
    out->insert(out->end(), p, p + n);
}

// The stream's own frame rate from its first SPS, null when it states none.
const FrameRate* OwnRate(const std::map<std::uint32_t, Sps>& spss, FrameRate* rate) {
    // The map is ordered by id, so "first" is the lowest id received so far. H.264 ticks count
    // fields and a frame lasts two, hence the factor 2: 1 tick at a time scale of 50 gives
    // 20000000 / 50 = 400000 units, or 25 frames per second.
    if (spss.empty() || !spss.begin()->second.timing) return nullptr;
    const Sps& first = spss.begin()->second;
    *rate = {2LL * first.numUnitsInTick * 10000000LL, first.timeScale};
    return rate;
}

}  // namespace

EsResult ReadH264(ByteWindow& w, EsStream& s, const EsOptions& o, FrameOut& out) {
    EsResult r;
    AnnexBScanner scanner(w);
    VideoClock clock(out);
    NalUnit u;
    std::vector<std::uint8_t> head, rbsp;  // one unit's first bytes, unescaped (kept to be refilled)
    std::map<std::uint32_t, Sps> spss;
    std::map<std::uint32_t, Pps> ppss;
    std::vector<std::uint8_t> spsBytes, ppsBytes;
    PocCounter poc;
    // -1 until the first picture; a stream that does not begin with an IDR picture still gets
    // sequence 0.
    std::int64_t sequence = -1;
    // An access unit can be open without a picture: parameter sets and other units in front of a
    // picture set its start, and the first slice then sets `auHasVcl`.
    bool auHasVcl = false, auOpen = false;
    std::uint64_t auStart = 0;
    bool auSync = false;
    PictureOrder auOrder;
    const Sps* lastSps = nullptr;
    if (out.WantsBytes()) scanner.Hold(0);

    // `end` is the start of the next access unit or the end of the input. Without a picture it
    // changes nothing, so the units gathered so far stay with the picture to come.
    auto closeAu = [&](std::uint64_t end) {
        if (!auHasVcl) return;
        EsFrame f;
        f.offset = auStart;
        f.size = FrameSize(end - auStart);
        f.sync = auSync;
        FrameRate own;
        clock.Add(f, auOrder, scanner.Holds(auStart), PickRate(Bounded(OwnRate(spss, &own)), o));
        // The hold moves up after the frame has been handed on; moving it earlier could release
        // bytes the sink still has to copy.
        if (out.WantsBytes()) scanner.Hold(end);
        auHasVcl = false;
        auSync = false;
        auOpen = false;
    };

    while (!out.Stopped() && scanner.Next(&u, &head)) {
        if (head.empty()) continue;
        const std::uint8_t header = head[0];
        const int type = header & 0x1F, refIdc = (header >> 5) & 3;
        const bool vcl = type == 1 || type == 5;
        // SEI, parameter sets, access unit delimiters and types 14 to 18 start a new access unit
        // when they follow a picture's slices.
        bool startsAu = (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
        SliceHeader sh;
        const Sps* sps = nullptr;
        if (vcl || type == 7 || type == 8)
            Unescape(head.data(), std::min<std::size_t>(head.size(), 512), &rbsp);
        if (vcl) {
            // A slice whose parameter sets are unknown is passed over before it can open an access
            // unit or count as a picture.
            if (!ParseSliceHeader(rbsp, type == 5, ppss, spss, &sh, &sps)) continue;
            startsAu = sh.firstMb == 0;
        }
        // Closing comes first: it needs the old start and order, and the rate as known before this
        // unit's parameter set is stored.
        if (startsAu && auHasVcl) closeAu(u.start);
        if (!auOpen) {
            auStart = u.start;
            auOpen = true;
        }
        // Parameter sets are copied from `head`, so one that reaches past it would be stored cut
        // short.
        if ((type == 7 || type == 8) && u.end - u.payload > head.size()) {
            r.error = "a parameter set larger than " + std::to_string(head.size()) + " bytes";
            return r;
        }
        if (type == 7) {
            std::uint32_t id = 0;
            Sps parsed;
            if (rbsp.size() > 4 && ParseSps(rbsp, &id, &parsed) && id < 32) {
                if (!spss.empty() && !SameStream(spss.begin()->second, parsed)) {
                    // The set has already closed the picture before it, so the one it applies to
                    // is the count plus one.
                    r.error = SpsChange(spss.begin()->second, parsed, clock.Pictures() + 1, u.start);
                    return r;
                }
                if (spss.find(id) == spss.end() && spsBytes.empty())
                    AppendParamSet(&spsBytes, head.data(), head.size());
                spss[id] = parsed;
            }
        } else if (type == 8) {
            Bits pb(rbsp.data() + 1, rbsp.size() - 1);
            const std::uint32_t id = pb.ue();
            Pps p;
            p.spsId = pb.ue();
            pb.flag();
            p.bottomFieldPicOrderInFramePresent = pb.flag();
            if (pb.ok() && id < 256) {
                if (ppss.find(id) == ppss.end() && ppsBytes.empty())
                    AppendParamSet(&ppsBytes, head.data(), head.size());
                ppss[id] = p;
            }
        }
        // Later slices of the picture have a nonzero first macroblock and must not advance the
        // order count again.
        if (vcl && sh.firstMb == 0 && !auHasVcl) {
            const bool idr = type == 5;
            // The order count restarts at an IDR picture; the sequence number keeps pictures after
            // it behind those before it.
            if (idr || sequence < 0) ++sequence;
            auOrder = {sequence, poc.Next(*sps, sh, idr, refIdc)};
            auHasVcl = true;
            auSync = idr;
            lastSps = sps;
        }
    }
    // A scan ended by the sink returns before `ok` is set here and without an error text.
    if (out.Stopped()) return r;
    // No further unit closes the last picture, so it runs to the end of the input.
    closeAu(w.Size());
    if (clock.Pictures() == 0 || !lastSps) {
        r.error = "no H.264 pictures found";
        return r;
    }
    const Sps& first = spss.begin()->second;
    s.info.width = first.width;
    s.info.height = first.height;
    s.info.profile = static_cast<std::uint8_t>(first.profile);
    s.info.level = static_cast<std::uint8_t>(first.level);
    s.info.sequenceHeader = spsBytes;
    s.info.sequenceHeader.insert(s.info.sequenceHeader.end(), ppsBytes.begin(), ppsBytes.end());
    FrameRate own;
    // The rate is chosen again now that all parameter sets are in; pictures were added at the rate
    // known at the time.
    const FrameRate rate = ChooseRate(s, OwnRate(spss, &own), o, r);
    if (!r.error.empty()) return r;
    clock.Finish(rate);
    r.ok = true;
    return r;
}
