// The example program's stream parsers (examples/capture_graph/stream_parse.*) over arbitrary bytes, read
// both as MPEG-4 Visual and as ADTS: every frame they find lies inside the bytes, in order, and a stream
// they accept has what the example's media types need.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stream_parse.h"

namespace {

bool InsideAndOrdered(const std::vector<Frame>& frames, std::size_t size) {
    std::size_t end = 0;
    for (const Frame& f : frames) {
        if (f.offset < end || f.size == 0 || f.offset > size || f.size > size - f.offset) return false;
        end = f.offset + f.size;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    VideoStream video;
    video.bytes.assign(data, data + size);
    if (ParseMpeg4Visual(&video, &error)) {
        if (!InsideAndOrdered(video.frames, size) || video.width == 0 || video.height == 0 ||
            video.frameDuration < 0)
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    error.clear();
    AudioStream audio;
    audio.bytes.assign(data, data + size);
    if (ParseAdts(&audio, &error)) {
        if (!InsideAndOrdered(audio.frames, size) || audio.sampleRate == 0 || audio.channels == 0)
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
