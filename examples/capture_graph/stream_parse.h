// The example's elementary-stream parsers, pure code over bytes held in memory (fuzzed natively as
// fuzz_capture_graph_streams): the frames of an MPEG-4 Visual stream without B-VOPs, each with the
// presentation time its VOP header gives, and of AAC in ADTS, with what their headers say about the stream.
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

// Fill the frames and stream values from `bytes`; false with `error` set when they hold no stream of
// the kind (or, for video, one this example does not take).
bool ParseMpeg4Visual(VideoStream* video, std::string* error);
bool ParseAdts(AudioStream* audio, std::string* error);
