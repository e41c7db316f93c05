// Access units of Annex B H.264 and HEVC byte streams, for tests that feed real pictures to the muxer: a unit
// starts at an access unit delimiter, SEI or parameter set, or at a slice that begins a picture, when it
// follows a slice.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> ReadFixtureFile(const std::string& name) {
    std::ifstream in(std::string(QVM_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The pieces of b from each start to the next.
inline std::vector<std::vector<std::uint8_t>> SplitAt(const std::vector<std::uint8_t>& b,
                                                      const std::vector<std::size_t>& starts) {
    std::vector<std::vector<std::uint8_t>> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
        units.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           b.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

inline std::vector<std::vector<std::uint8_t>> H264AccessUnits(const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> starts;
    bool afterSlice = true;
    for (std::size_t i = 0; i + 4 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        const std::size_t at = i + 3;
        const int type = b[at] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool firstSlice = slice && (b[at + 1] & 0x80) != 0;  // first_mb_in_slice = 0
        if (afterSlice && (firstSlice || type == 6 || type == 7 || type == 8 || type == 9)) {
            starts.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
        }
        afterSlice = slice;
    }
    return SplitAt(b, starts);
}

// The access units of an HEVC byte stream: a unit starts at a parameter set or prefix SEI, or at a slice
// that begins a picture, that follows a slice.
inline std::vector<std::vector<std::uint8_t>> HevcAccessUnits(const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> nalStarts;
    for (std::size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) nalStarts.push_back(i + 3);
    }
    std::vector<std::size_t> unitStarts;
    bool afterSlice = true;
    for (std::size_t at : nalStarts) {
        const int type = (b[at] >> 1) & 0x3F;
        const bool slice = type < 32;
        const bool firstSlice = slice && at + 2 < b.size() && (b[at + 2] & 0x80) != 0;
        if (afterSlice && (firstSlice || (type >= 32 && type <= 35) || type == 39)) {
            // Back to the start code, with its leading zero byte when there is one.
            std::size_t from = at - 3;
            if (from > 0 && b[from - 1] == 0) --from;
            unitStarts.push_back(from);
        }
        afterSlice = slice;
    }
    return SplitAt(b, unitStarts);
}
