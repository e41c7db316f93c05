#include "iso/sample_entry.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "iso/box_writer.h"
#include "iso/codec_profile.h"
#include "iso/file_profile.h"
#include "iso/picture_description.h"

namespace {

constexpr std::uint32_t k72Dpi = 0x00480000;  // 72.0 in 16.16
constexpr std::uint32_t k96Dpi = 0x00600000;  // 96.0 in 16.16

// Common head of every sample entry after its box header: reserved, data_reference_index.
void EntryHead(BoxWriter& w) {
    w.Zeros(6);  // reserved
    // Data references are numbered from 1, so this names the first one.
    w.U16(1);    // data_reference_index
}

// Writes the 78 fixed bytes of a visual entry, after which the caller adds the configuration
// boxes. Only the vertical resolution varies, which is how a caller states a pixel shape that is
// not square.
void VisualEntryFields(BoxWriter& w, const StreamState& t, const char* compressorName, std::uint32_t vres) {
    EntryHead(w);
    w.Zeros(16);                 // pre_defined, reserved, pre_defined[3]
    w.U16(t.width);              // width, low 16 bits
    w.U16(t.height);             // height
    w.U32(k72Dpi);               // horizresolution
    w.U32(vres);                 // vertresolution
    w.U32(0);                    // reserved
    w.U16(1);                    // frame_count
    std::uint8_t name[32] = {};  // compressorname: length byte, text, zero fill
    // The name may have at most 31 characters, since it shares 32 bytes with its length and the
    // copy below has no check. "AVC Coding" gives a length byte of 10, the text and 21 zeros.
    const std::size_t len = std::strlen(compressorName);
    name[0] = static_cast<std::uint8_t>(len);
    std::memcpy(name + 1, compressorName, len);
    w.Bytes(name, sizeof name);
    w.U16(0x0018);  // depth: 24-bit colour
    w.U16(0xFFFF);  // pre_defined -1
}

// Writes the 28 fixed bytes of an audio entry. A rate of 48000 is stored as BB80 0000.
void AudioEntryFields(BoxWriter& w, std::uint32_t channels, std::uint32_t sampleSize, std::uint32_t rate) {
    EntryHead(w);
    w.Zeros(8);         // version, revision level, vendor
    w.U16(channels);    // channelcount
    w.U16(sampleSize);  // samplesize
    w.U16(0);           // compression id
    w.U16(0);           // packet size
    w.U16(rate);        // samplerate 16.16: low 16 bits of the rate...
    w.U16(0);           // ...and no fraction
}

constexpr std::uint32_t kLargestSixteenBitRate = 65535;

// PCM entries of rates above 16 bits: the sound description of version 2, which holds the rate as a
// 64-bit float and the sample layout in its flags (the version-0 field keeps only the rate's low 16 bits,
// and readers play the samples at that rate).
void PcmEntryFieldsV2(BoxWriter& w, const StreamState& t, std::uint32_t flags) {
    EntryHead(w);
    w.U16(2);                  // version
    w.U16(0);                  // revision level
    w.U32(0);                  // vendor
    w.U16(3);                  // always 3
    w.U16(16);                 // always 16
    w.U16(0xFFFE);             // always -2
    w.U16(0);                  // always 0
    w.U32(0x00010000);         // always 65536
    w.U32(72);                 // size of the version-2 fields
    w.U64(std::bit_cast<std::uint64_t>(static_cast<double>(t.sampleRate)));
    w.U32(t.channels);         // number of channels
    w.U32(0x7F000000);         // always 0x7F000000
    w.U32(t.bitsPerSample);    // bits per channel
    w.U32(flags);              // format flags
    w.U32(t.channels * ((t.bitsPerSample + 7) / 8));  // bytes per packet: one frame of every channel
    w.U32(1);                  // frames per packet
}

// LPCM format flags of the version-2 description.
constexpr std::uint32_t kPcmBigEndian = 0x2;
constexpr std::uint32_t kPcmSigned = 0x4;
constexpr std::uint32_t kPcmPacked = 0x8;

// A PCM entry: `type` with the version-0 fields while the rate fits in 16 bits; above, "lpcm" with the
// version-2 fields, the one form in which readers take both the rate and the sample layout.
void StartPcmEntry(BoxWriter& w, const StreamState& t, const char (&type)[5], std::uint32_t flags) {
    if (t.sampleRate > kLargestSixteenBitRate) {
        w.Start("lpcm");
        PcmEntryFieldsV2(w, t, flags);
    } else {
        w.Start(type);
        AudioEntryFields(w, t.channels, t.bitsPerSample, t.sampleRate);
    }
}

// The channel layout of a PCM entry, from its channel count in the order the sources deliver them (the
// wave order): readers guess one otherwise. Counts without a usual layout get none.
void Chan(BoxWriter& w, std::uint32_t channels) {
    static constexpr std::uint32_t kLayoutTags[9] = {
        0,
        (100u << 16) | 1,  // mono
        (101u << 16) | 2,  // stereo
        (113u << 16) | 3,  // L R C
        (108u << 16) | 4,  // quadraphonic: L R Ls Rs
        (117u << 16) | 5,  // L R C Ls Rs
        (121u << 16) | 6,  // 5.1: L R C LFE Ls Rs
        0,
        (128u << 16) | 8,  // 7.1: L R C LFE Ls Rs Rls Rrs
    };
    if (channels >= sizeof kLayoutTags / sizeof kLayoutTags[0] || kLayoutTags[channels] == 0) return;
    w.Start("chan");
    w.U32(0);  // version, flags
    w.U32(kLayoutTags[channels]);
    w.U32(0);  // channel bitmap
    w.U32(0);  // number of channel descriptions
    w.End();
}

// Expandable descriptor length of ISO/IEC 14496-1: 7 bits per byte, high bit set on all but the last.
std::uint32_t DescriptorLengthBytes(std::uint32_t n) {
    // Lengths up to 127 take one byte, 128 to 16383 take two. The cap of four bytes is the most
    // the format allows.
    std::uint32_t bytes = 1;
    while (n >= 0x80 && bytes < 4) {
        n >>= 7;
        ++bytes;
    }
    return bytes;
}

// Writes the tag and then the length from its highest 7-bit group down: 200 becomes 0x81 0x48. It
// shares DescriptorLengthBytes with the size sums in VisualEsds, so the bytes written match the
// bytes counted there.
void DescriptorHead(BoxWriter& w, std::uint32_t tag, std::uint32_t length) {
    w.U8(tag);
    const std::uint32_t bytes = DescriptorLengthBytes(length);
    for (std::uint32_t i = bytes; i-- > 0;) w.U8(((length >> (7 * i)) & 0x7F) | (i ? 0x80 : 0));
}

// Each descriptor states its length ahead of its content, so the sizes are summed from the
// innermost outwards before anything is written. With 40 bytes of decoder configuration the
// lengths are 40, then 13 + 42 = 55, then 3 + 2 + 55 + 3 = 63.
void VisualEsds(BoxWriter& w, const StreamState& t, bool pspProfile) {
    const std::uint32_t dsiLength = std::min<std::uint32_t>(t.decoderConfigLength, sizeof t.decoderConfig);
    // A local copy lets the profile byte be replaced for the file without touching the track's own
    // configuration. The start code fills bytes 0 to 3, so the replacement needs at least 5 bytes.
    std::uint8_t dsi[sizeof t.decoderConfig];
    std::memcpy(dsi, t.decoderConfig, dsiLength);
    // PSP players expect profile-and-level 0xF3 after the visual-object-sequence start code.
    if (pspProfile && dsiLength >= 5) dsi[4] = 0xF3;
    const std::uint32_t decoderSpecific = 1 + DescriptorLengthBytes(dsiLength) + dsiLength;
    // The 13 bytes are the object type, the stream type, a 3-byte buffer size and two 4-byte
    // bitrates.
    const std::uint32_t decoderConfigLength = 13 + decoderSpecific;
    // Tag, length byte and one byte of content.
    const std::uint32_t slConfig = 3;
    const std::uint32_t esLength =
        3 + 1 + DescriptorLengthBytes(decoderConfigLength) + decoderConfigLength + slConfig;
    w.Start("esds");
    w.U32(0);                                      // version, flags
    DescriptorHead(w, 0x03, esLength);             // ES_Descriptor
    w.U16(0);                                      // ES_ID
    w.U8(0);                                       // flags
    DescriptorHead(w, 0x04, decoderConfigLength);  // DecoderConfigDescriptor
    w.U8(0x20);                                    // objectTypeIndication: ISO/IEC 14496-2 visual
    w.U8(0x11);                                    // streamType 4 (visual), upstream 0, reserved 1
    w.U24(0x104000);                               // bufferSizeDB
    w.U32(t.videoMaxBitrate);                      // maxBitrate
    w.U32(t.videoAvgBitrate);                      // avgBitrate
    DescriptorHead(w, 0x05, dsiLength);            // DecoderSpecificInfo
    w.Bytes(dsi, dsiLength);
    w.U8(0x06);  // SLConfigDescriptor
    w.U8(0x01);  // length 1
    w.U8(0x02);  // predefined: reserved for MP4 files
    w.End();
}

// Object types of the audio decoder configuration.
constexpr std::uint8_t kObjectAac = 0x40;            // ISO/IEC 14496-3 audio
constexpr std::uint8_t kObjectMpeg1Audio = 0x6B;     // ISO/IEC 11172-3
constexpr std::uint8_t kObjectMpeg2HalfRate = 0x69;  // ISO/IEC 13818-3, the sample rates below 32 kHz

// The esds box of an audio entry; AAC carries its AudioSpecificConfig, MPEG audio needs none.
void AudioEsds(BoxWriter& w, const StreamState& t, std::uint8_t objectType) {
    const bool aac = objectType == kObjectAac;
    // The extra 4 bytes for AAC are the tag, the length and the 2-byte configuration written
    // below. All lengths here stay under 128, so a single length byte is enough.
    const std::uint8_t decoderConfigLength = aac ? 17 : 13;
    w.Start("esds");
    w.U32(0);                       // version, flags
    w.U8(0x03);                     // ES_Descriptor
    // Adds 3 bytes for ES_ID and flags, 2 for the decoder configuration's tag and length, and 3
    // for the SLConfig descriptor: 25 for AAC, 21 for MPEG audio.
    w.U8(decoderConfigLength + 8);  // length
    w.U16(0);                       // ES_ID
    w.U8(0);                        // flags
    w.U8(0x04);                     // DecoderConfigDescriptor
    w.U8(decoderConfigLength);      // length
    w.U8(objectType);               // objectTypeIndication
    w.U8(0x15);                     // streamType 5 (audio), upstream 0, reserved 1
    w.U24(t.channels * 768);        // bufferSizeDB
    w.U32(t.audioMaxBitrate);       // maxBitrate
    w.U32(t.audioAvgBitrate);       // avgBitrate
    if (aac) {
        w.U8(0x05);  // DecoderSpecificInfo
        w.U8(2);     // length
        w.U16(AacAudioSpecificConfig(t.sampleRate, t.channels));
    }
    w.U8(0x06);  // SLConfigDescriptor
    w.U8(0x01);  // length 1
    w.U8(0x02);  // predefined: reserved for MP4 files
    w.End();
}

// Copies the spatial audio description field by field, with one 32-bit map entry per channel; four
// channels make a 36-byte box. The channel count is not checked here, so WriteEntry tests it
// against the map's capacity first.
void Sa3d(BoxWriter& w, const SpatialAudioInfo& s) {
    w.Start("SA3D");
    w.U8(s.version);
    w.U8(s.ambisonicType);
    w.U32(s.ambisonicOrder);
    w.U8(s.channelOrdering);
    w.U8(s.normalization);
    w.U32(s.channelCount);
    for (std::uint32_t i = 0; i < s.channelCount; ++i) w.U32(s.channelMap[i]);
    w.End();
}

// Parameter-set entries of avcC and mvcC: 16-bit NAL length, then the NAL bytes.
void AvcParamSets(BoxWriter& w, const ParamSetEntry* list, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        // The clamped length serves both the prefix and the copy, so a reader can step from one
        // entry to the next even when a set was longer than its storage.
        const std::uint32_t len = std::min<std::uint32_t>(list[i].nalLength, ParamSetEntry::kCapacity);
        w.U16(len);
        w.Bytes(list[i].bytes, len);
    }
}

// Limits a count to the slots of the fixed lists. Callers write this clamped value into the box
// and also loop over it, which keeps the stated and actual numbers of sets equal.
std::uint32_t ListCount(std::uint32_t count) {
    return std::min<std::uint32_t>(count, AvcConfig::kListSize);
}

// The profiles for which avcC has extra chroma and bit-depth fields at its end.
bool HighProfile(std::uint8_t profile) {
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

void AvcC(BoxWriter& w, const StreamState& t, const FileProfile& p) {
    const AvcConfig& a = t.avc;
    const std::uint32_t sps = ListCount(a.spsCount);
    const std::uint32_t pps = ListCount(a.ppsCount);
    w.Start("avcC");
    w.U8(1);             // configurationVersion
    w.U8(a.avcProfile);  // AVCProfileIndication
    // profile_compatibility: the whole constraint byte is kept in XAVC S streams, its upper half otherwise.
    w.U8(t.xavcMode ? a.avcConstraints : static_cast<std::uint32_t>(a.avcConstraints) * 16);
    w.U8(a.avcLevel);                               // AVCLevelIndication
    // The upper six bits are reserved ones. NAL lengths of 4 bytes are stored as 3, giving 0xFF.
    w.U8(0xFC | (a.avcLengthSizeMinusOne & 0x03));  // reserved, lengthSizeMinusOne
    // Three reserved ones sit above a five-bit count, so one set gives 0xE1.
    w.U8(0xE0 | sps);                               // reserved, numOfSequenceParameterSets
    AvcParamSets(w, a.sps, sps);
    w.U8(pps);  // numOfPictureParameterSets
    AvcParamSets(w, a.pps, pps);
    // The extra fields need both the file profile's rule and a high profile; otherwise the box
    // ends after the picture parameter sets.
    if (p.xavcRules && HighProfile(a.avcProfile)) {
        w.U8(0xFC | (a.chromaFormat & 0x03));          // reserved, chroma_format
        w.U8(0xF8 | (a.bitDepthLumaMinus8 & 0x07));    // reserved, bit_depth_luma_minus8
        w.U8(0xF8 | (a.bitDepthChromaMinus8 & 0x07));  // reserved, bit_depth_chroma_minus8
        w.U8(0);                                       // numOfSequenceParameterSetExt
    }
    w.End();
}

// Describes the second view in the same layout as avcC, but repeats the base view's parameter sets
// ahead of its own. Each count is therefore a sum, and the sets have to follow in that order.
void MvcC(BoxWriter& w, const StreamState& t) {
    const AvcConfig& a = t.avc;
    const std::uint32_t sps = ListCount(a.spsCount);
    const std::uint32_t subset = ListCount(a.subsetSpsCount);
    const std::uint32_t pps = ListCount(a.ppsCount);
    const std::uint32_t mvcPps = ListCount(a.mvcPpsCount);
    w.Start("mvcC");
    w.U8(1);                                                  // configurationVersion
    w.U8(a.mvcProfile);                                       // AVCProfileIndication
    // Multiplying by 16 moves the low four bits into the upper half, so 0x0C is written as 0xC0.
    w.U8(static_cast<std::uint32_t>(a.mvcConstraints) * 16);  // profile_compatibility
    w.U8(a.mvcLevel);                                         // AVCLevelIndication
    w.U8(0xFC | (a.avcLengthSizeMinusOne & 0x03));            // reserved, lengthSizeMinusOne
    // One base set and one subset set give 2. The mask keeps the sum clear of the top bit, which
    // is reserved.
    w.U8((sps + subset) & 0x7F);                              // numOfSequenceParameterSets
    AvcParamSets(w, a.sps, sps);
    AvcParamSets(w, a.subsetSps, subset);
    w.U8(pps + mvcPps);  // numOfPictureParameterSets
    AvcParamSets(w, a.pps, pps);
    AvcParamSets(w, a.mvcPps, mvcPps);
    w.End();
}

// A fixed box of 28 bytes: 8 of header, 16 of identifier and 4 of payload.
void IpodUuid(BoxWriter& w) {
    static constexpr std::uint8_t kId[16] = {0x6B, 0x68, 0x40, 0xF2, 0x5F, 0x24, 0x4F, 0xC5,
                                             0xBA, 0x39, 0xA5, 0x1B, 0xCF, 0x03, 0x23, 0xF3};
    w.Start("uuid");
    w.Bytes(kId, sizeof kId);  // extended type
    w.U32(1);                  // payload: 1
    w.End();
}

// Decides whether both spherical boxes can be written. The null test comes first because the later
// tests read the structure. A projection or stereo mode of 0 counts as not set, and projection 3
// also needs mesh bytes, which Sv3d copies without a check of its own.
bool SphericalUsable(const FileProfile& p, const SphericalVideoInfo* s) {
    if (!p.sphericalBoxes || !s) return false;
    if (!s->flag1 || !s->flag2 || !s->projection || !s->stereoMode) return false;
    return s->projection != 3 || (s->meshLength > 0 && s->mesh);
}

// Translates the input numbering into that of the box, where the values are ordered differently:
// an input of 3 is written as 1. Mode 1 reaches the default and becomes mono.
std::uint32_t St3dStereoMode(std::uint32_t stereoMode) {
    switch (stereoMode) {
        case 2:
            return 2;  // left-right
        case 3:
            return 1;  // top-bottom
        case 4:
            return 3;  // custom
        default:
            return 0;  // mono
    }
}

void St3d(BoxWriter& w, const SphericalVideoInfo& s) {
    w.Start("st3d");
    w.U32(0);  // version, flags
    w.U8(St3dStereoMode(s.stereoMode));
    w.End();
}

// Writes the metadata header and then the projection: a common pose box followed by one box for
// the projection's type. It relies on SphericalUsable having accepted the input.
void Sv3d(BoxWriter& w, const SphericalVideoInfo& s) {
    w.Start("sv3d");
    w.Start("svhd");
    w.U32(0);  // version, flags
    w.U8(0);   // metadata_source: empty string
    w.End();
    w.Start("proj");
    w.Start("prhd");
    w.U32(0);  // version, flags
    w.U32(s.yaw);
    w.U32(s.pitch);
    w.U32(s.roll);
    w.End();
    // Exactly one of these boxes is written for projections 1 to 3. Any other value leaves proj
    // with the pose alone.
    if (s.projection == 1) {
        w.Start("equi");
        w.U32(0);     // version, flags
        // Four 32-bit zeros: nothing is cropped from any edge.
        w.Zeros(16);  // bounds: top, bottom, left, right
        w.End();
    } else if (s.projection == 2) {
        w.Start("cbmp");
        w.U32(0);  // version, flags
        w.U32(0);  // layout
        w.U32(0);  // padding
        w.End();
    } else if (s.projection == 3) {
        w.Start("ytmp");
        w.U32(0);  // version, flags
        w.Bytes(s.mesh, s.meshLength);
        w.End();
    }
    w.End();
    w.End();
}

// Writes the parameter sets of one NAL type as an array. The type is read from the first entry
// only, so a list must not mix types.
void HvcArray(BoxWriter& w, const HevcParamSetEntry* list, std::uint32_t count) {
    count = std::min<std::uint32_t>(count, HevcConfig::kListSize);
    // An empty list writes nothing at all, which matches the array count in HvcC, where it is not
    // counted either.
    if (count == 0) return;
    w.U8(list[0].nalType & 0x3F);  // array_completeness 0, reserved 0, NAL_unit_type
    w.U16(count);                  // numNalus
    for (std::uint32_t i = 0; i < count; ++i) {
        const HevcParamSetEntry& e = list[i];
        // An entry without a buffer is written with length 0 instead of being skipped, because the
        // count above already includes it.
        const std::uint32_t len = e.buffer ? std::min(e.nalLength, e.capacity) : 0;
        w.U16(len);
        w.Bytes(e.buffer.get(), len);
    }
}

void HvcC(BoxWriter& w, const HevcConfig& h) {
    // One array for each list that has entries, 0 to 3 in all. It has to agree with what the three
    // HvcArray calls write.
    const std::uint32_t arrays = (h.vpsCount ? 1 : 0) + (h.spsCount ? 1 : 0) + (h.ppsCount ? 1 : 0);
    w.Start("hvcC");
    w.U8(1);  // configurationVersion
    // Two bits of profile space, one of tier and five of profile: space 0, tier 0 and profile 1
    // give 0x01.
    w.U8(((h.general_profile_space & 3) << 6) | ((h.general_tier_flag & 1) << 5) |
         (h.general_profile_idc & 0x1F));
    w.U32(h.general_profile_compatibility_flags);
    // Four source and constraint flags fill the upper half, and the top 4 of the 44 remaining
    // constraint bits fill the lower. The next two writes carry the other 40 bits, so the whole
    // group takes 6 bytes.
    w.U8(((h.progressive_source_flag & 1) << 7) | ((h.interlaced_source_flag & 1) << 6) |
         ((h.non_packed_constraint_flag & 1) << 5) | ((h.frame_only_constraint_flag & 1) << 4) |
         static_cast<std::uint32_t>((h.remainingConstraintBits >> 40) & 0x0F));
    w.U8(static_cast<std::uint32_t>(h.remainingConstraintBits >> 32));  // constraint bits 39..32
    w.U32(static_cast<std::uint32_t>(h.remainingConstraintBits));       // constraint bits 31..0
    w.U8(h.general_level_idc);
    // The value has to fit 12 bits, 0 to 4095; it is not masked, and higher bits would merge with
    // the reserved ones.
    w.U16(0xF000 | h.min_spatial_segmentation_idc);  // reserved, min_spatial_segmentation_idc
    w.U8(0xFC | (h.parallelismType & 3));            // reserved, parallelismType
    w.U8(0xFC | (h.chromaFormat & 3));               // reserved, chromaFormat
    w.U8(0xF8 | (h.bitDepthLumaMinus8 & 7));         // reserved, bitDepthLumaMinus8
    w.U8(0xF8 | (h.bitDepthChromaMinus8 & 7));       // reserved, bitDepthChromaMinus8
    w.U16(h.avgFrameRate);                           // avgFrameRate in frames per 256 s
    // Packs fields of 2, 3, 1 and 2 bits. Constant rate 0, one temporal layer, nesting 1 and
    // 4-byte NAL lengths give 0x08 + 0x04 + 0x03 = 0x0F.
    w.U8(((h.constantFrameRate & 3u) << 6) | ((h.numTemporalLayers & 7u) << 3) |
         ((h.temporalIdNested & 1u) << 2) | (h.lengthSizeMinusOne & 3u));
    w.U8(arrays);  // numOfArrays
    HvcArray(w, h.vps, h.vpsCount);
    HvcArray(w, h.sps, h.spsCount);
    HvcArray(w, h.pps, h.ppsCount);
    w.End();
}

void Damr(BoxWriter& w) {
    w.Start("damr");
    w.Type("QV  ");  // vendor
    w.U8(0);         // decoder_version
    // Only bit 7 is set, so the entry declares AMR mode 7 alone.
    w.U16(0x0080);   // mode_set
    w.U8(0);         // mode_change_period
    w.U8(0);         // frames_per_sample
    w.End();
}

void Dac3(BoxWriter& w, const StreamState& t) {
    // Packs the 24 bits from the top down in fields of 2, 5, 3, 3, 1 and 5 bits. With fscod 0,
    // bsid 8, bsmod 0, acmod 7, lfeon 1 and 448 kbit/s, whose code is 15, the result is 0x103DE0.
    const std::uint32_t bits = (static_cast<std::uint32_t>(t.ac3Fscod & 0x03) << 22) |
                               (static_cast<std::uint32_t>(t.ac3Bsid & 0x1F) << 17) |
                               (static_cast<std::uint32_t>(t.ac3Bsmod & 0x07) << 14) |
                               (static_cast<std::uint32_t>(t.ac3Acmod & 0x07) << 11) |
                               (static_cast<std::uint32_t>(t.ac3Lfeon & 0x01) << 10) |
                               (Ac3BitRateCode(t.audioAvgBitrate / 1000) << 5);  // five reserved bits follow
    w.Start("dac3");
    w.U24(bits);
    w.End();
}

// Writes the sample entry of the track; false when its kind has none.
bool WriteEntry(BoxWriter& w, const StreamState& t, const FileProfile& p, const TrackSideData& side) {
    switch (t.kind) {
        case StreamKind::kMpeg4Visual:
            w.Start("mp4v");
            VisualEntryFields(w, t, "", k72Dpi);
            VisualEsds(w, t, p.pspRules);
            w.End();
            return true;
        case StreamKind::kAac:
            w.Start("mp4a");
            AudioEntryFields(w, t.channels, 16, t.sampleRate);
            AudioEsds(w, t, kObjectAac);
            if (side.spatialAudio && side.spatialAudio->channelCount <= SpatialAudioInfo::kMaxChannels) {
                Sa3d(w, *side.spatialAudio);
            } else if (!side.spatialAudio) {
                w.Bytes(side.storedSpatialAudio.data(), side.storedSpatialAudio.size());
            }
            w.End();
            return true;
        case StreamKind::kAmrNb:
            w.Start("samr");
            AudioEntryFields(w, 1, 16, 8000);
            Damr(w);
            w.End();
            return true;
        case StreamKind::kH264: {
            const bool xavc1440 = t.xavcMode && t.width == 1440 && t.height == 1080;
            w.Start("avc1");
            VisualEntryFields(w, t, "AVC Coding", xavc1440 ? k96Dpi : k72Dpi);
            AvcC(w, t, p);
            if (t.mvcPresent) MvcC(w, t);
            if (p.ipodUuid) IpodUuid(w);
            if (SphericalUsable(p, side.spherical)) {
                St3d(w, *side.spherical);
                Sv3d(w, *side.spherical);
            } else if (p.sphericalBoxes && !side.spherical) {
                w.Bytes(side.storedSpherical.data(), side.storedSpherical.size());
            }
            if (p.descriptionBoxes) PictureBoxes(w, t);
            w.End();
            return true;
        }
        case StreamKind::kHevc:
            w.Start("hvc1");
            VisualEntryFields(w, t, "HVC Coding", k72Dpi);
            HvcC(w, t.hevc);
            if (p.descriptionBoxes) PictureBoxes(w, t);
            w.End();
            return true;
        case StreamKind::kMpeg1Audio:
        case StreamKind::kMpeg2Audio:
            if (side.standardMpegAudio) {
                w.Start("mp4a");
            } else {
                w.Start(CodecOf(t.kind).sampleEntry);
            }
            AudioEntryFields(w, t.channels, 16, t.sampleRate);
            if (side.standardMpegAudio)
                AudioEsds(w, t, t.sampleRate < 32000 ? kObjectMpeg2HalfRate : kObjectMpeg1Audio);
            w.End();
            return true;
        case StreamKind::kPcmBigEndian:
            StartPcmEntry(w, t, "twos", kPcmBigEndian | kPcmSigned | kPcmPacked);
            if (p.descriptionBoxes) Chan(w, t.channels);
            w.End();
            return true;
        case StreamKind::kPcmLittleEndian:
            // 8-bit samples are unsigned, wider ones signed.
            if (t.bitsPerSample == 8) {
                StartPcmEntry(w, t, "raw ", kPcmPacked);
            } else {
                StartPcmEntry(w, t, "sowt", kPcmSigned | kPcmPacked);
            }
            if (p.descriptionBoxes) Chan(w, t.channels);
            w.End();
            return true;
        case StreamKind::kAc3:
            w.Start("ac-3");
            AudioEntryFields(w, t.channels, t.bitsPerSample, t.sampleRate);
            Dac3(w, t);
            w.End();
            return true;
        default:
            return false;
    }
}

}  // namespace

// The position in the table is the index that the AAC configuration stores, so the order must not
// change: 48000 gives 3, 44100 gives 4. A rate that is not listed gives 0, the same result as
// 96000.
std::uint32_t SamplingFrequencyIndex(std::uint32_t sampleRate) {
    static constexpr std::uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
    for (std::uint32_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i) {
        if (kRates[i] == sampleRate) return i;
    }
    return 0;
}

// Counts of 1 to 6 map to themselves and 8 maps to 7. Other counts, 7 among them, give 0.
std::uint32_t ChannelConfiguration(std::uint32_t channels) {
    if (channels >= 1 && channels <= 6) return channels;
    return channels == 8 ? 7 : 0;
}

// Builds the two bytes that AudioEsds stores for AAC. The parts occupy separate bits, so adding
// them is the same as combining them: 48000 Hz stereo is 0x1000 + 3 * 128 + 2 * 8 = 0x1190.
std::uint32_t AacAudioSpecificConfig(std::uint32_t sampleRate, std::uint32_t channels) {
    // audioObjectType 2 (AAC LC) in the top five bits, then the frequency index, the channel
    // configuration and three zero flag bits.
    return 0x1000 + SamplingFrequencyIndex(sampleRate) * 128 + ChannelConfiguration(channels) * 8;
}

// Returns the position of an exact match, so 448 gives 15, and 0 for a rate not listed, the same
// as for 32. The binary search needs the table in ascending order.
std::uint32_t Ac3BitRateCode(std::uint32_t kbps) {
    static constexpr std::uint32_t kRates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                               192, 224, 256, 320, 384, 448, 512, 576, 640};
    const auto* end = kRates + sizeof kRates / sizeof kRates[0];
    const auto* it = std::lower_bound(kRates, end, kbps);
    return (it != end && *it == kbps) ? static_cast<std::uint32_t>(it - kRates) : 0;
}

void StsdBox(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    // Taken before the box is opened, so the rewind removes the stsd head as well as the entry.
    const BoxWriter::Mark before = w.Position();
    w.Start("stsd");
    w.U32(0);  // version, flags
    w.U32(1);  // entry_count
    if (!WriteEntry(w, t, ProfileOf(plan.fileType), plan.side)) {
        w.Rewind(before);
        return;
    }
    w.End();
}

std::int32_t WriteStsd(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan) {
    // A null track gives 0 before the output buffer is looked at.
    if (!track) return 0;
    return WriteInto(out, capacity, [&](BoxWriter& w) {
        StsdBox(w, *track, plan);
        // Success is returned even when StsdBox rewound, so a kind without an entry counts as an
        // empty result and not as a failure.
        return true;
    });
}
