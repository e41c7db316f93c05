// Reader of a stored movie header: turns an in-memory `moov` box into a tree of BoxNode, decoding the
// fields that continuing a file needs (handler, media header, sample tables, H.264 and AAC sample
// entries). Every size, count and length read from the file is checked against the bytes that remain
// before anything is read or allocated. The reader shares no structures with the box writers, so it can
// serve as their independent oracle in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "iso/byte_reader.h"

enum class BoxKind : std::uint8_t { Leaf, Container, Hdlr, Mdhd, Tkhd, Stsd, Avc1, Mp4a, Table };

// One descriptor found in an esds box. The body is kept up to kMaxBody bytes.
struct EsdsDescriptor {
    static constexpr std::uint32_t kMaxBody = 256;
    std::uint32_t tag = 0xFFFFFFFFu;  // absent
    std::uint32_t bodyLength = 0;     // as stored in the file
    bool bodyTruncated = false;       // bodyLength > kMaxBody: only the first kMaxBody bytes are kept
    std::vector<std::uint8_t> body;
    bool present() const { return tag != 0xFFFFFFFFu; }
};

struct EsdsFields {
    EsdsDescriptor esDescriptor;     // tag 3
    EsdsDescriptor decoderConfig;    // tag 4
    EsdsDescriptor decoderSpecific;  // tag 5
    std::uint32_t bufferSizeDB = 0;  // 24 bits
    std::uint32_t maxBitrate = 0;
    std::uint32_t avgBitrate = 0;
    std::vector<std::uint8_t> decoderSpecificInfo;  // whole AudioSpecificConfig; empty when absent or cut
};

// avcC contents of an avc1 entry. Parameter-set groups keep the file's own form (16-bit big-endian length,
// then the NAL bytes) and at most kMaxGroupBytes each; entries that do not fit whole are dropped and the
// count says how many were kept.
struct AvcEntryFields {
    static constexpr std::size_t kMaxGroupBytes = 2048;
    bool hasConfig = false;
    std::uint8_t profile = 0;
    std::uint8_t profileCompatibility = 0;
    std::uint8_t level = 0;
    std::uint8_t lengthSizeMinusOne = 0;
    std::uint8_t spsCount = 0;
    std::uint8_t ppsCount = 0;
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
};

struct BoxNode {
    std::uint32_t size = 0;  // the 32-bit size field; for a size-0 box, the bytes it covered
    std::uint32_t type = 0;
    std::uint8_t userType[16] = {};
    BoxKind kind = BoxKind::Leaf;
    std::unique_ptr<BoxNode> next;
    std::unique_ptr<BoxNode> firstChild;  // containers: children; stsd: the sample entries

    // Full boxes.
    std::uint8_t version = 0;
    std::uint32_t flags = 0;

    // hdlr
    std::uint32_t handlerType = 0;
    bool hasName = false;
    std::vector<char> name;  // zero-terminated copy

    // mdhd and mvhd (the same leading fields); tkhd: the times, trackId and duration (movie timescale)
    std::uint64_t creationTime = 0;
    std::uint64_t modificationTime = 0;
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
    std::uint32_t trackId = 0;
    std::uint32_t matrix[9] = {};  // tkhd: the display matrix, a b u c d v x y w

    // Sample entries (avc1: width, height; mp4a: channels, sample size, rate).
    std::uint16_t dataReferenceIndex = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t channelCount = 0;
    bool entryHasUuid = false;  // avc1: a uuid box among its children
    std::uint16_t sampleSize16 = 0;
    std::uint32_t sampleRate = 0;
    AvcEntryFields avc;
    EsdsFields esds;

    // Tables (stts, ctts, stsc, stsz, stco, co64, stss) and the stsd entry count. A table whose count claims
    // more entries than the box holds is marked malformed and keeps count 0 and no arrays.
    bool malformed = false;
    std::uint32_t entryCount = 0;
    std::uint32_t sampleSize = 0;   // stsz
    std::uint32_t sampleCount = 0;  // stsz
    std::vector<std::uint32_t> sampleCounts;        // stts, ctts: the samples of each run
    std::vector<std::uint32_t> sampleDeltas;        // stts: each run's duration
    std::vector<std::uint32_t> compositionOffsets;  // ctts: each run's offset
    std::vector<std::uint32_t> firstChunks;         // stsc
    std::vector<std::uint32_t> samplesPerChunk;     // stsc
    std::vector<std::uint32_t> descriptionIndices;  // stsc
    std::vector<std::uint32_t> sampleSizes;         // stsz, when sampleSize is 0
    std::vector<std::uint32_t> chunkOffsets;        // stco
    std::vector<std::uint32_t> syncSamples;         // stss
    std::vector<std::uint64_t> offsets64;           // co64

    BoxNode() = default;
    BoxNode(const BoxNode&) = delete;
    BoxNode& operator=(const BoxNode&) = delete;
    ~BoxNode();  // releases long sibling chains without deep recursion
};

using BoxTree = std::unique_ptr<BoxNode>;

// Parses the box at the start of `data` and its content. Null for a missing or short buffer, a 64-bit size,
// a size of 2 to 7, a size beyond `length`, or nesting deeper than the reader allows.
BoxTree ParseBox(const std::uint8_t* data, std::size_t length);

// Parses consecutive boxes until `length` is used up or a box cannot be parsed. `covered` receives the
// bytes the parsed boxes span.
BoxTree ParseBoxList(const std::uint8_t* data, std::size_t length, std::size_t* covered);

// First node of `type` in the order: the node, then the nodes after it at its level (with their
// descendants), then its children.
const BoxNode* FindBox(const BoxNode* node, std::uint32_t type);

// Releases a tree returned by ParseBox or ParseBoxList (also done by the BoxTree destructor).
void FreeBoxTree(BoxTree tree);
