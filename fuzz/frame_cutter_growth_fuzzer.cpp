// The HEVC access-unit cutter fed chunks with long runs between them, so that its buffer grows, moves
// the pending unit to its start and shifts every position it keeps. Each chunk is one control byte (low
// 6 bits + 1: chunk length; top bit: the chunk carries a new time stamp; bit 6: after the chunk is
// scanned, a run of 0x2A bytes follows, 16 KiB times the next byte + 1 long) followed by its bytes. The
// runs of one input stay within 6 MiB. Every byte fed comes out again, in order, except one zero byte
// that a unit may lose at its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/hevc_frame_cutter.h"
#include "unit_tracker.h"

namespace {

constexpr std::size_t kRunStep = 16 * 1024;
constexpr std::size_t kRunsPerInput = 6 * 1024 * 1024;

void Feed(HevcFrameCutter& cutter, std::vector<std::uint8_t>& fed, const std::uint8_t* bytes, std::size_t n) {
    if (cutter.Feed(bytes, static_cast<std::uint32_t>(n)) == S_OK) fed.insert(fed.end(), bytes, bytes + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto cutter = std::make_unique<HevcFrameCutter>();
    std::vector<std::uint8_t> fed;
    Tracker tracker{fed};
    std::vector<std::uint8_t> run;
    std::size_t runs = 0;
    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t control = data[pos++];
        const std::size_t n = std::min<std::size_t>((control & 0x3F) + 1, size - pos);
        Feed(*cutter, fed, data + pos, n);
        pos += n;
        if (cutter->Scan((control & 0x80) != 0)) {
            tracker.Take(cutter->TakeUnit());
        }
        if ((control & 0x40) != 0 && pos < size) {
            const std::size_t length = kRunStep * (std::size_t{data[pos++]} + 1);
            if (runs + length <= kRunsPerInput) {
                runs += length;
                run.assign(length, 0x2A);
                Feed(*cutter, fed, run.data(), run.size());
            }
        }
    }
    tracker.Finish(*cutter);
    return 0;
}
