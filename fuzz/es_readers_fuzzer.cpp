// Feeds arbitrary bytes to the host's elementary-stream readers; the first byte picks the format. A stream
// read whole is scanned a second time: the same frames, each inside the input, with its own bytes. The
// input is also read from sources that give it in short pieces, copied or lent, so the window's held bytes
// end inside the stream: the outcome and the frames must not depend on how the source delivers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "es/container_detect.h"
#include "es/es_stream.h"

namespace {

// Reads of 1 to 64 bytes, their lengths taken from the input itself.
class TrickleSource : public ByteSource {
  public:
    explicit TrickleSource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::size_t Read(std::uint8_t* to, std::size_t n) override {
        if (done_ == bytes_.size()) return 0;
        const std::size_t piece = 1 + bytes_[(done_ * 7) % bytes_.size()] % 64;
        const std::size_t got = std::min({n, piece, bytes_.size() - done_});
        std::memcpy(to, bytes_.data() + done_, got);
        done_ += got;
        return got;
    }

  protected:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t done_ = 0;
};

// The same pieces lent from three blocks in turn; a block no longer the window's is spoilt, its room's
// end too, so that bytes taken from it after that differ.
class LendingTrickle : public TrickleSource {
  public:
    using TrickleSource::TrickleSource;
    bool Lends() const override { return true; }
    std::uint8_t* Lend(std::size_t* size) override {
        if (calls_ >= 2) {
            std::vector<std::uint8_t>& gone = blocks_[(calls_ - 2) % 3];
            std::fill(gone.end() - 64 - kSpoiltRoom, gone.end(), 0xEE);
        }
        std::vector<std::uint8_t>& block = blocks_[calls_++ % 3];
        block.resize(kLendRoom + 64);
        std::uint8_t* bytes = block.data() + kLendRoom;
        *size = Read(bytes, 64);
        return *size != 0 ? bytes : nullptr;
    }

  private:
    static constexpr std::size_t kSpoiltRoom = 4096;
    std::vector<std::uint8_t> blocks_[3];
    std::size_t calls_ = 0;
};

bool SameFrame(const EsFrame& a, const EsFrame& b) {
    return a.offset == b.offset && a.size == b.size && a.pts == b.pts && a.duration == b.duration &&
           a.sync == b.sync;
}

class SameFrames : public EsFrameSink {
  public:
    SameFrames(const std::vector<std::uint8_t>& bytes, const std::vector<EsFrame>& first)
        : bytes_(bytes), first_(first) {}
    bool Take(const EsFrame& f, const std::uint8_t* held) override {
        if (taken_ >= first_.size()) __builtin_trap();
        if (!SameFrame(f, first_[taken_++])) __builtin_trap();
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
    ContainerName(bytes);
    DetectEsFormat(bytes, "input");
    EsResult r = ReadEsBytes(bytes, s, {});
    if (s.size != bytes.size()) __builtin_trap();
    TrickleSource trickle(bytes);
    LendingTrickle lending(bytes);
    for (ByteSource* source : {static_cast<ByteSource*>(&trickle), static_cast<ByteSource*>(&lending)}) {
        EsFrameList t;
        t.info.format = s.info.format;
        ByteWindow window(*source);
        const EsResult q = ReadEsFrames(window, t, {});
        if (q.ok != r.ok || q.error != r.error || t.frames.size() != s.frames.size()) __builtin_trap();
        for (std::size_t i = 0; i < s.frames.size(); ++i)
            if (!SameFrame(t.frames[i], s.frames[i])) __builtin_trap();
    }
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
