// Walks arbitrary bytes as a box file in both output forms with every table entry listed: no read may
// leave the bytes, and the walk must end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dump/box_walk.h"
#include "dump/dump_output.h"

namespace {

class MemorySource : public BoxSource {
  public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t Length() const override { return size_; }
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        if (n > size_ || offset > size_ - n) __builtin_trap();
        if (n != 0) std::memcpy(out, data_ + offset, n);
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    MemorySource source(data, size);
    const WalkSettings full{true};
    TextDump text(sink);
    WalkBoxes(source, full, text);
    JsonDump json(sink, "fuzz", size);
    if (WalkBoxes(source, full, json) == WalkResult::Done) json.Finish();
    return 0;
}
