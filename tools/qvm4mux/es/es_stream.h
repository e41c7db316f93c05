// Elementary-stream readers of the qvm4mux host: a whole input file in, its frames out, in decoding order
// with presentation times, as an encoder would deliver them to the muxer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    std::uint32_t size = 0;
    std::int64_t pts = 0;       // presentation time, 100 ns, from the stream's start
    std::int64_t duration = 0;  // 100 ns
    bool sync = false;
};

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
    std::vector<std::uint8_t> bytes;  // the whole input
    std::vector<EsFrame> frames;      // decoding order
};

struct EsOptions {
    double fps = 0;  // frame rate for video without timing; 0: 25 with a warning
};

struct EsResult {
    bool ok = false;
    std::string error;    // why the input cannot be used
    std::string warning;  // something the user should know
};

// Recognises the format by content (the file name's extension only breaks ties).
EsFormat DetectEsFormat(const std::vector<std::uint8_t>& bytes, const std::string& name);

// Splits `stream.bytes` (already filled) into frames; `stream.info.format` must be set.
EsResult ReadEsFrames(EsStream& stream, const EsOptions& options);

// Per-format readers behind ReadEsFrames.
EsResult ReadH264(EsStream& s, const EsOptions& o);
EsResult ReadHevc(EsStream& s, const EsOptions& o);
EsResult ReadMpeg4Visual(EsStream& s, const EsOptions& o);
EsResult ReadAdts(EsStream& s);
EsResult ReadAc3(EsStream& s);
EsResult ReadMpegAudio(EsStream& s);
EsResult ReadAmrNb(EsStream& s);
EsResult ReadWav(EsStream& s);
EsResult ReadAiff(EsStream& s);
