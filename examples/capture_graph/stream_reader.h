// The example's elementary-stream readers: the frames of an MPEG-4 Visual stream without B-VOPs (each
// frame's presentation time is its index times the frame duration) and of AAC in ADTS, with what their
// headers say about the stream. The whole file is held in memory; a real application gets its frames
// from an encoder instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Frame {
    std::size_t offset;  // in the stream's bytes
    std::size_t size;
    std::int64_t start;  // 100 ns
    std::int64_t stop;
    bool sync;
};

struct VideoStream {
    std::vector<std::uint8_t> bytes;
    std::vector<Frame> frames;
    std::uint32_t width = 0, height = 0;
    std::int64_t frameDuration = 0;  // 100 ns
};

struct AudioStream {
    std::vector<std::uint8_t> bytes;
    std::vector<Frame> frames;  // raw AAC frames, the ADTS headers skipped
    std::uint32_t sampleRate = 0, channels = 0;
};

// False with `error` set when the file cannot be read or holds no stream of the kind.
bool ReadMpeg4Visual(const std::wstring& path, VideoStream* video, std::string* error);
bool ReadAdts(const std::wstring& path, AudioStream* audio, std::string* error);
