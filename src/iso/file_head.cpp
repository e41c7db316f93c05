#include "iso/file_head.h"

#include <algorithm>
#include <cstring>

#include "iso/box_writer.h"
#include "iso/codec_profile.h"
#include "iso/file_profile.h"

namespace {

// Frame duration assumed when the video format gives none: 59.94 frames per second, so the estimate
// errs towards a larger header.
constexpr std::uint64_t kFallbackFrameDuration = 166833;

void Put16Slot(std::uint8_t* slot, std::uint32_t v) {
    PutBE16(slot + 2, v);
}  // low half of a 4-byte slot

// 16.16 frame rate announced in the PROF box for a frame duration.
std::uint32_t ProfileFrameRate(std::uint32_t d) {
    switch (d) {
        case 417083:
        case 417084:
            return 0x0017F9DB;  // 23.976
        case 400000:
            return 0x00190000;  // 25
        case 333666:
        case 333667:
            return 0x001DF853;  // 29.97
        case 200000:
            return 0x00320000;  // 50
        case 166833:
        case 166834:
            return 0x003BF0A4;  // 59.94
        default:
            return 0x000EFC2A;  // 14.985
    }
}

// clang-format off
constexpr std::uint8_t kProfileImage[148] = {
    0x00, 0x00, 0x00, 0x94,  // size 148
    'u', 'u', 'i', 'd',      // type
    0x50, 0x52, 0x4F, 0x46, 0x21, 0xD2, 0x4F, 0xCE, 0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40,  // "PROF" id
    0x00, 0x00, 0x00, 0x00,  // version, flags
    0x00, 0x00, 0x00, 0x03,  // record count
    0x00, 0x00, 0x00, 0x14,  // FPRF size 20
    'F', 'P', 'R', 'F',      // FPRF type
    0x00, 0x00, 0x00, 0x00,  // FPRF version, flags
    0x00, 0x00, 0x00, 0x00,  // FPRF fields
    0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x2C,  // APRF size 44
    'A', 'P', 'R', 'F',      // APRF type
    0x00, 0x00, 0x00, 0x00,  // version, flags
    0x00, 0x00, 0x00, 0x02,  // track number 2
    0x00, 0x00, 0x00, 0x00,  // audio codec, at finalisation
    0x00, 0x00, 0x00, 0x00,  // audio codec detail, at finalisation
    0x00, 0x00, 0x00, 0x00,  // reserved
    0x00, 0x00, 0x00, 0x00,  // audio bit rate, kbit/s
    0x00, 0x00, 0x00, 0x00,  // audio bit rate, kbit/s
    0x00, 0x00, 0x00, 0x00,  // sample rate
    0x00, 0x00, 0x00, 0x00,  // channel count
    0x00, 0x00, 0x00, 0x34,  // VPRF size 52
    'V', 'P', 'R', 'F',      // VPRF type
    0x00, 0x00, 0x00, 0x00,  // version, flags
    0x00, 0x00, 0x00, 0x01,  // track number 1
    0x00, 0x00, 0x00, 0x00,  // video codec, at finalisation
    0x00, 0x00, 0x00, 0x00,  // video codec detail, at finalisation
    0x00, 0x00, 0x00, 0x00,  // variant word
    0x00, 0x00, 0x00, 0x00,  // video average bit rate, kbit/s
    0x00, 0x00, 0x00, 0x00,  // video maximum bit rate, kbit/s
    0x00, 0x0E, 0xFC, 0x2A,  // frame rate 14.985, 16.16
    0x00, 0x0E, 0xFC, 0x2A,  // frame rate 14.985, 16.16
    0x00, 0x00,              // width
    0x00, 0x00,              // height
    0x00, 0x01,              // pixel aspect, horizontal
    0x00, 0x01,              // pixel aspect, vertical
};

constexpr std::uint8_t kVendorUuid[44] = {
    0x00, 0x00, 0x00, 0x2C,  // size 44
    'u', 'u', 'i', 'd',      // type
    0x63, 0x70, 0x67, 0x64, 0xA8, 0x8C, 0x11, 0xD4, 0x81, 0x97, 0x00, 0x90, 0x27, 0x08, 0x77, 0x03,  // id
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // payload: 20 zero bytes
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

constexpr std::uint8_t kFreeAndMdat[16] = {
    0x00, 0x00, 0x00, 0x08,  // free size 8
    'f', 'r', 'e', 'e',      // type
    0x00, 0x00, 0x00, 0x00,  // mdat size, patched at Stop
    'm', 'd', 'a', 't',      // type
};
// clang-format on

// Offsets of the patched fields inside the PROF box.
constexpr std::size_t kProfAudioCodec = 68;
constexpr std::size_t kProfAudioBitrate = 80;
constexpr std::size_t kProfSampleRate = 88;
constexpr std::size_t kProfChannels = 92;
constexpr std::size_t kProfVideoCodec = 112;
constexpr std::size_t kProfVariant = 120;
constexpr std::size_t kProfVideoBitrate = 124;
constexpr std::size_t kProfFrameRate = 132;
constexpr std::size_t kProfWidth = 140;
constexpr std::size_t kProfPixelAspect = 144;
// The PROF box follows the 28-byte file-type box.
constexpr std::uint64_t kProfFileOffset = 28;

std::uint64_t FtypSize(const FileProfile& p) {
    return p.ftyp == FtypImage::k3gpp ? 36 : 28;
}

std::uint64_t ProfileSize(const FileProfile& p) {
    return p.profileVariant ? sizeof kProfileImage : 0;
}

}  // namespace

std::vector<std::uint8_t> BuildFtyp(const FileHeadInfo& info) {
    const FileProfile& p = ProfileOf(info.fileType);
    return BuildBytes([&](BoxWriter& w) {
        w.Start("ftyp");
        if (p.ftyp == FtypImage::k3gpp) {
            w.Type("3gp5");  // major_brand
            w.U32(0x0200);   // minor_version
            w.Type("mp42");  // compatible brands
            w.Type("3gp5");
            w.Type("mp42");
            w.Type("mp41");
            w.Type("vfj1");
        } else if (p.ftyp == FtypImage::kXavc) {
            w.Type("XAVC");     // major_brand
            w.U32(0x01001FFF);  // minor_version
            w.Type("XAVC");     // compatible brands
            w.Type("iso2");
            w.Type("mp42");
        } else if (p.m4aForSingleAudio && info.singleAudioStream) {
            w.Type("M4A ");     // major_brand
            w.U32(0x01002500);  // minor_version
            w.Type("M4A ");     // compatible brands
            w.Type("isom");
            w.Type("mp42");
        } else {
            if (info.pspMp42Brand) {
                w.Type("mp42");  // major_brand
            } else {
                w.Type("MSNV");
            }
            w.U32(0x01002500);  // minor_version
            w.Type("MSNV");     // compatible brands
            w.Type("isom");
            w.Type("mp42");
        }
        w.End();
    });
}

std::vector<std::uint8_t> BuildProfileBox(const FileHeadInfo& info) {
    const FileProfile& p = ProfileOf(info.fileType);
    if (!p.profileVariant) return {};
    std::vector<std::uint8_t> b(kProfileImage, kProfileImage + sizeof kProfileImage);
    std::uint8_t* box = b.data();
    Put16Slot(box + kProfAudioBitrate, info.audioAvgBitrate / 1000);
    Put16Slot(box + kProfAudioBitrate + 4, info.audioAvgBitrate / 1000);
    Put16Slot(box + kProfSampleRate, info.audioSampleRate);
    Put16Slot(box + kProfChannels, info.audioChannels);
    PutBE32(box + kProfVariant, p.profileVariant);
    Put16Slot(box + kProfVideoBitrate, info.videoAvgBitrate / 1000);
    Put16Slot(box + kProfVideoBitrate + 4, info.videoMaxBitrate / 1000);
    PutBE32(box + kProfFrameRate, ProfileFrameRate(info.videoFrameDuration));
    PutBE32(box + kProfFrameRate + 4, ProfileFrameRate(info.videoFrameDuration));
    std::uint32_t width = info.videoWidth;
    std::uint32_t height = info.videoHeight;
    // PSP players know 368x208 as 320x240.
    if (p.pspRules && width == 368 && height == 208) {
        width = 320;
        height = 240;
    }
    PutBE16(box + kProfWidth, width);
    PutBE16(box + kProfWidth + 2, height);
    if (p.xavcRules && info.videoWidth == 1440 && info.videoHeight == 1080) {
        PutBE16(box + kProfPixelAspect, 4);  // anamorphic 1440 shown as 1920
        PutBE16(box + kProfPixelAspect + 2, 3);
    }
    return b;
}

std::uint64_t ReservedAreaStart(const FileHeadInfo& info) {
    const FileProfile& p = ProfileOf(info.fileType);
    return FtypSize(p) + ProfileSize(p);
}

std::uint64_t LeadingSize(const FileHeadInfo& info) {
    return ReservedAreaStart(info) + (info.reserveHeader ? info.reservedSize : 0) +
           (info.writeUuidBox ? sizeof kVendorUuid : 0);
}

std::vector<std::uint8_t> BuildLeadingBoxes(const FileHeadInfo& info) {
    std::vector<std::uint8_t> bytes = BuildFtyp(info);
    const std::vector<std::uint8_t> prof = BuildProfileBox(info);
    bytes.insert(bytes.end(), prof.begin(), prof.end());
    if (info.reserveHeader) bytes.resize(bytes.size() + static_cast<std::size_t>(info.reservedSize), 0);
    if (info.writeUuidBox) bytes.insert(bytes.end(), kVendorUuid, kVendorUuid + sizeof kVendorUuid);
    bytes.insert(bytes.end(), kFreeAndMdat, kFreeAndMdat + sizeof kFreeAndMdat);
    return bytes;
}

std::vector<std::uint8_t> BuildMediaDataHeader() {
    return {kFreeAndMdat, kFreeAndMdat + sizeof kFreeAndMdat};
}

bool StartsAsFlavour(const FileHeadInfo& info, const std::uint8_t* stored, std::size_t length) {
    const std::vector<std::uint8_t> ftyp = BuildFtyp(info);
    if (stored == nullptr || length < ftyp.size() || !std::equal(ftyp.begin(), ftyp.end(), stored)) return false;
    // The PROF box's size, type and id; its fields follow the streams.
    constexpr std::size_t kProfHeader = 24;
    const bool storedProf = length - ftyp.size() >= kProfHeader &&
                            std::memcmp(stored + ftyp.size(), kProfileImage, kProfHeader) == 0;
    return storedProf == (ProfileOf(info.fileType).profileVariant != 0);
}

bool IsMediaDataHeader(const std::uint8_t* at, std::size_t length) {
    return at != nullptr && length >= sizeof kFreeAndMdat && std::memcmp(at, kFreeAndMdat, 8) == 0 &&
           std::memcmp(at + 12, kFreeAndMdat + 12, 4) == 0;
}

FilePatch MediaDataSizePatch(std::uint64_t leadingSize, std::uint64_t bytesWritten) {
    const std::uint64_t mdatStart = leadingSize + 8;
    const std::uint64_t size = bytesWritten > mdatStart + 8 ? bytesWritten - mdatStart : 8;
    FilePatch patch;
    if (size > 0xFFFFFFFFu) {
        // Large-size form: the header grows to 16 bytes and moves back over the free box.
        patch.offset = leadingSize;
        patch.bytes.resize(16);
        PutBE32(patch.bytes.data(), 1);  // size 1: a 64-bit size follows the type
        std::memcpy(patch.bytes.data() + 4, "mdat", 4);
        PutBE64(patch.bytes.data() + 8, size + 8);
    } else {
        patch.offset = mdatStart;
        patch.bytes.resize(4);
        PutBE32(patch.bytes.data(), static_cast<std::uint32_t>(size));
    }
    return patch;
}

bool ProfileCodecPatch(StreamKind kind, std::uint8_t avcProfile, std::uint8_t avcConstraints,
                       std::uint8_t avcLevel, std::uint32_t fileType, FilePatch& patch) {
    const FileProfile& p = ProfileOf(fileType);
    if (!p.profileVariant) return false;
    std::uint8_t b[8] = {};
    std::size_t field = 0;
    const char (&entry)[5] = CodecOf(kind).sampleEntry;
    if (kind == StreamKind::kH264) {
        std::memcpy(b, entry, 4);
        b[4] = 0x01;  // configuration version
        b[5] = avcProfile;
        b[6] = avcConstraints;
        b[7] = avcLevel;
        field = kProfVideoCodec;
    } else if (kind == StreamKind::kMpeg4Visual) {
        std::memcpy(b, entry, 4);
        PutBE32(b + 4, 0x000001F3);  // simple profile level 3 (0xF3)
        field = kProfVideoCodec;
    } else if (kind == StreamKind::kAac) {
        std::memcpy(b, entry, 4);
        PutBE32(b + 4, p.aacProfileDetail);
        field = kProfAudioCodec;
    } else {
        return false;
    }
    patch.offset = kProfFileOffset + field;
    patch.bytes.assign(b, b + sizeof b);
    return true;
}

std::uint64_t EstimateTrakSize(std::uint64_t samples, std::uint64_t chunks, StreamKind kind,
                               std::uint32_t frameDuration, std::uint32_t fileType) {
    const bool extras = ProfileOf(fileType).estimateExtras;
    const CodecProfile& codec = CodecOf(kind);
    const bool audio = codec.audio;
    const std::uint64_t base = codec.estimateBase;
    // stts with one entry per sample at worst; video may need ctts as large.
    const std::uint64_t timeTable = 8 * samples + 16;
    std::uint64_t s = base + ((audio && extras) ? timeTable : 2 * timeTable);
    s += 4 * (samples + 4 * chunks) + 52;  // stsz entries, stsc and stco per chunk
    if (audio) return s + (extras ? 44 : 0);
    // stss: one sync sample per half second.
    const float duration = static_cast<float>(frameDuration ? frameDuration : kFallbackFrameDuration);
    const auto syncSamples =
        static_cast<std::uint64_t>(static_cast<float>(samples) / (5000000.0f / duration));
    return s + 4 * syncSamples + 16 + (extras ? 44 : 0);
}

std::uint64_t EstimateHeaderSize(std::int64_t expectedDuration, std::uint32_t fileType,
                                 std::uint32_t interleaveMode, const std::vector<EstimateStream>& streams) {
    if (expectedDuration <= 0) return 0x100000;  // 1 MiB when the length is unknown
    const std::int64_t e = expectedDuration;
    std::uint64_t total = 128;  // mvhd and moov header
    for (const EstimateStream& s : streams) {
        if (s.kind == StreamKind::kNone) continue;
        const bool video = IsVideoKind(s.kind);
        std::int64_t n;
        if (video) {
            const std::int64_t d = s.videoFrameDuration ? s.videoFrameDuration : kFallbackFrameDuration;
            n = e / d;
        } else {
            n = (e / 10000000) * s.audioSampleRate / 1024;  // AAC frames of 1024 samples
        }
        const std::int64_t c =
            interleaveMode == 2 ? e / 10000000 : n;  // one chunk per second when interleaved
        total += EstimateTrakSize(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(c), s.kind,
                                  s.videoFrameDuration, fileType);
    }
    return total + 8 + (ProfileOf(fileType).estimateExtras ? 414 : 0);
}
