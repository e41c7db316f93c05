#include "engine/side_file_format.h"

#include <cstring>

namespace {

void PutLE(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t GetLE(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

template <typename T>
void AppendArray(std::vector<std::uint8_t>* out, const T* values, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t b[sizeof(T)];
        PutLE(b, values[i], sizeof(T));
        out->insert(out->end(), b, b + sizeof(T));
    }
}

template <typename T>
void ReadArray(const std::uint8_t*& p, bool single, std::uint32_t n, std::vector<T>* out) {
    const std::uint32_t stored = single ? 1 : n;
    out->resize(n);
    for (std::uint32_t i = 0; i < stored; ++i, p += sizeof(T))
        (*out)[i] = static_cast<T>(GetLE(p, sizeof(T)));
    if (single)
        for (std::uint32_t i = 1; i < n; ++i) (*out)[i] = (*out)[0];
}

constexpr std::uint8_t kElementBytes[5] = {4, 8, 8, 4, 8};

}  // namespace

std::array<std::uint64_t, 5> SideFileArrayBytes(std::uint32_t n, std::uint8_t flags) {
    std::array<std::uint64_t, 5> bytes{};
    for (int i = 0; i < 5; ++i) bytes[i] = std::uint64_t{kElementBytes[i]} * ((flags >> i) & 1 ? 1 : n);
    return bytes;
}

std::uint64_t SideFileRecordSize(std::uint32_t n, std::uint8_t flags) {
    std::uint64_t total = kSideFileRecordHeaderSize;
    for (std::uint64_t b : SideFileArrayBytes(n, flags)) total += b;
    return total > 0xFFFFFFFFu ? 0 : total;
}

std::array<std::uint8_t, kSideFileRecordHeaderSize> EncodeSideFileRecordHeader(const SideFileRecordDesc& d) {
    std::array<std::uint8_t, kSideFileRecordHeaderSize> h{};
    PutLE(&h[0], SideFileRecordSize(d.n, d.flags), 4);
    std::memcpy(&h[4], kSideFileRecordTag, 4);
    h[8] = d.track;
    PutLE(&h[9], d.endOffset, 8);
    PutLE(&h[17], d.lastDecodeTime, 8);
    PutLE(&h[25], d.lastCompositionTime, 8);
    PutLE(&h[33], d.compositionBaseline, 8);
    PutLE(&h[41], d.n, 4);
    h[45] = d.flags;
    return h;  // bytes 46 and 47 stay zero
}

std::vector<std::uint8_t> EncodeSideFileArrays(const SideFileRecordDesc& d) {
    std::vector<std::uint8_t> out;
    auto count = [&](int bit) { return (d.flags >> bit) & 1 ? 1u : d.n; };
    AppendArray(&out, d.sizes, count(0));
    AppendArray(&out, d.durations, count(1));
    AppendArray(&out, d.presentationTimes, count(2));
    AppendArray(&out, d.syncFlags, count(3));
    AppendArray(&out, d.offsets, count(4));
    return out;
}

bool DecodeSideFileRecord(const std::uint8_t* data, std::size_t length, StoredSideFileRecord* out) {
    if (!data || length < kSideFileRecordHeaderSize) return false;
    if (std::memcmp(data + 4, kSideFileRecordTag, 4) != 0) return false;
    StoredSideFileRecord r;
    r.size = static_cast<std::uint32_t>(GetLE(data, 4));
    r.track = data[8];
    r.endOffset = GetLE(data + 9, 8);
    r.lastDecodeTime = GetLE(data + 17, 8);
    r.lastCompositionTime = GetLE(data + 25, 8);
    r.compositionBaseline = GetLE(data + 33, 8);
    r.n = static_cast<std::uint32_t>(GetLE(data + 41, 4));
    r.flags = data[45];
    if (r.track > 1 || r.n == 0 || (r.flags & ~0x1Fu) != 0) return false;
    const std::uint64_t expected = SideFileRecordSize(r.n, r.flags);
    if (expected == 0 || r.size != expected || r.size > length) return false;
    const std::uint8_t* p = data + kSideFileRecordHeaderSize;
    ReadArray(p, r.flags & kSideSizesEqual, r.n, &r.sizes);
    ReadArray(p, r.flags & kSideDurationsEqual, r.n, &r.durations);
    ReadArray(p, r.flags & kSideTimesEqual, r.n, &r.presentationTimes);
    ReadArray(p, r.flags & kSideSyncEqual, r.n, &r.syncFlags);
    ReadArray(p, r.flags & kSideOffsetsEqual, r.n, &r.offsets);
    *out = std::move(r);
    return true;
}

SideFileScan ScanSideFile(const std::uint8_t* data, std::size_t length, std::uint64_t mediaLength) {
    SideFileScan scan;
    if (!data || length < 4 || std::memcmp(data, kSideFileHeader, 4) != 0) {
        scan.status = SideFileScan::Status::BadHeader;
        return scan;
    }
    scan.consumed = 4;
    std::size_t pos = 4;
    StoredSideFileRecord pending[2];
    bool have[2] = {false, false};
    while (length - pos >= 9) {
        const std::uint8_t* rec = data + pos;
        if (std::memcmp(rec + 4, kSideFileRecordTag, 4) != 0) break;
        const std::uint8_t track = rec[8];
        if (track > 1) break;
        if (track == 0 && have[0] && have[1]) {
            if (pending[0].endOffset >= mediaLength || pending[1].endOffset >= mediaLength) break;
            scan.consumed += std::uint64_t{pending[0].size} + pending[1].size;
            scan.video.push_back(std::move(pending[0]));
            scan.audio.push_back(std::move(pending[1]));
            have[0] = have[1] = false;
        }
        if (have[track]) {
            scan.status = SideFileScan::Status::DuplicateRecord;
            break;
        }
        // A record that claims more bytes than remain, or is not self-consistent, is where the recording
        // stopped: nothing from it on is usable.
        if (!DecodeSideFileRecord(rec, length - pos, &pending[track])) break;
        have[track] = true;
        pos += pending[track].size;
    }
    return scan;
}
