// What the HEVC access-unit cutter's fuzz targets check of each unit it hands out: its bytes are the next
// bytes fed, in order, except one zero byte that a unit may lose at its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/hevc_frame_cutter.h"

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

    // Drains the cutter: after its last unit everything fed has come out.
    void Finish(HevcFrameCutter& cutter) {
        cutter.Drain();
        Take(cutter.TakeUnit());
        if (std::find(candidates.begin(), candidates.end(), fed.size()) == candidates.end()) __builtin_trap();
    }
};

