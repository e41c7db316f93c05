// The HEVC access-unit cutter fed in chunks chosen by the input: each chunk is one control byte (low
// 7 bits + 1: chunk length; top bit: the chunk carries a new time stamp) followed by its bytes. Every
// byte fed comes out again, in order, except one zero byte that a unit may lose at its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/hevc_frame_cutter.h"

namespace {

// Offsets in the fed bytes where the next unit may start (two when a unit may have lost a zero).
struct Tracker {
    const std::vector<std::uint8_t>& fed;
    std::vector<std::size_t> candidates{0};

    void Take(const HevcFrameCutter::Unit& u) {
        if (u.length > 0 && u.data == nullptr) {
            __builtin_trap();
        }
        std::vector<std::size_t> next;
        for (std::size_t c : candidates) {
            if (c + u.length <= fed.size() &&
                (u.length == 0 || std::memcmp(fed.data() + c, u.data, u.length) == 0)) {
                const std::size_t end = c + u.length;
                next.push_back(end);
                if (end < fed.size() && fed[end] == 0) {
                    next.push_back(end + 1);
                }
            }
        }
        if (next.empty()) {
            __builtin_trap();  // a unit that is not the next bytes of the stream
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        candidates = next;
    }
};

}  // namespace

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
    cutter->Drain();
    tracker.Take(cutter->TakeUnit());
    // After the drain everything fed has come out.
    if (std::find(tracker.candidates.begin(), tracker.candidates.end(), fed.size()) ==
        tracker.candidates.end()) {
        __builtin_trap();
    }
    return 0;
}
