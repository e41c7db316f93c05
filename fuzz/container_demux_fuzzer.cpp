// Feeds arbitrary bytes to the host's container reader through its own reads at offsets (the AVIOContext
// over the input that the host uses): opening, describing the streams, choosing them and reading every
// packet of the chosen ones as the first scan does. Every frame must lie within the limits the reader
// promises and carry its bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "container/container_demux.h"
#include "container/container_frames.h"
#include "container/container_picks.h"

namespace {

class BytesInput : public RandomAccessInput {
  public:
    BytesInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t n) override {
        if (offset > size_ || n > size_ - offset) return false;
        if (n != 0) std::memcpy(to, data_ + offset, n);
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

class CheckedSink : public EsFrameSink {
  public:
    bool Take(const EsFrame& frame, const std::uint8_t* bytes) override {
        if (frame.size > kLargestContainerPacket || frame.duration <= 0 ||
            (frame.size != 0 && bytes == nullptr))
            __builtin_trap();
        // Touch the bytes, so that a frame pointing outside its buffer is caught.
        std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < frame.size; ++i) sum ^= bytes[i];
        last_ = sum;
        return true;
    }
    bool WantsBytes() const override { return true; }

  private:
    std::uint8_t last_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BytesInput input(data, size);
    std::string error;
    std::unique_ptr<ContainerDemux> demux = ContainerDemux::Open(input, size, &error);
    if (!demux) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    ContainerPicks picks;
    if (!PickContainerStreams(demux->Streams(), demux->BestVideo(), std::nullopt, std::nullopt, &picks,
                              &error))
        __builtin_trap();  // choosing by default never fails
    std::vector<int> taken;
    for (int index : {picks.video, picks.audio})
        if (index >= 0) taken.push_back(index);
    if (taken.empty() || !demux->Pick(taken, &error)) return 0;
    std::vector<CheckedSink> sinks(taken.size());
    std::vector<EsFrameSink*> to;
    for (CheckedSink& s : sinks) to.push_back(&s);
    ScanContainerFrames(*demux, taken, 0, to, &error);
    return 0;
}
