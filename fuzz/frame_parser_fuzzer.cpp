// The HEVC access-unit cutter fed in chunks chosen by the input: each chunk is one control byte (low
// 7 bits + 1: chunk length; top bit: the chunk carries a new time stamp) followed by its bytes. Every
// byte fed comes out again, in order, except one zero byte that a unit may lose at its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/hevc_frame_cutter.h"
#include "unit_tracker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<HevcFrameCutter> cutter;
    cutter = std::make_unique<HevcFrameCutter>();
    std::vector<std::uint8_t> fed;
    Tracker tracker{fed};
    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t control = data[pos++];
        const std::size_t n = std::min<std::size_t>((control & 0x7F) + 1, size - pos);
        if (cutter->Feed(data + pos, static_cast<std::uint32_t>(n)) == S_OK)
            fed.insert(fed.end(), data + pos, data + pos + n);
        pos += n;
        if (cutter->Scan((control & 0x80) != 0)) {
            tracker.Take(cutter->TakeUnit());
        }
    }
    tracker.Finish(*cutter);
    return 0;
}
