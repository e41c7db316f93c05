// Elementary-stream readers of the qvm4mux host: an input read front to back in bounded pieces, its frames
// handed to a sink one by one as they are found (where they lie in the input, and their bytes when the
// sink wants them), in decoding order with presentation times, as an encoder would deliver them to the
// muxer. A first scan learns the stream and what its times need; a second gives the same frames again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "es/byte_window.h"
#include "es/frame_timing.h"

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
    bool littleEndianAiff = false;  // AIFF-C 'sowt': samples of more than 8 bits stored low byte first
    std::uint32_t samplesPerFrame = 0;
    std::uint32_t avgBitrate = 0;           // bit/s, when the stream states it
    std::vector<std::uint8_t> audioConfig;  // AAC AudioSpecificConfig
    std::uint32_t mpegLayer = 0;
    bool mpeg2Audio = false;  // MPEG-2 (or 2.5) low sampling rates
};

struct EsStream {
    EsTrackInfo info;
    std::uint64_t size = 0;  // bytes of the whole input
    EsTiming timing;         // from the first scan, for the second
};

// A stream with its frames kept, for the tests and tools that look at all of them at once.
struct EsFrameList : EsStream {
    std::vector<EsFrame> frames;  // decoding order
};

// Where a scan's frames go, in decoding order, with their final times.
class EsFrameSink {
  public:
    virtual ~EsFrameSink() = default;
    // Takes one frame. `bytes` holds its `size` bytes when WantsBytes and the scan still held them, else
    // null (read them from the input, at the frame's offset). False ends the scan.
    virtual bool Take(const EsFrame& frame, const std::uint8_t* bytes) = 0;
    virtual bool WantsBytes() const { return false; }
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

// True when the `n` bytes at `head` begin a WAV file: a RIFF, RF64 or BW64 file of form WAVE.
bool IsWavHeader(const std::uint8_t* head, std::size_t n);

// Recognises the format by content, from the input's first bytes (at most kDetectBytes); the file
// name's extension only breaks ties.
EsFormat DetectEsFormat(const std::vector<std::uint8_t>& head, const std::string& name);

// The first scan: reads the input from its first byte to its end, fills `stream` (`stream.info.format` must
// be set) and gives `sink` every frame. The frames' times are final when `stream.timing.exact`.
EsResult ReadEsFrames(ByteWindow& input, EsStream& stream, const EsOptions& options, EsFrameSink& sink);
// A second scan of the same input from its first byte, after ReadEsFrames filled `stream`: `sink` gets the
// same frames with their final times. False when the scan stopped short of the end (the sink ended it, or
// the input could not be read).
bool ReplayEsFrames(ByteWindow& input, const EsStream& stream, EsFrameSink& sink);
// Both scans' worth into `stream.frames`: the frames with their final times.
EsResult ReadEsFrames(ByteWindow& input, EsFrameList& stream, const EsOptions& options);
EsResult ReadEsBytes(const std::vector<std::uint8_t>& bytes, EsFrameList& stream, const EsOptions& options);

class FrameOut;

// Per-format readers behind both scans.
EsResult ReadH264(ByteWindow& w, EsStream& s, const EsOptions& o, FrameOut& out);
EsResult ReadHevc(ByteWindow& w, EsStream& s, const EsOptions& o, FrameOut& out);
EsResult ReadMpeg4Visual(ByteWindow& w, EsStream& s, const EsOptions& o, FrameOut& out);
EsResult ReadAdts(ByteWindow& w, EsStream& s, FrameOut& out);
EsResult ReadAc3(ByteWindow& w, EsStream& s, FrameOut& out);
EsResult ReadMpegAudio(ByteWindow& w, EsStream& s, FrameOut& out);
EsResult ReadAmrNb(ByteWindow& w, EsStream& s, FrameOut& out);
EsResult ReadWav(ByteWindow& w, EsStream& s, FrameOut& out);
EsResult ReadAiff(ByteWindow& w, EsStream& s, FrameOut& out);
