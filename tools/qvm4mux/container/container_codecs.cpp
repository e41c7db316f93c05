/*
 * Translates what libavformat reports about one stream into the muxer's own terms: a format, track
 * parameters, or a refusal that says why the stream can't be stored. The codec id is looked up in
 * two tables, one for PCM and one for the rest; listed video is finished at that point, while
 * listed audio goes on to a check of channels and rate that can still turn it down. Format Unknown
 * together with a refusal text marks a stream that isn't taken. A separate lookup names the
 * libavcodec bitstream filter for a format's packets.
 */
#include "container/container_codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <iterator>

namespace {

// mpegLayer is 0 for everything but MPEG audio.
struct CodecRow {
    AVCodecID id;
    EsFormat format;
    std::uint32_t samplesPerFrame;  // audio frames of a fixed length, 0 for the others
    std::uint32_t mpegLayer;
};

// PCM is listed apart: its rows are decided by sample size and byte order.
const CodecRow kCodecs[] = {
    {AV_CODEC_ID_H264, EsFormat::H264, 0, 0},         {AV_CODEC_ID_HEVC, EsFormat::Hevc, 0, 0},
    {AV_CODEC_ID_MPEG4, EsFormat::Mpeg4Visual, 0, 0}, {AV_CODEC_ID_AAC, EsFormat::Aac, 1024, 0},
    {AV_CODEC_ID_AC3, EsFormat::Ac3, 1536, 0},        {AV_CODEC_ID_MP3, EsFormat::MpegAudio, 1152, 3},
    {AV_CODEC_ID_MP2, EsFormat::MpegAudio, 1152, 2},  {AV_CODEC_ID_MP1, EsFormat::MpegAudio, 384, 1},
    {AV_CODEC_ID_AMR_NB, EsFormat::AmrNb, 160, 0},
};

struct PcmRow {
    AVCodecID id;
    EsFormat format;
    std::uint32_t bits;
};

// A PCM codec without a row here, such as signed 8-bit, is refused.
const PcmRow kPcm[] = {
    {AV_CODEC_ID_PCM_U8, EsFormat::PcmWav, 8},      {AV_CODEC_ID_PCM_S16LE, EsFormat::PcmWav, 16},
    {AV_CODEC_ID_PCM_S24LE, EsFormat::PcmWav, 24},  {AV_CODEC_ID_PCM_S32LE, EsFormat::PcmWav, 32},
    {AV_CODEC_ID_PCM_S16BE, EsFormat::PcmAiff, 16}, {AV_CODEC_ID_PCM_S24BE, EsFormat::PcmAiff, 24},
    {AV_CODEC_ID_PCM_S32BE, EsFormat::PcmAiff, 32},
};

// The channel and rate limits the elementary-stream readers keep to.
constexpr int kMostChannels = 8;
// Both limits are inclusive: 8 channels at 192000 Hz still pass.
constexpr int kHighestRate = 192000;

std::string Refusal(const AVCodecParameters& p) {
    switch (p.codec_type) {
        case AVMEDIA_TYPE_VIDEO:
        case AVMEDIA_TYPE_AUDIO:
            return std::string("the muxer stores no ") + avcodec_get_name(p.codec_id);
        case AVMEDIA_TYPE_SUBTITLE:
            return "subtitles are not stored";
        case AVMEDIA_TYPE_ATTACHMENT:
            return "attachments are not stored";
        default:
            return "data streams are not stored";
    }
}

// Runs after the caller has set the format, because an out-of-range stream has it put back to
// Unknown here.
void DescribeAudio(const AVCodecParameters& p, ContainerStream* out) {
    EsTrackInfo& info = out->info;
    const int channels = p.ch_layout.nb_channels;
    info.sampleRate = p.sample_rate > 0 ? static_cast<std::uint32_t>(p.sample_rate) : 0;
    info.channels = channels > 0 ? static_cast<std::uint32_t>(channels) : 0;
    // A rate that is unknown or doesn't fit 32 bits becomes 0 instead of being cut to a wrong
    // number.
    info.avgBitrate =
        p.bit_rate > 0 && p.bit_rate < 0xFFFFFFFFLL ? static_cast<std::uint32_t>(p.bit_rate) : 0;
    // Built from the unclamped values, so a refusal shows the zero or negative number that caused
    // it.
    out->detail = std::to_string(p.sample_rate) + " Hz " + std::to_string(channels) + " ch";
    if (channels <= 0 || channels > kMostChannels || p.sample_rate <= 0 || p.sample_rate > kHighestRate) {
        out->format = EsFormat::Unknown;
        out->refusal = "audio of " + out->detail + " is outside 1 to 8 channels and 1 to 192000 Hz";
    }
}

}  // namespace

void DescribeContainerStream(const AVStream& stream, ContainerStream* out) {
    const AVCodecParameters& p = *stream.codecpar;
    out->index = stream.index;
    out->kind = p.codec_type == AVMEDIA_TYPE_VIDEO   ? ContainerKind::Video
                : p.codec_type == AVMEDIA_TYPE_AUDIO ? ContainerKind::Audio
                                                     : ContainerKind::Other;
    out->codec = avcodec_get_name(p.codec_id);
    // Reset before any early return, so a reused object keeps no format, refusal or track info
    // from another stream.
    out->format = EsFormat::Unknown;
    out->refusal.clear();
    out->info = {};
    if (out->kind == ContainerKind::Video) {
        out->detail = std::to_string(p.width) + "x" + std::to_string(p.height);
        out->info.width = p.width > 0 ? static_cast<std::uint32_t>(p.width) : 0;
        out->info.height = p.height > 0 ? static_cast<std::uint32_t>(p.height) : 0;
        const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
        // Frame duration in 100 ns units, rounded to nearest: 30000/1001 gives 333667, 25/1 gives
        // 400000.
        if (rate.num > 0 && rate.den > 0) out->info.frameDuration = av_rescale(10000000, rate.den, rate.num);
        out->info.timingFromStream = out->info.frameDuration > 0;
    }
    const auto row = std::find_if(std::begin(kCodecs), std::end(kCodecs),
                                  [&](const CodecRow& r) { return r.id == p.codec_id; });
    const auto pcm =
        std::find_if(std::begin(kPcm), std::end(kPcm), [&](const PcmRow& r) { return r.id == p.codec_id; });
    if (row != std::end(kCodecs) && (row->format == EsFormat::H264 || row->format == EsFormat::Hevc ||
                                     row->format == EsFormat::Mpeg4Visual)) {
        out->format = row->format;
        return;
    }
    // Past this point the stream is audio and at least one lookup succeeded, so pcm is valid
    // wherever row is not.
    if (out->kind != ContainerKind::Audio || (row == std::end(kCodecs) && pcm == std::end(kPcm))) {
        out->refusal = Refusal(p);
        return;
    }
    EsTrackInfo& info = out->info;
    if (row != std::end(kCodecs)) {
        out->format = row->format;
        info.samplesPerFrame = row->samplesPerFrame;
        info.mpegLayer = row->mpegLayer;
        // MPEG-2's half rates carry half as many layer III samples in a frame.
        info.mpeg2Audio = row->format == EsFormat::MpegAudio && p.sample_rate > 0 && p.sample_rate < 32000;
        // MP3 at 22050 Hz gets 576, at 32000 Hz it keeps 1152; layer II keeps 1152 at either rate.
        if (info.mpeg2Audio && row->mpegLayer == 3) info.samplesPerFrame = 576;
        if (row->format == EsFormat::Aac && p.extradata_size >= 2)
            info.audioConfig.assign(p.extradata, p.extradata + p.extradata_size);
    } else {
        out->format = pcm->format;
        info.bitsPerSample = pcm->bits;
    }
    DescribeAudio(p, out);
    // Needs the channels and rate from DescribeAudio, and replaces its bit rate with the exact
    // one: 48000 Hz, 2 channels, 16 bits give a block of 4 bytes and 1536000 bit/s. The limits
    // checked there keep the product within 32 bits.
    if (pcm != std::end(kPcm) && out->format != EsFormat::Unknown) {
        info.blockAlign = info.channels * info.bitsPerSample / 8;
        info.avgBitrate = info.sampleRate * info.blockAlign * 8;
    }
}

// Returns a string literal the caller must not free, or null when packets of the format need no
// filter.
const char* PacketConverter(EsFormat format) {
    switch (format) {
        case EsFormat::H264:
            return "h264_mp4toannexb";
        case EsFormat::Hevc:
            return "hevc_mp4toannexb";
        case EsFormat::Mpeg4Visual:
            return "mpeg4_unpack_bframes";
        case EsFormat::Aac:
            return "aac_adtstoasc";
        default:
            return nullptr;
    }
}
