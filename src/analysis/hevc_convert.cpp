/*
 * Turns start-code framed HEVC samples into payloads in which a 4-byte big-endian length precedes
 * each unit, and fills the stream's HEVC configuration along the way. ConvertHevcSample finds the
 * units one by one with FindStartCode, acts on their type and appends them through PayloadWriter.
 * The first VPS, SPS and PPS are also copied into s.hevc, where the VPS and SPS are parsed for the
 * configuration fields; they stay in the payload as well. A count of 0 is what admits a parameter
 * set, so later ones are only passed through until ResetHevcConfig clears the counts.
 */
#include "analysis/hevc_convert.h"

#include <cmath>

#include <algorithm>
#include <cstring>
#include <new>

#include "analysis/hdr_sei.h"
#include "analysis/hevc_bit_ring.h"
#include "analysis/hevc_nal_type.h"
#include "analysis/hevc_sps.h"
#include "analysis/hevc_vps.h"
#include "analysis/start_code.h"
#include "media/stream_state.h"

namespace {

constexpr std::uint32_t kPayloadSlack = 128;  // room for length fields replacing 3-byte start codes
constexpr std::uint32_t kLengthFieldBytes = 4;
constexpr std::uint32_t kNalHeaderBytes = 2;

// The payload under construction: the stream's buffer and its fill.
struct PayloadWriter {
    // Held by reference, so storage swapped in by Reserve is what the caller's buffer owns
    // afterwards.
    SampleBuffer& buffer;
    std::uint64_t used;

    // Makes room for n more bytes: doubles the buffer, or, when that allocation fails, tries sizes
    // ever closer to the need. False when no larger buffer can be had.
    bool Reserve(std::uint64_t n) {
        const std::uint64_t need = used + n;
        if (need <= buffer.capacity) {
            return true;
        }
        // Keeps the fill within 32 bits, which the final cast into *payloadLength relies on.
        if (need > UINT32_MAX) {
            return false;
        }
        // Doubling keeps the number of copies low when many short units arrive, and need wins when
        // one unit is larger than that.
        std::uint64_t size =
            std::max<std::uint64_t>(std::min<std::uint64_t>(buffer.capacity * 2, UINT32_MAX), need);
        while (true) {
            std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[size]);
            if (grown) {
                // Only the filled part is copied, and it must happen before the move below frees
                // the old storage.
                std::memcpy(grown.get(), buffer.get(), used);
                buffer.bytes = std::move(grown);
                buffer.capacity = size;
                return true;
            }
            if (size == need) {
                return false;
            }
            // Halves the surplus over need. With capacity 1000 and need 1100 the sizes tried are
            // 2000, 1550, 1325, 1212 and so on; integer division brings the surplus to 0, so the
            // loop ends after a last try at exactly 1100.
            size = need + (size - need) / 2;
        }
    }

    // Writes the length and the unit, or nothing at all when there is no room, so the filled part
    // always ends on a whole unit.
    bool Append(const std::uint8_t* nal, std::uint32_t length) {
        if (!Reserve(kLengthFieldBytes + static_cast<std::uint64_t>(length))) {
            return false;
        }
        // Taken only after Reserve, which may have replaced the storage.
        std::uint8_t* out = buffer.get() + used;
        out[0] = static_cast<std::uint8_t>(length >> 24);
        out[1] = static_cast<std::uint8_t>(length >> 16);
        out[2] = static_cast<std::uint8_t>(length >> 8);
        out[3] = static_cast<std::uint8_t>(length);
        std::memcpy(out + kLengthFieldBytes, nal, length);
        used += kLengthFieldBytes + length;
        return true;
    }
};

// Copies the unit into the entry, growing its buffer to exactly the unit's length when it is too small.
bool Capture(HevcParamSetEntry& entry, const std::uint8_t* nal, std::uint32_t length, std::uint32_t type) {
    if (entry.buffer == nullptr || entry.capacity < length) {
        // On failure the entry is still untouched, and the callers leave the count at 0, so the
        // next unit of that type is tried again.
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[length == 0 ? 1 : length]);
        if (!grown) {
            return false;
        }
        entry.buffer = std::move(grown);
        entry.capacity = length;
    }
    if (length != 0) {
        std::memcpy(entry.buffer.get(), nal, length);
    }
    entry.nalLength = length;
    entry.nalType = type;
    return true;
}

// The parsed record of a captured VPS or SPS; the parsers read after the two-byte header.
template <typename Parser>
void ParseCaptured(const std::uint8_t* nal, std::uint32_t length, Parser parse, HevcParsedParamSet& out) {
    // Bounds what is parsed, not what is stored: a longer unit is parsed from its leading bytes
    // only, while the entry keeps it whole and still escaped.
    std::uint8_t unescaped[HevcParamSetEntry::kInitialCapacity];
    const std::uint32_t n = UnescapeHevcNal(nal, length, unescaped, sizeof unescaped);
    // Cleared first, so a unit with nothing after its header leaves an all-zero record instead of
    // the previous one.
    out = HevcParsedParamSet{};
    if (n > kNalHeaderBytes) {
        parse(unescaped + kNalHeaderBytes, n - kNalHeaderBytes, out);
    }
}

void TakeProfile(HevcConfig& c, const HevcParsedParamSet& p) {
    c.general_profile_space = static_cast<std::uint32_t>(p.general_profile_space);
    c.general_tier_flag = static_cast<std::uint32_t>(p.general_tier_flag);
    c.general_profile_idc = static_cast<std::uint32_t>(p.general_profile_idc);
    std::uint32_t flags = 0;
    for (int j = 0; j < 32; ++j) {
        if (p.general_profile_compatibility_flag[j] != 0) {
            // Flag 0 lands in the top bit: flags 1 and 2 alone give 0x60000000.
            flags |= 1u << (31 - j);
        }
    }
    c.general_profile_compatibility_flags = flags;
    c.progressive_source_flag = static_cast<std::uint32_t>(p.progressive_source_flag);
    c.interlaced_source_flag = static_cast<std::uint32_t>(p.interlaced_source_flag);
    c.non_packed_constraint_flag = static_cast<std::uint32_t>(p.non_packed_constraint_flag);
    c.frame_only_constraint_flag = static_cast<std::uint32_t>(p.frame_only_constraint_flag);
}

// The configuration record's avgFrameRate: frames per 256 s, 0 (unspecified) when it does not fit.
std::uint16_t FramesPer256Seconds(double framesPerSecond) {
    const double v = std::round(framesPerSecond * 256.0);
    // 25 fps gives 6400 and 29.97 gives 7672; 256 fps would be 65536 and becomes 0. A NaN fails
    // both comparisons and gives 0 too.
    return v >= 1.0 && v <= 65535.0 ? static_cast<std::uint16_t>(v) : 0;
}

void CaptureVps(HevcConfig& c, const std::uint8_t* nal, std::uint32_t length) {
    HevcParamSetEntry& entry = c.vps[0];
    if (!Capture(entry, nal, length, kHevcNalVps)) {
        return;
    }
    ParseCaptured(nal, length, ParseHevcVps, entry.parsed);
    const HevcParsedParamSet& p = entry.parsed;
    if (p.profilePresent != 0) {
        TakeProfile(c, p);
    }
    // A rate that does not fit counts as 0 here, so it changes nothing while avgFrameRate is still
    // 0.
    if (p.frameRatePresent != 0 && FramesPer256Seconds(p.frameRate) != c.avgFrameRate) {
        c.constantFrameRate = 1;
        c.numTemporalLayers = 0;
        c.avgFrameRate = FramesPer256Seconds(p.frameRate);
        c.temporalIdNested = 0;
    }
    c.vpsCount = 1;
}

void CaptureSps(HevcConfig& c, const std::uint8_t* nal, std::uint32_t length) {
    HevcParamSetEntry& entry = c.sps[0];
    if (!Capture(entry, nal, length, kHevcNalSps)) {
        return;
    }
    // A rate already taken from the VPS is kept together with its constantFrameRate; without one
    // these fields go back to unspecified.
    if (c.avgFrameRate == 0) {
        c.constantFrameRate = 0;
        c.numTemporalLayers = 0;
        c.temporalIdNested = 0;
    }
    ParseCaptured(nal, length, ParseHevcSps, entry.parsed);
    const HevcParsedParamSet& p = entry.parsed;
    // Overwrites the profile a VPS captured earlier has set; without a profile in the SPS, that
    // one stands.
    if (p.profilePresent != 0) {
        TakeProfile(c, p);
    }
    c.remainingConstraintBits = 0;
    // Taken unconditionally, so a field the parser did not reach becomes 0 here.
    c.general_level_idc = static_cast<std::uint32_t>(p.general_level_idc);
    c.min_spatial_segmentation_idc = static_cast<std::uint32_t>(p.min_spatial_segmentation_idc);
    c.chromaFormat = static_cast<std::uint32_t>(p.chroma_format_idc);
    c.bitDepthLumaMinus8 = static_cast<std::uint32_t>(p.bit_depth_luma_minus8);
    c.bitDepthChromaMinus8 = static_cast<std::uint32_t>(p.bit_depth_chroma_minus8);
    c.spsCount = 1;
}

}  // namespace

std::int32_t FindStartCode(const std::uint8_t* data, std::uint32_t length, std::uint8_t* nalHeader,
                           std::uint32_t* startCodeLength) {
    if (data == nullptr || length < 4) {
        return -1;
    }
    const std::size_t one = FindStartCodeOne(data, 0, length);
    // FindStartCodeOne gives the index of the 01 byte, or at least length when there is none.
    if (one + 1 >= length) {
        return -1;  // none, or one with no header byte after it
    }
    const std::uint32_t i = static_cast<std::uint32_t>(one - 2);
    // For 00 00 00 01 40 the 01 is at 3 and i is 1; the zero before it makes the code 4 bytes
    // long, so the result is offset 0 with header 0x40.
    const bool fourBytes = i > 0 && data[i - 1] == 0;
    if (nalHeader != nullptr) {
        *nalHeader = data[i + 3];
    }
    if (startCodeLength != nullptr) {
        *startCodeLength = fourBytes ? 4 : 3;
    }
    return static_cast<std::int32_t>(fourBytes ? i - 1 : i);
}

void ConvertHevcSample(StreamState& s, const std::uint8_t* data, std::uint32_t length,
                       SampleBuffer& payload, std::uint32_t* payloadLength) {
    if (data == nullptr || payloadLength == nullptr) {
        return;
    }
    // The sum is formed in 64 bits so that it cannot wrap. On failure *payloadLength stays as it
    // was.
    if (!payload.Reserve(static_cast<std::uint64_t>(length) + kPayloadSlack)) {
        return;
    }
    PayloadWriter writer{payload, 0};
    HevcConfig& c = s.hevc;
    if (length >= 4) {
        std::uint32_t slices = 0;
        std::uint32_t pos = 0;
        while (pos < length) {
            std::uint8_t header = 0;
            std::uint32_t codeLength = 0;
            const std::int32_t found = FindStartCode(data + pos, length - pos, &header, &codeLength);
            if (found < 0) {
                break;
            }
            const std::uint32_t nalBegin = pos + static_cast<std::uint32_t>(found) + codeLength;
            // The search starts at the header, and a fourth zero byte counts towards the next
            // start code, not this unit.
            const std::int32_t next = FindStartCode(data + nalBegin, length - nalBegin, nullptr, nullptr);
            const std::uint32_t nalEnd = next < 0 ? length : nalBegin + static_cast<std::uint32_t>(next);
            const std::uint8_t* nal = data + nalBegin;
            const std::uint32_t nalLength = nalEnd - nalBegin;
            // The type is the six bits below the top bit of the first header byte: 0x26 gives 19.
            const std::uint32_t type = (header >> 1) & 63;
            if (type <= kHevcLastNonIrapSlice) {
                // Only the first slice may clear the flag, so an IRAP slice anywhere in the sample
                // makes it a key frame. A sample without slices leaves the flag unchanged.
                if (slices == 0) {
                    s.nalKeyFrame = 0;
                }
                ++slices;
            } else if (type >= kHevcFirstIrapSlice && type <= kHevcLastIrapSlice) {
                ++slices;
                s.nalKeyFrame = 1;
            } else if (type == kHevcNalVps && c.vpsCount == 0) {
                CaptureVps(c, nal, nalLength);
            } else if (type == kHevcNalSps && c.spsCount == 0) {
                CaptureSps(c, nal, nalLength);
            } else if (type == kHevcNalPps && c.ppsCount == 0 &&
                       Capture(c.pps[0], nal, nalLength, kHevcNalPps)) {
                c.ppsCount = 1;
            } else if (type == kHevcNalPrefixSei && nalLength > kNalHeaderBytes) {
                // The bytes go in still escaped, since ReadHdrSei drops the emulation-prevention
                // bytes itself.
                ReadHdrSei(nal + kNalHeaderBytes, nalLength - kNalHeaderBytes, s.hdr);
            }
            if (!writer.Append(nal, nalLength)) {
                // Units already written still count towards *payloadLength; the rest of the sample
                // is dropped.
                break;
            }
            pos = nalEnd;
        }
    }
    *payloadLength += static_cast<std::uint32_t>(writer.used);
}

void ResetHevcConfig(StreamState& s) {
    HevcConfig& c = s.hevc;
    c.general_profile_space = 0;
    c.general_tier_flag = 0;
    c.general_profile_idc = 0;
    c.general_profile_compatibility_flags = 0;
    c.progressive_source_flag = 0;
    c.interlaced_source_flag = 0;
    c.non_packed_constraint_flag = 0;
    c.frame_only_constraint_flag = 0;
    c.remainingConstraintBits = 0;
    c.general_level_idc = 0;
    c.min_spatial_segmentation_idc = 0;
    c.parallelismType = 0;
    c.chromaFormat = 0;
    c.bitDepthLumaMinus8 = 0;
    c.bitDepthChromaMinus8 = 0;
    c.avgFrameRate = 0;
    c.constantFrameRate = 0;
    c.numTemporalLayers = 0;
    c.temporalIdNested = 0;
    // Means 4-byte lengths, matching kLengthFieldBytes.
    c.lengthSizeMinusOne = 3;
    c.numOfArrays = 0;
    c.arrayCompleteness = 0;
    // Zero counts let the next sample's parameter sets be captured again.
    c.spsCount = 0;
    c.ppsCount = 0;
    c.vpsCount = 0;
    for (HevcParamSetEntry* list : {c.sps, c.pps, c.vps}) {
        for (int i = 0; i < HevcConfig::kListSize; ++i) {
            // The buffers and their capacity stay, so Capture can reuse them without allocating.
            list[i].nalLength = 0;
            list[i].nalType = 0;
            list[i].parsed = HevcParsedParamSet{};
        }
    }
}
