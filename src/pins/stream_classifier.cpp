/*
 * Turns a pin's media type into a stream kind, format values and bit rates. DescribeStream copies
 * the configured rates and branches on the major type; the video or audio path then looks up the
 * subtype, applies the file type's restriction, reads the format block and fills in rates left at
 * 0. A register action is set only after the format block has been read, so an unusable block
 * leaves the action at kNone. Nothing is kept between calls: results go into the caller's
 * StreamState and the returned description. IsWritableType runs the same lookups and readers but
 * leaves out the file type's restriction.
 */
#include "pins/stream_classifier.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "analysis/avc_convert.h"
#include "iso/codec_profile.h"
#include "iso/file_profile.h"
#include "pins/format_colour.h"

namespace {

// Subtypes are compared as whole GUIDs, so the case of a four-character code counts: "divx" and
// "DIVX" need a row each.
struct SubtypeRow {
    GUID subtype;
    StreamKind kind;
};

// First match wins; the order is that of the encoders' precedence.
const SubtypeRow kVideoSubtypes[] = {
    {MEDIASUBTYPE_QVM4_Mpeg4Video, StreamKind::kMpeg4Visual},
    {MEDIASUBTYPE_QVM4_RegVideoMpeg4, StreamKind::kMpeg4Visual},
    {FourccSubtype(Fourcc("DX50")), StreamKind::kMpeg4Visual},
    {FourccSubtype(Fourcc("divx")), StreamKind::kMpeg4Visual},
    {MEDIASUBTYPE_QVM4_RegVideoPrivate, StreamKind::kPrivateVideo},
    {MEDIASUBTYPE_QVM4_H264, StreamKind::kH264},
    {FourccSubtype(Fourcc("AVC1")), StreamKind::kH264},
    {FourccSubtype(Fourcc("H264")), StreamKind::kH264},
    {FourccSubtype(Fourcc("HEVC")), StreamKind::kHevc},
    {FourccSubtype(Fourcc("DIVX")), StreamKind::kMpeg4Visual},
};

// Wave format tags that FourccSubtype places in the first GUID field: 0x0001 gives
// 00000001-0000-0010-8000-00AA00389B71.
constexpr std::uint32_t kWaveFormatRawAac = 0x00FF;
constexpr std::uint32_t kWaveFormatMpeg = 0x0050;
constexpr std::uint32_t kWaveFormatPcm = 0x0001;

const SubtypeRow kAudioSubtypes[] = {
    {MEDIASUBTYPE_QVM4_Aac, StreamKind::kAac},
    {FourccSubtype(kWaveFormatRawAac), StreamKind::kAac},
    {MEDIASUBTYPE_QVM4_RegAudioAmrNb, StreamKind::kAmrNb},
    {FourccSubtype(kWaveFormatMpeg), StreamKind::kMpeg1Audio},
    {FourccSubtype(WAVE_FORMAT_MPEGLAYER3), StreamKind::kMpeg1Audio},
    {MEDIASUBTYPE_QVM4_MpegAudio, StreamKind::kMpeg1Audio},
    {MEDIASUBTYPE_MPEG1Payload, StreamKind::kMpeg1Audio},
    {MEDIASUBTYPE_MPEG2_AUDIO, StreamKind::kMpeg2Audio},
    {MEDIASUBTYPE_QVM4_Mpeg2Audio, StreamKind::kMpeg2Audio},
    {MEDIASUBTYPE_DVD_LPCM_AUDIO, StreamKind::kPcmBigEndian},
    {FourccSubtype(kWaveFormatPcm), StreamKind::kPcmLittleEndian},
    {MEDIASUBTYPE_DOLBY_AC3, StreamKind::kAc3},
};

template <std::size_t N>
StreamKind Lookup(const SubtypeRow (&table)[N], const GUID& subtype) {
    // A linear scan that stops at the first equal GUID, which is what gives the row order its
    // meaning.
    const auto row = std::find_if(std::begin(table), std::end(table),
                                  [&](const SubtypeRow& r) { return IsEqualGUID(r.subtype, subtype); });
    return row == std::end(table) ? StreamKind::kNone : row->kind;
}

// Copies the leading bytes of a format block into a zeroed structure.
template <typename T>
T LoadFormat(const AM_MEDIA_TYPE& mt) {
    // Fields past the end of a short block read as 0, and a block longer than T is cut to T, so
    // neither side is overrun.
    T value{};
    std::memcpy(&value, mt.pbFormat, std::min<std::size_t>(mt.cbFormat, sizeof value));
    return value;
}

// The format block holds at least `minimum` bytes.
bool HasFormat(const AM_MEDIA_TYPE& mt, ULONG minimum) {
    return mt.pbFormat != nullptr && mt.cbFormat >= minimum;
}

// A VIDEOINFOHEADER is 48 bytes plus a 40-byte bitmap header. In a VIDEOINFOHEADER2 the bitmap
// header starts at byte 72, so width and height end at byte 84, within the 88.
constexpr ULONG kMinVideoFormat = 88;  // a VIDEOINFOHEADER, and the fields read from a VIDEOINFOHEADER2
constexpr ULONG kMinAudioFormat = 18;  // a WAVEFORMATEX

// Limits only a maximum derived from the format's own rate. At 1,500,000 AvcAssemblyCapacity gives
// 2 x 187,500 = 375,000 bytes.
constexpr std::uint32_t kVideoMaxCap = 1500000;
constexpr std::uint32_t kVideoAvgFallback = 0x4000000;  // 67,108,864
constexpr std::uint32_t kAudioAvgFallback = 0x20000;    // 131,072

// Length-prefixed H.264 (the AVC1 subtype with an MPEG2VIDEOINFO): the NAL length size from dwFlags and
// the parameter sets from the sequence header that ends the format block.
void TakeLengthPrefixedFormat(const AM_MEDIA_TYPE& mt, StreamState& stream) {
    constexpr ULONG kSequenceHeader = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    // Requiring the block to reach dwSequenceHeader guarantees that dwFlags and cbSequenceHeader
    // were really present, and keeps the subtraction below from wrapping.
    if (!IsEqualGUID(mt.subtype, FourccSubtype(Fourcc("AVC1"))) ||
        !IsEqualGUID(mt.formattype, FORMAT_MPEG2Video) || !HasFormat(mt, kSequenceHeader))
        return;
    const auto info = LoadFormat<MPEG2VIDEOINFO>(mt);
    if (!IsNalLengthSize(info.dwFlags)) return;
    stream.nalLengthSize = info.dwFlags;
    // The stated length is cut to the bytes that are there: if 40 bytes follow the offset and
    // cbSequenceHeader says 60, 40 are taken.
    const ULONG held = std::min<ULONG>(info.cbSequenceHeader, mt.cbFormat - kSequenceHeader);
    TakeAvcParameterSets(stream, mt.pbFormat + kSequenceHeader, held);
}

void DescribeVideo(const AM_MEDIA_TYPE& mt, StreamDescription& d, StreamState& stream,
                   std::uint32_t fileType) {
    stream.kind = RestrictVideoKind(ClassifyVideoSubtype(mt.subtype), fileType);
    if (stream.kind == StreamKind::kNone) {
        // The description keeps the configured video rates here, whereas the audio path clears its
        // rates in the same case.
        d.action = EngineStreamAction::kClearVideo;
        return;
    }
    // Zeroed before the read, so an unusable format block leaves a recognised kind with no size or
    // duration from an earlier connection.
    stream.width = 0;
    stream.height = 0;
    stream.frameDuration = 0;
    VideoFormatValues format;
    if (!ReadVideoFormat(mt, &format)) return;
    stream.width = format.width;
    stream.height = format.height;
    stream.frameDuration = format.frameDuration;
    stream.formatColour = ColourFromControlFlags(format.controlFlags);
    d.video = ConnectedVideo{format.width, format.height, format.frameDuration};
    // Works on the description's copy of the settings, so the stream receives the application's
    // rates where set and derived ones elsewhere.
    DefaultVideoBitrates(d.bitrates, format.bitRate);
    stream.videoAvgBitrate = d.bitrates.dwVideoAvgBitrate;
    stream.videoMaxBitrate = d.bitrates.dwVideoMaxBitrate;
    d.action = EngineStreamAction::kRegisterVideo;
    // The action is already set, so a stream whose block yields no length size or parameter sets
    // is still registered.
    if (stream.kind == StreamKind::kH264) TakeLengthPrefixedFormat(mt, stream);
}

void DescribeAudio(const AM_MEDIA_TYPE& mt, StreamDescription& d, StreamState& stream,
                   std::uint32_t fileType) {
    stream.kind = RestrictAudioKind(ClassifyAudioSubtype(mt.subtype), fileType);
    if (stream.kind == StreamKind::kNone) {
        // An engaged value of zeros, not an empty optional: it reports that there is no audio
        // instead of reporting nothing.
        d.audio = ConnectedAudio{};
        d.bitrates.dwAudioAvgBitrate = 0;
        d.bitrates.dwAudioMaxBitrate = 0;
        stream.audioAvgBitrate = 0;
        stream.audioMaxBitrate = 0;
        d.action = EngineStreamAction::kClearAudio;
        return;
    }
    stream.sampleRate = 0;
    AudioFormatValues format;
    if (!ReadAudioFormat(mt, &format)) {
        // Not registered, but the settings read back what a stream without a rate would have had.
        DefaultAudioBitrates(d.bitrates, 0);
        return;
    }
    // The layer III subtype names no MPEG version: its half rates are MPEG-2 audio.
    if (IsEqualGUID(mt.subtype, FourccSubtype(WAVE_FORMAT_MPEGLAYER3)) && format.sampleRate < 32000)
        stream.kind = StreamKind::kMpeg2Audio;
    stream.channels = format.channels;
    stream.sampleRate = format.sampleRate;
    d.audio = ConnectedAudio{format.sampleRate, format.channels};
    // One tick of the media timescale is one audio sample, at 48,000 Hz 48,000 ticks per second.
    stream.mediaTimescale = static_cast<std::int32_t>(format.sampleRate);
    stream.bitsPerSample = format.bitsPerSample;
    // Needs the channels, sample size and rate stored just above; other kinds leave the PCM fields
    // untouched.
    if (IsPcmKind(stream.kind)) {
        const PcmFraming pcm = ComputePcmFraming(stream.channels, stream.bitsPerSample, stream.sampleRate);
        stream.pcmBlockAlign = pcm.blockAlign;
        stream.pcmFrameDuration = pcm.frameDuration;
    }
    DefaultAudioBitrates(d.bitrates, format.avgBytesPerSec);
    stream.audioAvgBitrate = d.bitrates.dwAudioAvgBitrate;
    stream.audioMaxBitrate = d.bitrates.dwAudioMaxBitrate;
    d.action = EngineStreamAction::kRegisterAudio;
}

}  // namespace

StreamKind ClassifyVideoSubtype(const GUID& subtype) {
    return Lookup(kVideoSubtypes, subtype);
}
StreamKind ClassifyAudioSubtype(const GUID& subtype) {
    return Lookup(kAudioSubtypes, subtype);
}

namespace {

// `kind`, or StreamKind::kNone when the flavour takes only another codec.
StreamKind Restrict(StreamKind kind, StreamKind only) {
    // An `only` of kNone means the file type has no restriction. With kH264 as `only`, kHevc
    // becomes kNone and kH264 passes.
    return only != StreamKind::kNone && kind != only ? StreamKind::kNone : kind;
}

}  // namespace

StreamKind RestrictVideoKind(StreamKind kind, std::uint32_t fileType) {
    return Restrict(kind, ProfileOf(fileType).onlyVideo);
}

StreamKind RestrictAudioKind(StreamKind kind, std::uint32_t fileType) {
    return Restrict(kind, ProfileOf(fileType).onlyAudio);
}

bool ReadVideoFormat(const AM_MEDIA_TYPE& mt, VideoFormatValues* values) {
    // One size check serves both layouts. On any false return *values is left unwritten.
    if (!HasFormat(mt, kMinVideoFormat)) return false;
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo)) {
        const auto vih = LoadFormat<VIDEOINFOHEADER>(mt);
        *values = {static_cast<std::uint32_t>(vih.bmiHeader.biWidth),
                   static_cast<std::uint32_t>(vih.bmiHeader.biHeight),
                   static_cast<std::uint32_t>(vih.AvgTimePerFrame), vih.dwBitRate, 0};
        return true;
    }
    // An MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2.
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) || IsEqualGUID(mt.formattype, FORMAT_MPEG2Video)) {
        const auto vih2 = LoadFormat<VIDEOINFOHEADER2>(mt);
        *values = {static_cast<std::uint32_t>(vih2.bmiHeader.biWidth),
                   static_cast<std::uint32_t>(vih2.bmiHeader.biHeight),
                   static_cast<std::uint32_t>(vih2.AvgTimePerFrame), vih2.dwBitRate, vih2.dwControlFlags};
        return true;
    }
    return false;
}

bool ReadAudioFormat(const AM_MEDIA_TYPE& mt, AudioFormatValues* values) {
    if (!HasFormat(mt, kMinAudioFormat) || !IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx)) return false;
    // Codec data after the 18-byte WAVEFORMATEX is not copied.
    const auto wfx = LoadFormat<WAVEFORMATEX>(mt);
    *values = {wfx.nChannels, wfx.nSamplesPerSec, wfx.wBitsPerSample, wfx.nAvgBytesPerSec};
    return true;
}

namespace {

// 2 x `rate`, saturating instead of wrapping.
std::uint32_t Twice(std::uint32_t rate) {
    // The product is formed in 64 bits: 0x90000000 doubles to 0x120000000 and is held at
    // 0xFFFFFFFF, where 32 bits would wrap to 0x20000000.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{rate} * 2, UINT32_MAX));
}

// A rate in bytes per second as bits per second, saturating.
std::uint32_t BitsPerSecond(std::uint32_t bytesPerSecond) {
    // Wrapping could fake a missing rate: 0x20000000 x 8 is 0 in 32 bits, and 0 makes
    // DefaultAudioBitrates use its fallback.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{bytesPerSecond} * 8, UINT32_MAX));
}

}  // namespace

// With both rates at 0, a format rate of 600,000 gives average 600,000 and maximum 1,200,000. A
// rate of 4,000,000 is doubled, capped to 1,500,000, then raised to the average of 4,000,000. No
// format rate gives 67,108,864 and 134,217,728.
void DefaultVideoBitrates(BitrateRecord& rates, std::uint32_t formatBitRate) {
    const bool deriveMaximum = rates.dwVideoMaxBitrate == 0;
    if (rates.dwVideoAvgBitrate == 0)
        rates.dwVideoAvgBitrate = formatBitRate != 0 ? formatBitRate : kVideoAvgFallback;
    if (!deriveMaximum) return;
    // The cap keeps the assembly buffer of a high-rate stream small, but a maximum below the average
    // would announce an impossible stream.
    const std::uint32_t maximum =
        formatBitRate != 0 ? std::min(Twice(formatBitRate), kVideoMaxCap) : Twice(rates.dwVideoAvgBitrate);
    rates.dwVideoMaxBitrate = std::max<std::uint32_t>(maximum, rates.dwVideoAvgBitrate);
}

void DefaultAudioBitrates(BitrateRecord& rates, std::uint32_t avgBytesPerSec) {
    const std::uint32_t formatRate = BitsPerSecond(avgBytesPerSec);
    // The average is settled first because the maximum is raised to it. A format of 16,000 bytes
    // per second gives 128,000 for both; with an average of 192,000 already set, the maximum
    // becomes 192,000.
    if (rates.dwAudioAvgBitrate == 0)
        rates.dwAudioAvgBitrate = formatRate != 0 ? formatRate : kAudioAvgFallback;
    if (rates.dwAudioMaxBitrate == 0)
        rates.dwAudioMaxBitrate = std::max<std::uint32_t>(formatRate, rates.dwAudioAvgBitrate);
}

PcmFraming ComputePcmFraming(std::uint32_t channels, std::uint32_t bitsPerSample, std::uint32_t sampleRate) {
    // Avoids dividing by zero; the block size is then 0 as well.
    if (sampleRate == 0) return {0, 0};
    const std::int32_t bits = static_cast<std::int32_t>(channels * bitsPerSample);
    // Two channels of 16 bits at 48,000 Hz give 32 / 8 = 4 bytes and 10,000,000 / 48,000 = 208,
    // the fraction dropped.
    return {static_cast<std::uint32_t>(bits / 8), 10000000u / sampleRate};
}

// The values read are discarded; only the success of the read counts. A type accepted here can
// still end as kNone in DescribeStream through the file type's restriction.
bool IsWritableType(const AM_MEDIA_TYPE& mt) {
    if (IsEqualGUID(mt.majortype, MEDIATYPE_Video)) {
        VideoFormatValues video;
        return ClassifyVideoSubtype(mt.subtype) != StreamKind::kNone && ReadVideoFormat(mt, &video);
    }
    if (IsEqualGUID(mt.majortype, MEDIATYPE_Audio)) {
        AudioFormatValues audio;
        return ClassifyAudioSubtype(mt.subtype) != StreamKind::kNone && ReadAudioFormat(mt, &audio);
    }
    return false;
}

StreamDescription DescribeStream(const AM_MEDIA_TYPE& mt, const MuxSettings& config, StreamState& stream) {
    StreamDescription d;
    // Starting from a copy leaves the configuration unchanged and lets rates of the other medium
    // pass through as they were.
    d.bitrates = config.bitrates;
    if (IsEqualGUID(mt.majortype, MEDIATYPE_Video)) {
        DescribeVideo(mt, d, stream, config.fileType);
    } else if (IsEqualGUID(mt.majortype, MEDIATYPE_Audio)) {
        DescribeAudio(mt, d, stream, config.fileType);
    } else {
        // Only the kind is reset; the action stays kNone and the other stream fields keep their
        // values.
        stream.kind = StreamKind::kNone;
    }
    return d;
}
