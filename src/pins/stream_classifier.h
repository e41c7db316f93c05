// How an input pin describes its connection at activation: the subtype tables that give the StreamKind,
// the file-type restrictions, the format values and the bit-rate defaults. Pure decisions over the
// connection's media type, the filter's configuration and the stream record; the pin carries out what
// they ask of the engine and reports what they settle to the filter.
#pragma once

#include <cstdint>
#include <optional>

#include "filter/mux_settings.h"
#include "media/stream_state.h"
#include "pins/stream_facts.h"
#include "platform/dshow.h"

// The standard subtype whose first field is a four-character code (or a WAVE_FORMAT tag).
constexpr GUID FourccSubtype(std::uint32_t code) {
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// "DX50" → 0x30355844: the characters read as a little-endian number.
constexpr std::uint32_t Fourcc(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
           std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}

// The kind of a video or an audio subtype, first match of its table; StreamKind::kNone when not recognised.
StreamKind ClassifyVideoSubtype(const GUID& subtype);
StreamKind ClassifyAudioSubtype(const GUID& subtype);

// A video or audio type whose subtype names a codec of the tables and whose format block describes it:
// one the filter would write (the flavour's restriction aside, which may change before the run).
bool IsWritableType(const AM_MEDIA_TYPE& mt);

// "MP4 (XAVCS)" files carry only H.264 video and AAC audio: any other kind becomes StreamKind::kNone there.
StreamKind RestrictVideoKind(StreamKind kind, std::uint32_t fileType);
StreamKind RestrictAudioKind(StreamKind kind, std::uint32_t fileType);

// Video values of a FORMAT_VideoInfo, FORMAT_VideoInfo2 or FORMAT_MPEG2Video block of at least 88 bytes.
struct VideoFormatValues {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t frameDuration;  // low 32 bits of the average frame time, 100 ns
    std::uint32_t bitRate;        // dwBitRate
    std::uint32_t controlFlags;   // a VIDEOINFOHEADER2's dwControlFlags; 0 for a VIDEOINFOHEADER
};
bool ReadVideoFormat(const AM_MEDIA_TYPE& mt, VideoFormatValues* values);

// Audio values of a FORMAT_WaveFormatEx block of at least 18 bytes.
struct AudioFormatValues {
    std::uint32_t channels;
    std::uint32_t sampleRate;
    std::uint32_t bitsPerSample;
    std::uint32_t avgBytesPerSec;
};
bool ReadAudioFormat(const AM_MEDIA_TYPE& mt, AudioFormatValues* values);

// Video bit rates left at 0: average = dwBitRate, or 67,108,864 when the format names none; maximum =
// min(2 x dwBitRate, 1,500,000), or twice the average when the format names none, and never below the
// average. Rates the application set are kept as they are.
void DefaultVideoBitrates(BitrateRecord& rates, std::uint32_t formatBitRate);
// Audio bit rates left at 0: average = nAvgBytesPerSec x 8, or 131,072 when the format names none;
// maximum = nAvgBytesPerSec x 8 and never below the average. Rates the application set are kept.
void DefaultAudioBitrates(BitrateRecord& rates, std::uint32_t avgBytesPerSec);

// PCM framing: bytes per PCM frame and its duration in 100 ns (0 for a sample rate of 0).
struct PcmFraming {
    std::uint32_t blockAlign;
    std::uint32_t frameDuration;
};
PcmFraming ComputePcmFraming(std::uint32_t channels, std::uint32_t bitsPerSample, std::uint32_t sampleRate);

// Bytes of the buffer that holds back one H.264 access unit: 2 x (maximum bit rate / 8).
constexpr std::uint32_t AvcAssemblyCapacity(std::uint32_t videoMaxBitrate) {
    return 2 * (videoMaxBitrate / 8);
}

// What the pin tells the engine after describing its stream.
enum class EngineStreamAction {
    kNone,           // other major type, or a stream without a usable format block: nothing
    kClearVideo,     // unrecognised or barred video
    kClearAudio,     // unrecognised or barred audio
    kRegisterVideo,  // described video stream
    kRegisterAudio,  // described audio stream
};

// What describing a stream settles for the filter. `bitrates` is the filter's record with the rates this
// stream derives in place of those left at 0 (unrecognised audio clears the audio rates); `video` and
// `audio` are the connected stream's values, present when the description sets them.
struct StreamDescription {
    EngineStreamAction action = EngineStreamAction::kNone;
    BitrateRecord bitrates = {};
    std::optional<ConnectedVideo> video;
    std::optional<ConnectedAudio> audio;
};

// Classifies `mt` into stream.kind and, for a recognised kind with a usable format block, fills the
// stream's format values and the connected-stream values and bit-rate defaults of the description.
StreamDescription DescribeStream(const AM_MEDIA_TYPE& mt, const MuxSettings& config, StreamState& stream);
