// Elementary-stream readers of the qvm4mux host: an input read once, front to back, in bounded pieces; its
// frames out (where they lie in the input, not their bytes), in decoding order with presentation times,
// as an encoder would deliver them to the muxer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "es/byte_window.h"

enum class EsFormat {
    Unknown,
    H264,
    Hevc,
    Mpeg4Visual,
    Aac,
    Ac3,
    MpegAudio,
    AmrNb,
    PcmWav,   // little-endian PCM
    PcmAiff,  // big-endian PCM
};

const char* EsFormatName(EsFormat f);
bool IsVideoFormat(EsFormat f);

// One access unit or audio frame (or, for PCM, one buffer of whole frames): a range of the file's bytes.
struct EsFrame {
    std::uint64_t offset = 0;
    std::int64_t pts = 0;       // presentation time, 100 ns, from the stream's start
    std::int64_t duration = 0;  // 100 ns
    std::uint32_t size = 0;
    bool sync = false;
};
// One is kept for every frame of an input while it is muxed.
static_assert(sizeof(EsFrame) <= 32);

// A frame's size as EsFrame holds it: one past 4 GiB reads as 4 GiB - 1, which no user of a frame takes.
inline std::uint32_t FrameSize(std::uint64_t bytes) {
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

struct EsTrackInfo {
    EsFormat format = EsFormat::Unknown;
    // Video.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t frameDuration = 0;            // 100 ns
    bool timingFromStream = false;             // false: the frame rate came from the caller or the default
    std::vector<std::uint8_t> sequenceHeader;  // H.264: SPS then PPS, each with a 16-bit big-endian length
    std::uint8_t profile = 0;
    std::uint8_t level = 0;
    // Audio.
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0;
    std::uint32_t blockAlign = 0;
    std::uint32_t samplesPerFrame = 0;
    std::uint32_t avgBitrate = 0;           // bit/s, when the stream states it
    std::vector<std::uint8_t> audioConfig;  // AAC AudioSpecificConfig
    std::uint32_t mpegLayer = 0;
    bool mpeg2Audio = false;  // MPEG-2 (or 2.5) low sampling rates
};

struct EsStream {
    EsTrackInfo info;
    std::uint64_t size = 0;       // bytes of the whole input
    std::vector<EsFrame> frames;  // decoding order
};

struct EsOptions {
    double fps = 0;  // frame rate for video without timing; 0: 25 with a warning
};

struct EsResult {
    bool ok = false;
    std::string error;    // why the input cannot be used
    std::string warning;  // something the user should know
};

// How much of an input's start DetectEsFormat looks at.
constexpr std::size_t kDetectBytes = std::size_t{1} << 20;

// Recognises the format by content, from the input's first bytes (at most kDetectBytes); the file
// name's extension only breaks ties.
EsFormat DetectEsFormat(const std::vector<std::uint8_t>& head, const std::string& name);

// Reads the input from its first byte to its end into `stream.frames` and `stream.size`;
// `stream.info.format` must be set.
EsResult ReadEsFrames(ByteWindow& input, EsStream& stream, const EsOptions& options);
// The same over bytes in memory.
EsResult ReadEsBytes(const std::vector<std::uint8_t>& bytes, EsStream& stream, const EsOptions& options);

// Per-format readers behind ReadEsFrames.
EsResult ReadH264(ByteWindow& w, EsStream& s, const EsOptions& o);
EsResult ReadHevc(ByteWindow& w, EsStream& s, const EsOptions& o);
EsResult ReadMpeg4Visual(ByteWindow& w, EsStream& s, const EsOptions& o);
EsResult ReadAdts(ByteWindow& w, EsStream& s);
EsResult ReadAc3(ByteWindow& w, EsStream& s);
EsResult ReadMpegAudio(ByteWindow& w, EsStream& s);
EsResult ReadAmrNb(ByteWindow& w, EsStream& s);
EsResult ReadWav(ByteWindow& w, EsStream& s);
EsResult ReadAiff(ByteWindow& w, EsStream& s);
