/*
 * Works out how much room to keep at the front of the output for the movie header, and words the
 * messages about it. The inputs' stream facts are translated into the muxer's terms and passed to
 * its own size estimate. The refusal and the notice both start from ReservedHeaderBytes, so they
 * speak of the same figure.
 */
#include "host/header_reserve.h"

#include <cstdio>

#include "iso/file_head.h"

namespace {

// The muxer's kind of each stream, as the media type the host offers makes it.
StreamKind KindOf(const EsTrackInfo& info) {
    switch (info.format) {
        case EsFormat::H264:
            return StreamKind::kH264;
        case EsFormat::Hevc:
            return StreamKind::kHevc;
        case EsFormat::Mpeg4Visual:
            return StreamKind::kMpeg4Visual;
        case EsFormat::Aac:
            return StreamKind::kAac;
        case EsFormat::Ac3:
            return StreamKind::kAc3;
        case EsFormat::MpegAudio:
            return info.mpeg2Audio ? StreamKind::kMpeg2Audio : StreamKind::kMpeg1Audio;
        case EsFormat::AmrNb:
            return StreamKind::kAmrNb;
        case EsFormat::PcmWav:
            return StreamKind::kPcmLittleEndian;
        case EsFormat::PcmAiff:
            return info.littleEndianAiff ? StreamKind::kPcmLittleEndian : StreamKind::kPcmBigEndian;
        case EsFormat::Unknown:
            break;
    }
    return StreamKind::kNone;
}

// Each stream is described with the same frame duration and sample rate: those of the last video
// and the last audio input. Beside a 48000 Hz audio input, the video entry carries 48000 as well.
// A kind that is absent leaves its value at zero.
std::uint64_t Estimate(const MuxOptions& o, const std::vector<std::unique_ptr<MuxInput>>& inputs,
                       std::int64_t duration) {
    std::uint32_t frameDuration = 0, sampleRate = 0;
    for (const auto& in : inputs) {
        if (in->video) {
            frameDuration = static_cast<std::uint32_t>(in->stream.info.frameDuration);
        } else {
            sampleRate = in->stream.info.sampleRate;
        }
    }
    std::vector<EstimateStream> streams;
    for (const auto& in : inputs) streams.push_back({KindOf(in->stream.info), frameDuration, sampleRate});
    return EstimateHeaderSize(duration, o.fileTypeFlag, o.interleave.value_or(2), streams);
}

// Decimal megabytes: 1,500,000 bytes read "1.5 MB".
std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace

std::uint64_t ReservedHeaderBytes(const MuxOptions& o, const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    if (!o.reserveHeader) return 0;
    // A duration that was not given goes in as 0.
    return Estimate(o, inputs, o.expectedDuration.value_or(0));
}

std::string ReserveRefusal(const MuxOptions& o, const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    const std::uint64_t bytes = ReservedHeaderBytes(o, inputs);
    // Also the way out when no reserve was asked for, since the size is then 0.
    if (bytes <= kLargestReserve) return {};
    // The estimate grows with the duration: the longest one within bounds, to the second.
    std::int64_t low = 0, high = *o.expectedDuration / 10000000;
    while (low < high) {
        // Rounded up so that the search ends: with low 4 and high 5, rounding down would try 4
        // again and again. Durations count 10,000,000 units to the second. If not even one second
        // fits, low stays 0.
        const std::int64_t mid = low + (high - low + 1) / 2;
        if (Estimate(o, inputs, mid * 10000000) <= kLargestReserve) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return "--expected-duration: the movie header of so long a run would need " + Megabytes(bytes) +
           " kept at the front of the file; at most " + Megabytes(kLargestReserve) + " are (" +
           std::to_string(low) + " s of these streams)";
}

std::string ReserveNotice(const MuxOptions& o, const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    if (!o.reserveHeader) return {};
    const std::uint64_t bytes = ReservedHeaderBytes(o, inputs);
    return "--reserve-header: " + std::to_string(bytes) + " bytes (" + Megabytes(bytes) +
           ") kept at the front of the file for the movie header" +
           (o.expectedDuration ? "" : " (no --expected-duration: the muxer's default)");
}
