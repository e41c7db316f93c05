// Feeds arbitrary bytes to the host's elementary-stream readers; the first byte picks the format. A stream
// read whole is scanned a second time: the same frames, each inside the input, with its own bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "es/es_stream.h"

namespace {

class SameFrames : public EsFrameSink {
  public:
    SameFrames(const std::vector<std::uint8_t>& bytes, const std::vector<EsFrame>& first)
        : bytes_(bytes), first_(first) {}
    bool Take(const EsFrame& f, const std::uint8_t* held) override {
        if (taken_ >= first_.size()) __builtin_trap();
        const EsFrame& e = first_[taken_++];
        if (f.offset != e.offset || f.size != e.size || f.pts != e.pts || f.duration != e.duration ||
            f.sync != e.sync)
            __builtin_trap();
        if (held != nullptr && std::memcmp(held, bytes_.data() + f.offset, f.size) != 0) __builtin_trap();
        return true;
    }
    bool WantsBytes() const override { return true; }
    std::size_t Taken() const { return taken_; }

  private:
    const std::vector<std::uint8_t>& bytes_;
    const std::vector<EsFrame>& first_;
    std::size_t taken_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    EsFrameList s;
    s.info.format = static_cast<EsFormat>(1 + data[0] % 9);
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    DetectEsFormat(bytes, "input");
    EsResult r = ReadEsBytes(bytes, s, {});
    if (s.size != bytes.size()) __builtin_trap();
    if (r.ok) {
        for (const EsFrame& f : s.frames)
            if (f.offset + f.size > bytes.size()) __builtin_trap();
        MemorySource source(bytes);
        ByteWindow window(source);
        SameFrames second(bytes, s.frames);
        if (!ReplayEsFrames(window, s, second) || second.Taken() != s.frames.size()) __builtin_trap();
    }
    return 0;
}
