#include "analysis/avc_convert.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "analysis/avc_sps.h"
#include "analysis/hdr_sei.h"
#include "analysis/start_code.h"
#include "media/stream_state.h"

namespace {

// Room the payload keeps beyond the input: one byte per NAL unit whose 3-byte start code becomes a
// 4-byte length.
constexpr std::uint32_t kPayloadSlack = 128;
constexpr std::uint32_t kLengthPrefix = 4;
constexpr std::uint32_t kMinSampleLength = 4;

// NAL unit types.
constexpr std::uint32_t kNalSlice = 1;
constexpr std::uint32_t kNalIdrSlice = 5;
constexpr std::uint32_t kNalSei = 6;
constexpr std::uint32_t kNalSps = 7;
constexpr std::uint32_t kNalPps = 8;
constexpr std::uint32_t kNalFiller = 12;
constexpr std::uint32_t kNalSubsetSps = 15;
constexpr std::uint32_t kNalSliceExtension = 20;  // MVC non-base-view slice
constexpr std::uint32_t kNalMvcReserved30 = 30;
constexpr std::uint32_t kNalMvcReserved31 = 31;

// Offset of the first start code (00 00 01 or 00 00 00 01) at or after from, with its length in *code,
// or length when there is none.
std::uint32_t NextStartCode(const std::uint8_t* d, std::uint32_t length, std::uint32_t from, std::uint32_t* code) {
    const std::size_t one = FindStartCodeOne(d, from, length);
    if (one >= length) return length;
    const bool four = one >= std::size_t{from} + 3 && d[one - 3] == 0;
    *code = four ? 4 : 3;
    return static_cast<std::uint32_t>(one - *code + 1);
}

struct NalUnit {
    std::uint32_t offset;  // of the header byte
    std::uint32_t length;  // header included, trailing zero bytes excluded
    std::uint32_t startCodeLength;
};

// Walks the NAL units of an Annex B sample; bytes outside NAL units are skipped.
class NalScanner {
  public:
    NalScanner(const std::uint8_t* data, std::uint32_t length) : data_(data), length_(length) {}

    bool Next(NalUnit& nal) {
        std::uint32_t code = 0;
        const std::uint32_t start = pos_ < length_ ? NextStartCode(data_, length_, pos_, &code) : length_;
        const std::uint32_t header = start + code;
        if (start >= length_ || header >= length_) {
            pos_ = length_;
            return false;
        }
        // The next start code ends the unit; the search includes the header position itself.
        std::uint32_t nextCode = 0;
        const std::uint32_t end = NextStartCode(data_, length_, header, &nextCode);
        pos_ = end;
        std::uint32_t last = std::max(end, header + 1);
        while (last > header + 1 && data_[last - 1] == 0) --last;
        nal = {header, last - header, code};
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::uint32_t length_;
    std::uint32_t pos_ = 0;
};

// Walks the NAL units of a sample in which each unit follows its big-endian length of `size` bytes (1, 2
// or 4). A length that runs past the sample, or of 0, ends the walk: what follows cannot be framed.
class LengthPrefixScanner {
  public:
    LengthPrefixScanner(const std::uint8_t* data, std::uint32_t length, std::uint32_t size)
        : data_(data), length_(length), size_(size) {}

    bool Next(NalUnit& nal) {
        if (length_ - pos_ <= size_) return false;
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < size_; ++i) n = n << 8 | data_[pos_ + i];
        const std::uint32_t header = pos_ + size_;
        if (n == 0 || n > length_ - header) return false;
        nal = {header, n, size_};
        pos_ = header + n;
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::uint32_t length_;
    std::uint32_t size_;
    std::uint32_t pos_ = 0;
};

// Hands each NAL unit of a sample, framed as the stream delivers them, to `take` until it returns false.
template <typename Take>
void ForEachUnit(const StreamState& s, const std::uint8_t* data, std::uint32_t length, Take take) {
    NalUnit nal;
    if (IsNalLengthSize(s.nalLengthSize)) {
        LengthPrefixScanner scanner(data, length, s.nalLengthSize);
        while (scanner.Next(nal) && take(nal)) {
        }
    } else if (length >= kMinSampleLength) {
        NalScanner scanner(data, length);
        while (scanner.Next(nal) && take(nal)) {
        }
    }
}

// The units of one sample, found in one pass; most samples fit the inline part.
class UnitList {
  public:
    void Add(const NalUnit& nal) {
        if (count_ < kInline)
            inline_[count_] = nal;
        else
            more_.push_back(nal);
        ++count_;
        bound_ += kLengthPrefix + nal.length;
    }
    std::size_t Count() const { return count_; }
    const NalUnit& operator[](std::size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }
    // Bytes the payload needs if every unit were kept: a 4-byte length per unit plus its bytes.
    std::uint64_t Bound() const { return bound_; }

  private:
    static constexpr std::size_t kInline = 64;
    NalUnit inline_[kInline];
    std::vector<NalUnit> more_;
    std::size_t count_ = 0;
    std::uint64_t bound_ = 0;
};

std::uint8_t ByteAfterHeader(const std::uint8_t* data, const NalUnit& nal, std::uint32_t index) {
    return index + 1 < nal.length ? data[nal.offset + 1 + index] : 0;  // a short unit reads as zeros
}

void StoreEntry(ParamSetEntry& entry, const std::uint8_t* data, const NalUnit& nal) {
    std::memcpy(entry.bytes, data + nal.offset, nal.length);
    entry.nalLength = nal.length;
}

struct PpsSpan {
    std::uint32_t offset;
    std::uint32_t length;
};

// What one call gathers before it updates the PPS lists.
struct SampleScan {
    std::uint32_t spsCount = 0;
    std::uint32_t subsetSpsCount = 0;
    std::uint32_t ppsCount = 0;
    std::uint32_t ppsStartCodeLength = 0;  // of the last staged PPS
    PpsSpan pps[AvcConfig::kListSize] = {};
    std::uint32_t sliceCount = 0;
    bool baseViewSlice = false;
    bool mvc = false;
};

bool Fits(const NalUnit& nal, std::uint32_t count) {
    return nal.length <= ParamSetEntry::kCapacity && count < static_cast<std::uint32_t>(AvcConfig::kListSize);
}

void StoreSps(StreamState& s, SampleScan& scan, const std::uint8_t* data, const NalUnit& nal) {
    AvcConfig& a = s.avc;
    const std::uint32_t k = ++scan.spsCount;
    ParamSetEntry& entry = a.sps[k - 1];
    StoreEntry(entry, data, nal);
    a.sps[0].startCodeLength = nal.startCodeLength;
    a.sps[0].nalType = kNalSps;
    a.avcProfile = ByteAfterHeader(data, nal, 0);
    const std::uint8_t constraints = ByteAfterHeader(data, nal, 1);
    a.avcConstraints = s.xavcMode ? constraints : static_cast<std::uint8_t>(constraints >> 4);
    a.avcLevel = ByteAfterHeader(data, nal, 2);
    a.spsCount = static_cast<std::uint8_t>(std::max<std::uint32_t>(a.spsCount, k));
    // The entry just stored is parsed, so each entry's record always describes its own bytes.
    ParseAvcSps(entry);
    if (s.xavcMode) {
        a.chromaFormat = static_cast<std::uint8_t>(entry.parsed.chroma_format_idc);
        a.bitDepthLumaMinus8 = static_cast<std::uint8_t>(entry.parsed.bit_depth_luma_minus8);
        a.bitDepthChromaMinus8 = static_cast<std::uint8_t>(entry.parsed.bit_depth_chroma_minus8);
    }
}

void StoreSubsetSps(StreamState& s, SampleScan& scan, const std::uint8_t* data, const NalUnit& nal) {
    AvcConfig& a = s.avc;
    const std::uint32_t k = ++scan.subsetSpsCount;
    StoreEntry(a.subsetSps[k - 1], data, nal);
    a.subsetSps[0].startCodeLength = nal.startCodeLength;
    a.subsetSps[0].nalType = kNalSubsetSps;
    a.mvcProfile = ByteAfterHeader(data, nal, 0);
    a.mvcConstraints = static_cast<std::uint8_t>(ByteAfterHeader(data, nal, 1) >> 4);
    a.mvcLevel = ByteAfterHeader(data, nal, 2);
    a.subsetSpsCount = static_cast<std::uint8_t>(std::max<std::uint32_t>(a.subsetSpsCount, k));
}

// The staged PPS replace the first entries of a list; only the first entry carries the start-code
// length and type.
void ReplacePps(ParamSetEntry* list, std::uint8_t& count, const SampleScan& scan, const std::uint8_t* data) {
    for (std::uint32_t i = 0; i < scan.ppsCount; ++i) {
        ParamSetEntry& entry = list[i];
        std::memcpy(entry.bytes, data + scan.pps[i].offset, scan.pps[i].length);
        entry.nalLength = scan.pps[i].length;
        entry.startCodeLength = i == 0 ? scan.ppsStartCodeLength : 0;
        entry.nalType = i == 0 ? kNalPps : 0u;
    }
    count = static_cast<std::uint8_t>(std::max<std::uint32_t>(count, scan.ppsCount));
}

void MarkMvc(StreamState& s, SampleScan& scan) {
    scan.mvc = true;
    s.mvcPresent = true;
}

// Handles one unit; returns true when it belongs in the payload.
bool TakeNal(StreamState& s, SampleScan& scan, const std::uint8_t* data, const NalUnit& nal) {
    switch (data[nal.offset] & 0x1F) {
        case kNalSlice:
            scan.baseViewSlice = true;
            if (scan.sliceCount == 0) {
                s.nalKeyFrame = 0;
            } else {
                ++scan.sliceCount;
            }
            return true;
        case kNalIdrSlice:
            ++scan.sliceCount;
            scan.baseViewSlice = true;
            s.nalKeyFrame = 1;
            return true;
        case kNalSei:
            if (nal.length > 1) ReadHdrSei(data + nal.offset + 1, nal.length - 1, s.hdr);
            return true;
        case kNalSps:
            if (!Fits(nal, scan.spsCount)) return true;
            StoreSps(s, scan, data, nal);
            return false;
        case kNalPps:
            if (!Fits(nal, scan.ppsCount)) return true;
            scan.pps[scan.ppsCount++] = {nal.offset, nal.length};
            scan.ppsStartCodeLength = nal.startCodeLength;
            return false;
        case kNalFiller:
            return false;
        case kNalSubsetSps:
            MarkMvc(s, scan);
            if (!Fits(nal, scan.subsetSpsCount)) return true;
            StoreSubsetSps(s, scan, data, nal);
            return false;
        case kNalSliceExtension:
        case kNalMvcReserved30:
        case kNalMvcReserved31:
            MarkMvc(s, scan);
            return true;
        default:
            return true;
    }
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

void ConvertAvcSample(StreamState& s, const std::uint8_t* data, std::uint32_t length,
                      SampleBuffer& payload, std::uint32_t* payloadLength) {
    if (!data || !payloadLength) return;
    UnitList units;
    ForEachUnit(s, data, length, [&](const NalUnit& nal) {
        units.Add(nal);
        return true;
    });
    const std::uint64_t capacity = std::max<std::uint64_t>(std::uint64_t{length} + kPayloadSlack, units.Bound());
    // A payload whose length could not be counted, or no memory for it: the sample is lost, not
    // the stream.
    if (capacity > std::numeric_limits<std::uint32_t>::max()) {
        payload.Reserve(0);
        return;
    }
    if (!payload.Reserve(capacity) || length < kMinSampleLength) return;

    SampleScan scan;
    std::uint8_t* out = payload.get();
    for (std::size_t i = 0; i < units.Count(); ++i) {
        const NalUnit& nal = units[i];
        if (!TakeNal(s, scan, data, nal)) continue;
        PutU32(out, nal.length);
        std::memcpy(out + kLengthPrefix, data + nal.offset, nal.length);
        out += kLengthPrefix + nal.length;
        *payloadLength += kLengthPrefix + nal.length;
    }

    if (scan.ppsCount > 0) {
        AvcConfig& a = s.avc;
        if (!scan.mvc || scan.baseViewSlice) ReplacePps(a.pps, a.ppsCount, scan, data);
        if (scan.mvc) ReplacePps(a.mvcPps, a.mvcPpsCount, scan, data);
    }
    s.avcSampleClass = !scan.mvc ? 0 : (scan.baseViewSlice ? 2 : 1);
}

namespace {

// The fields of an SPS that one sample entry cannot have two of: the picture's size and cropping, its
// profile and chroma format, and frame or field coding.
bool SamePicture(const ParsedSps& a, const ParsedSps& b) {
    return a.profile_idc == b.profile_idc && a.chroma_format_idc == b.chroma_format_idc &&
           a.pic_width_in_mbs_minus1 == b.pic_width_in_mbs_minus1 &&
           a.pic_height_in_map_units_minus1 == b.pic_height_in_map_units_minus1 &&
           a.frame_mbs_only_flag == b.frame_mbs_only_flag && a.frame_crop_left_offset == b.frame_crop_left_offset &&
           a.frame_crop_right_offset == b.frame_crop_right_offset &&
           a.frame_crop_top_offset == b.frame_crop_top_offset &&
           a.frame_crop_bottom_offset == b.frame_crop_bottom_offset;
}

}  // namespace

bool AvcSampleChangesStream(const StreamState& s, const std::uint8_t* data, std::uint32_t length) {
    const ParamSetEntry& stored = s.avc.sps[0];
    if (!data || stored.nalLength == 0) return false;
    std::unique_ptr<ParamSetEntry> seen;
    bool changed = false;
    ForEachUnit(s, data, length, [&](const NalUnit& unit) {
        if ((data[unit.offset] & 0x1F) != kNalSps || unit.length > ParamSetEntry::kCapacity) return true;
        if (!seen) seen.reset(new (std::nothrow) ParamSetEntry);
        if (!seen) return false;  // without memory to look, the sample is taken as it comes
        StoreEntry(*seen, data, unit);
        ParseAvcSps(*seen);
        changed = !SamePicture(stored.parsed, seen->parsed);
        return !changed;
    });
    return changed;
}

void TakeAvcParameterSets(StreamState& s, const std::uint8_t* data, std::uint32_t length) {
    if (!data) return;
    SampleScan scan;
    LengthPrefixScanner scanner(data, length, 2);
    NalUnit nal;
    while (scanner.Next(nal)) {
        const std::uint32_t type = data[nal.offset] & 0x1F;
        if (type == kNalSps || type == kNalPps || type == kNalSubsetSps) TakeNal(s, scan, data, nal);
    }
    if (scan.ppsCount > 0) ReplacePps(s.avc.pps, s.avc.ppsCount, scan, data);
}

void ResetAvcConfig(StreamState& s) {
    AvcConfig& a = s.avc;
    a.avcProfile = 0;
    a.avcConstraints = 0;
    a.avcLevel = 0;
    a.avcLengthSizeMinusOne = 3;
    a.spsCount = 1;
    a.ppsCount = 1;
    a.mvcProfile = 0;
    a.mvcConstraints = 0;
    a.mvcLevel = 0;
    a.subsetSpsCount = 0;
    a.mvcPpsCount = 0;
    a.chromaFormat = 0;
    a.bitDepthLumaMinus8 = 0;
    a.bitDepthChromaMinus8 = 0;
    s.mvcPresent = false;
    s.avcSampleClass = 3;
}
