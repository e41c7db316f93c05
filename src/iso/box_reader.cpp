/*
 * Turns a region of ISO media boxes into a tree of BoxNode records, copying field values out of
 * the input. ParseBox and ParseBoxList start at depth 0; ParseListAt calls ParseBoxAt for one box
 * after another, and ParseBoxAt hands the bodies of containers and sample descriptions back to
 * ParseListAt one level deeper. KindOf decides which body parser runs. Damage stays local: a box
 * whose size cannot be accepted ends its list, while a box whose fields run short stays in the
 * tree with what could be read.
 */
#include "iso/box_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Containers deeper than this are not real movie headers; the limit keeps hostile nesting off the stack.
constexpr int kMaxDepth = 32;

// Indexed by the 4-bit frequency index of an AudioSpecificConfig: index 3 is 48000, index 4 is
// 44100. The table ends at index 12, so the index must be tested before the lookup.
constexpr std::uint32_t kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};

BoxTree ParseBoxAt(const std::uint8_t* data, std::size_t length, int depth);
BoxTree ParseListAt(const std::uint8_t* data, std::size_t length, std::size_t* covered, int depth);

// A type without a case becomes a Leaf: it keeps its place, type and size in the tree, but its
// contents are not parsed, so FindBox cannot see boxes inside it.
BoxKind KindOf(std::uint32_t type) {
    switch (type) {
        case FourCC("moov"):
        case FourCC("trak"):
        case FourCC("mdia"):
        case FourCC("minf"):
        case FourCC("stbl"):
        case FourCC("dinf"):
        case FourCC("edts"):
        case FourCC("udta"):
        case FourCC("mvex"):
        case FourCC("moof"):
        case FourCC("traf"):
        case FourCC("mfra"):
            return BoxKind::Container;
        case FourCC("hdlr"):
            return BoxKind::Hdlr;
        case FourCC("mdhd"):
        // Both headers share a kind because ParseHeaderTimes reads no further than the duration,
        // and up to there their layouts agree.
        case FourCC("mvhd"):
            return BoxKind::Mdhd;
        case FourCC("tkhd"):
            return BoxKind::Tkhd;
        case FourCC("stsd"):
            return BoxKind::Stsd;
        case FourCC("avc1"):
            return BoxKind::Avc1;
        case FourCC("mp4a"):
            return BoxKind::Mp4a;
        case FourCC("stts"):
        case FourCC("ctts"):
        case FourCC("stsc"):
        case FourCC("stsz"):
        case FourCC("stco"):
        case FourCC("co64"):
        case FourCC("stss"):
            return BoxKind::Table;
        default:
            return BoxKind::Leaf;
    }
}

bool ParseHdlr(ByteReader& r, BoxNode& n) {
    RCHECK(r.Skip(4));  // pre_defined
    RCHECK(r.U32(&n.handlerType));
    RCHECK(r.Skip(12));  // reserved
    const std::uint8_t* start = r.Here();
    const std::uint8_t* end = start + r.Remaining();
    // The search stops at the end of the box. A name without a terminator is left out, yet the
    // handler type read before it stays valid.
    const std::uint8_t* nul = std::find(start, end, std::uint8_t{0});
    if (nul != end) {
        n.name.assign(start, nul + 1);
        n.hasName = true;
    }
    return true;
}

// mvhd, mdhd and tkhd begin alike: the creation and modification times, a timescale (tkhd: the track ID
// and a reserved word), then the duration; version 1 widens the times and the duration to 64 bits.
bool ParseHeaderTimes(ByteReader& r, BoxNode& n) {
    // The width is fixed when the lambda is made, so ParseBoxAt has to store the version in the
    // node before it calls this function.
    const auto time = [&r, wide = n.version == 1](std::uint64_t* v) {
        if (wide) return r.U64(v);
        std::uint32_t narrow = 0;
        RCHECK(r.U32(&narrow));
        *v = narrow;
        return true;
    };
    RCHECK(time(&n.creationTime));
    RCHECK(time(&n.modificationTime));
    if (n.kind == BoxKind::Tkhd) {
        std::uint32_t reserved = 0;
        RCHECK(r.U32(&n.trackId));
        RCHECK(r.U32(&reserved));
    } else {
        RCHECK(r.U32(&n.timescale));
    }
    return time(&n.duration);
}

// What follows a track header's duration: reserved words, layer, group and volume, then the matrix.
bool ParseTkhdMatrix(ByteReader& r, BoxNode& n) {
    // 8 reserved bytes, then 2 each for layer, alternate group, volume and another reserved word:
    // 16 in all.
    RCHECK(r.Skip(16));
    for (std::uint32_t& m : n.matrix) RCHECK(r.U32(&m));
    return true;
}

// Splits a table of interleaved 32-bit rows into parallel columns of equal length. A null `b` or
// `c` means the row has no such field.
bool ReadColumns(ByteReader& r, std::uint32_t count, std::vector<std::uint32_t>* a, std::vector<std::uint32_t>* b,
                 std::vector<std::uint32_t>* c) {
    const std::size_t per = 4u * (1u + (b != nullptr) + (c != nullptr));
    // The count comes from the file, so it is held against the bytes present before anything is
    // allocated. Dividing avoids the overflow a multiplication could have: with 20 bytes left and
    // 8-byte rows, a count of 2 passes and 3 fails.
    if (count > r.Remaining() / per) return false;
    a->resize(count);
    if (b) b->resize(count);
    if (c) c->resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        RCHECK(r.U32(&(*a)[i]));
        if (b) RCHECK(r.U32(&(*b)[i]));
        if (c) RCHECK(r.U32(&(*c)[i]));
    }
    return true;
}

// Works only for the types KindOf maps to Table. A type added there without a case here would be
// read as a sync sample table.
bool ParseTableBody(ByteReader& r, BoxNode& n) {
    switch (n.type) {
        case FourCC("stsz"):
            RCHECK(r.U32(&n.sampleSize));
            RCHECK(r.U32(&n.sampleCount));
            n.entryCount = n.sampleCount;
            // A nonzero size applies to every sample and no list follows, so sampleSizes stays
            // empty although sampleCount is not 0. Code using the table has to look at sampleSize
            // first.
            if (n.sampleSize != 0) return true;
            return ReadColumns(r, n.sampleCount, &n.sampleSizes, nullptr, nullptr);
        case FourCC("co64"): {
            RCHECK(r.U32(&n.entryCount));
            if (n.entryCount > r.Remaining() / 8) return false;
            n.offsets64.resize(n.entryCount);
            for (auto& v : n.offsets64) RCHECK(r.U64(&v));
            return true;
        }
        case FourCC("stts"):
            RCHECK(r.U32(&n.entryCount));
            return ReadColumns(r, n.entryCount, &n.sampleCounts, &n.sampleDeltas, nullptr);
        case FourCC("ctts"):
            RCHECK(r.U32(&n.entryCount));
            return ReadColumns(r, n.entryCount, &n.sampleCounts, &n.compositionOffsets, nullptr);
        case FourCC("stsc"):
            RCHECK(r.U32(&n.entryCount));
            return ReadColumns(r, n.entryCount, &n.firstChunks, &n.samplesPerChunk, &n.descriptionIndices);
        case FourCC("stco"):
            RCHECK(r.U32(&n.entryCount));
            return ReadColumns(r, n.entryCount, &n.chunkOffsets, nullptr, nullptr);
        default:  // stss
            RCHECK(r.U32(&n.entryCount));
            return ReadColumns(r, n.entryCount, &n.syncSamples, nullptr, nullptr);
    }
}

// A table's columns are kept whole or not at all. ReadColumns may have resized and partly filled
// them before failing, so they are emptied and the counts zeroed; the node itself remains, marked
// malformed.
void ParseTable(ByteReader& r, BoxNode& n) {
    if (ParseTableBody(r, n)) return;
    n.malformed = true;
    n.entryCount = 0;
    n.sampleCount = 0;
    for (std::vector<std::uint32_t>* column : {&n.sampleCounts, &n.sampleDeltas, &n.compositionOffsets, &n.firstChunks,
                                               &n.samplesPerChunk, &n.descriptionIndices, &n.sampleSizes,
                                               &n.chunkOffsets, &n.syncSamples})
        column->clear();
    n.offsets64.clear();
}

// Copies `count` length-prefixed parameter sets into `group`, keeping only whole entries that fit both the
// box and the group's room. Returns how many were kept; `r` ends after the last entry read.
std::uint8_t CopyParamSets(ByteReader& r, std::uint8_t count, std::vector<std::uint8_t>* group) {
    std::uint8_t kept = 0;
    for (std::uint8_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = r.Here();
        std::uint16_t len = 0;
        if (!r.U16(&len) || !r.HasBytes(len)) break;
        // The two length bytes are stored along with the set, so a 10-byte set uses 12 bytes of
        // the group's room.
        const std::size_t whole = 2u + len;
        if (group->size() + whole > AvcEntryFields::kMaxGroupBytes) {
            // Does not fit the group: skip it, but keep walking so the PPS that follow are still found.
            if (!r.Skip(len)) break;
            continue;
        }
        group->insert(group->end(), entry, entry + whole);
        if (!r.Skip(len)) break;
        ++kept;
    }
    return kept;
}

void ParseAvcC(ByteReader r, AvcEntryFields& a) {
    std::uint8_t b = 0;
    if (!r.Skip(1)) return;  // configurationVersion
    if (!r.U8(&a.profile) || !r.U8(&a.profileCompatibility) || !r.U8(&a.level) || !r.U8(&b)) return;
    a.lengthSizeMinusOne = b & 0x03;
    // Set once the fixed fields are in. The parameter sets may still be missing or incomplete, so
    // spsCount and ppsCount have to be checked separately.
    a.hasConfig = true;
    if (!r.U8(&b)) return;
    // Only the low five bits hold the SPS count, the upper three being reserved: 0xE1 means one
    // set. The PPS count below uses its whole byte.
    a.spsCount = CopyParamSets(r, b & 0x1F, &a.sps);
    if (!r.U8(&b)) return;
    a.ppsCount = CopyParamSets(r, b, &a.pps);
}

// `entry` points at the box header, not the body, so the offsets here include its 8 bytes.
void ParseAvc1(const std::uint8_t* entry, std::size_t size, BoxNode& n) {
    ByteReader r(entry, size);
    // SampleEntry: header 8, reserved 6, data_reference_index 2; VisualSampleEntry: 16 reserved, width,
    // height.
    if (!r.Skip(14) || !r.U16(&n.dataReferenceIndex) || !r.Skip(16) || !r.U16(&n.width) || !r.U16(&n.height))
        return;
    // The 8-byte header plus the 78 bytes of fixed fields in a visual sample entry; child boxes
    // start behind them.
    constexpr std::size_t kChildren = 86;
    if (size < kChildren) return;
    ByteReader c(entry + kChildren, size - kChildren);
    while (c.Remaining() >= 8) {
        const std::uint8_t* child = c.Here();
        std::uint32_t childSize = 0, childType = 0;
        if (!c.U32(&childSize) || !c.U32(&childType)) return;
        // `c` is already past the child's header, so only the body is compared with what remains.
        // Testing for less than 8 first keeps the subtraction from wrapping. A bad child ends the
        // walk, but what earlier children supplied is kept.
        if (childSize < 8 || childSize - 8 > c.Remaining()) return;
        if (childType == FourCC("avcC")) ParseAvcC(ByteReader(child + 8, childSize - 8), n.avc);
        if (childType == FourCC("uuid")) n.entryHasUuid = true;
        if (!c.Skip(childSize - 8)) return;
    }
}

// Reads one descriptor header (tag and expandable length) and checks that its body lies inside `r`.
bool ReadDescriptor(ByteReader& r, EsdsDescriptor& d, ByteReader* body) {
    std::uint8_t tag = 0;
    RCHECK(r.U8(&tag));
    std::uint32_t len = 0;
    // Each byte carries seven bits of the length, and its top bit says that another follows, up to
    // four bytes: 0x81 0x05 gives (1 << 7) | 5 = 133.
    for (int i = 0; i < 4; ++i) {
        std::uint8_t b = 0;
        RCHECK(r.U8(&b));
        len = (len << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    if (!r.HasBytes(len)) return false;  // claims more than the region holds: absent
    d.tag = tag;
    d.bodyLength = len;
    d.bodyTruncated = len > EsdsDescriptor::kMaxBody;
    // Only the stored copy is capped at kMaxBody; the reader handed back through `body` spans the
    // full length, so nested descriptors can still be reached.
    const std::size_t keep = std::min<std::size_t>(len, EsdsDescriptor::kMaxBody);
    d.body.assign(r.Here(), r.Here() + keep);
    *body = ByteReader(r.Here(), len);
    // `r` is left at the start of the body, not behind it. Callers go down through `body` and do
    // not use `r` for a following descriptor.
    return true;
}

// Descends through three nested descriptors: tag 3, inside it tag 4, inside that tag 5. Each level
// reads from its parent's body, so an inner length cannot reach past the outer one. Stopping early
// keeps the fields filled so far.
void ParseEsds(ByteReader r, EsdsFields& e) {
    if (!r.Skip(12)) return;  // box header, version and flags
    ByteReader es(nullptr, 0);
    if (!ReadDescriptor(r, e.esDescriptor, &es) || e.esDescriptor.tag != 3) return;
    ByteReader esFields = es;
    if (!esFields.Skip(3)) return;  // ES_ID, flags
    ByteReader dc(nullptr, 0);
    if (!ReadDescriptor(esFields, e.decoderConfig, &dc)) return;
    if (e.decoderConfig.tag != 4) return;
    ByteReader dcFields = dc;
    std::uint8_t objectType = 0, streamType = 0;
    if (dcFields.U8(&objectType) && dcFields.U8(&streamType) && dcFields.U24(&e.bufferSizeDB) &&
        dcFields.U32(&e.maxBitrate) && dcFields.U32(&e.avgBitrate)) {
        ByteReader dsi(nullptr, 0);
        // A body cut at kMaxBody is not passed on as decoder configuration; decoderSpecificInfo
        // then stays empty.
        if (ReadDescriptor(dcFields, e.decoderSpecific, &dsi) && e.decoderSpecific.tag == 5 &&
            !e.decoderSpecific.bodyTruncated) {
            e.decoderSpecificInfo = e.decoderSpecific.body;
        }
    }
}

// Applies an AudioSpecificConfig's sampling frequency and channel configuration to the entry's fields.
void ApplyAudioSpecificConfig(const std::vector<std::uint8_t>& asc, BoxNode& n) {
    std::uint64_t bits = 0;
    int have = 0;
    std::size_t next = 0;
    // Takes bits from the most significant end, fetching bytes as needed. Bits already used remain
    // above `have` and are masked away. At most 31 unread bits are held, for a 24-bit take with 7
    // left over, so the accumulator is wide enough.
    auto take = [&](int count, std::uint32_t* v) {
        while (have < count) {
            if (next >= asc.size()) return false;
            bits = (bits << 8) | asc[next++];
            have += 8;
        }
        *v = static_cast<std::uint32_t>((bits >> (have - count)) & ((1ull << count) - 1));
        have -= count;
        return true;
    };
    std::uint32_t objectType = 0, index = 0, channels = 0;
    // The bytes 0x12 0x10 split into 00010, 0100 and 0010: object type 2, index 4 for 44100 Hz,
    // channel configuration 2. The object type is read only to get to the index.
    if (!take(5, &objectType) || !take(4, &index)) return;
    if (index <= 12) {
        n.sampleRate = kSampleRates[index];
    } else if (index == 15) {
        std::uint32_t explicitRate = 0;
        if (!take(24, &explicitRate)) return;
        n.sampleRate = explicitRate;
    } else {
        // Indices 13 and 14 name no rate; the 0 replaces the value taken from the sample entry.
        n.sampleRate = 0;
    }
    if (take(4, &channels)) n.channelCount = static_cast<std::uint16_t>(channels);
}

void ParseMp4a(const std::uint8_t* entry, std::size_t size, BoxNode& n) {
    ByteReader r(entry, size);
    std::uint32_t rate = 0;
    // header 8, reserved 6, data_reference_index; AudioSampleEntry: reserved 8, channelcount, samplesize,
    // pre_defined 2, reserved 2, samplerate 16.16.
    if (!r.Skip(14) || !r.U16(&n.dataReferenceIndex) || !r.Skip(8) || !r.U16(&n.channelCount) ||
        !r.U16(&n.sampleSize16) || !r.Skip(4) || !r.U32(&rate))
        return;
    // The integer half of a 16.16 number: 0xBB800000 gives 48000.
    n.sampleRate = rate >> 16;
    constexpr std::size_t kChildren = 36;
    std::size_t esds = kChildren;
    // Looks for the type code byte by byte, so an esds nested inside another child box is found
    // too. The box begins 4 bytes before its type, at the size field. Without a match, offset 36
    // is tried, and ParseEsds gives up there unless it meets a descriptor with tag 3.
    for (std::size_t p = kChildren; p + 4 <= size; ++p) {
        if (std::memcmp(entry + p, "esds", 4) == 0) {
            esds = p - 4;
            break;
        }
    }
    // An entry that ends before this offset has nothing to parse, and the subtraction below would
    // wrap.
    if (esds >= size) return;
    ParseEsds(ByteReader(entry + esds, size - esds), n.esds);
    // The decoder configuration takes precedence over the rate and channel count of the sample
    // entry, so it is applied after them.
    if (!n.esds.decoderSpecificInfo.empty()) ApplyAudioSpecificConfig(n.esds.decoderSpecificInfo, n);
}

// Returns null when no box can be framed at `data`. Once the frame is accepted, trouble inside the
// body no longer discards the node.
BoxTree ParseBoxAt(const std::uint8_t* data, std::size_t length, int depth) {
    if (!data || length < 8 || depth > kMaxDepth) return nullptr;
    ByteReader r(data, length);
    std::uint32_t size = 0, type = 0;
    if (!r.U32(&size) || !r.U32(&type)) return nullptr;
    std::size_t boxSize = size;
    // Size 0 means the box runs to the end of the region it lies in, here whatever `length` the
    // caller passed.
    if (size == 0) {
        if (length > 0xFFFFFFFFu) return nullptr;  // the node records the covered size in 32 bits
        boxSize = length;
    }
    // Size 1 announces a 64-bit size field, which is not supported; 2 to 7 are smaller than the
    // header itself. Every accepted box therefore spans at least 8 bytes, which keeps ParseListAt
    // moving forward.
    if (size == 1 || (size >= 2 && size < 8) || boxSize > length) return nullptr;

    auto node = std::unique_ptr<BoxNode>(new (std::nothrow) BoxNode);
    if (!node) return nullptr;
    node->size = static_cast<std::uint32_t>(boxSize);
    node->type = type;
    node->kind = KindOf(type);
    ByteReader body(data + 8, boxSize - 8);

    switch (node->kind) {
        case BoxKind::Container: {
            std::size_t covered = 0;
            node->firstChild = ParseListAt(data + 8, boxSize - 8, &covered, depth + 1);
            break;
        }
        case BoxKind::Leaf:
            if (type == FourCC("uuid") && body.HasBytes(16)) std::memcpy(node->userType, body.Here(), 16);
            break;
        case BoxKind::Avc1:
            // Both sample entry parsers get the box from its header on, because their child
            // offsets, 86 and 36, count from there.
            ParseAvc1(data, boxSize, *node);
            break;
        case BoxKind::Mp4a:
            ParseMp4a(data, boxSize, *node);
            break;
        default: {  // full boxes
            std::uint8_t version = 0;
            std::uint32_t flags = 0;
            if (!body.U8(&version) || !body.U24(&flags)) {
                // Fewer than 4 bytes leave no room for version and flags. A table is flagged so
                // that it is not mistaken for one that is really empty.
                if (node->kind == BoxKind::Table) node->malformed = true;
                break;
            }
            node->version = version;
            node->flags = flags;
            if (node->kind == BoxKind::Hdlr) {
                ParseHdlr(body, *node);
            } else if (node->kind == BoxKind::Mdhd) {
                ParseHeaderTimes(body, *node);
            } else if (node->kind == BoxKind::Tkhd) {
                if (ParseHeaderTimes(body, *node)) ParseTkhdMatrix(body, *node);
            } else if (node->kind == BoxKind::Stsd) {
                // The count only tells whether there are entries at all; the list is then parsed
                // as far as the body allows, whatever number was given. The number of children may
                // thus differ from entryCount.
                if (body.U32(&node->entryCount) && node->entryCount > 0) {
                    std::size_t covered = 0;
                    node->firstChild = ParseListAt(body.Here(), body.Remaining(), &covered, depth + 1);
                }
            } else {
                ParseTable(body, *node);
            }
            break;
        }
    }
    return node;
}

BoxTree ParseListAt(const std::uint8_t* data, std::size_t length, std::size_t* covered, int depth) {
    BoxTree head;
    BoxNode* tail = nullptr;
    std::size_t pos = 0;
    while (data && pos < length) {
        // A size-0 box covers the rest of the region, so the loop ends after it.
        BoxTree node = ParseBoxAt(data + pos, length - pos, depth);
        // The first unreadable box ends the list and the ones before it are kept. `covered` then
        // stays below `length`, which is how a caller of ParseBoxList can notice the rest.
        if (!node) break;
        pos += node->size;
        // Taken before the move, since the node is then owned by its predecessor or by `head`; it
        // lets the next box be appended without walking the list.
        BoxNode* raw = node.get();
        if (tail) {
            tail->next = std::move(node);
        } else {
            head = std::move(node);
        }
        tail = raw;
    }
    if (covered) *covered = pos;
    return head;
}

}  // namespace

BoxNode::~BoxNode() {
    // Unlink siblings and children iteratively so a list of many thousand boxes is not freed by recursion.
    std::vector<std::unique_ptr<BoxNode>> pending;
    if (next) pending.push_back(std::move(next));
    if (firstChild) pending.push_back(std::move(firstChild));
    while (!pending.empty()) {
        std::unique_ptr<BoxNode> n = std::move(pending.back());
        pending.pop_back();
        // Both links are taken out before `n` is destroyed, so its own destructor finds nothing to
        // free and the nesting does not grow with the tree.
        if (n->next) pending.push_back(std::move(n->next));
        if (n->firstChild) pending.push_back(std::move(n->firstChild));
    }
}

// Parses just the first box; bytes behind it are ignored.
BoxTree ParseBox(const std::uint8_t* data, std::size_t length) {
    return ParseBoxAt(data, length, 0);
}

BoxTree ParseBoxList(const std::uint8_t* data, std::size_t length, std::size_t* covered) {
    return ParseListAt(data, length, covered, 0);
}

// The search includes `node` itself and also the siblings after it, not only its descendants. Null
// gives null.
const BoxNode* FindBox(const BoxNode* node, std::uint32_t type) {
    std::vector<const BoxNode*> stack;
    if (node) stack.push_back(node);
    while (!stack.empty()) {
        const BoxNode* n = stack.back();
        stack.pop_back();
        if (n->type == type) return n;
        // The node's children are searched after everything that follows it at its level.
        if (n->firstChild) stack.push_back(n->firstChild.get());
        // Pushed last, so taken first: for a moov holding a trak and followed by a free box, the
        // order is moov, free, trak.
        if (n->next) stack.push_back(n->next.get());
    }
    return nullptr;
}

// Takes ownership, so the caller has to move its tree in. An empty tree is accepted and does
// nothing.
void FreeBoxTree(BoxTree tree) {
    tree.reset();
}
