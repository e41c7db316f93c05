#include "dump/box_walk.h"

#include <algorithm>

#include "iso/byte_reader.h"

namespace {

constexpr std::uint32_t kUuid = FourCC("uuid");
// Table entries read from the source at a time.
constexpr std::size_t kEntryChunk = 64 * 1024;

struct Header {
    std::uint64_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t bytes = 8;  // the header's own bytes (size, type, large size, user type)
    std::string stored;
    std::string problem;  // empty: the box fits where it stands
};

// The header of the box at `at`, which has `room` bytes before its parent ends.
bool ReadHeader(BoxSource& source, std::uint64_t at, std::uint64_t room, Header* h) {
    std::uint8_t head[16];
    if (!source.ReadAt(at, head, 8)) return false;
    const std::uint32_t size32 = LoadBE32(head);
    h->type = LoadBE32(head + 4);
    h->size = size32;
    if (size32 == 1) {
        if (room < 16) {
            h->problem = "a 64-bit size that the bytes left do not hold";
            return true;
        }
        if (!source.ReadAt(at + 8, head + 8, 8)) return false;
        h->size = LoadBE64(head + 8);
        h->bytes = 16;
        h->stored = "64-bit size";
    } else if (size32 == 0) {
        h->size = room;
        h->stored = "size 0: to the end";
    }
    if (h->type == kUuid) h->bytes += 16;
    if (h->size < h->bytes) {
        h->problem = "a size of " + std::to_string(h->size) + ", smaller than its header";
    } else if (h->size > room) {
        h->problem =
            "a size of " + std::to_string(h->size) + " where " + std::to_string(room) + " bytes remain";
    }
    return true;
}

class Walker {
  public:
    Walker(BoxSource& source, const WalkSettings& settings, DumpOutput& out)
        : source_(source), settings_(settings), out_(out) {}

    // The boxes of [begin, end) at `depth`, inside a box of type `parent` (0 at the top). False when the
    // source cannot be read.
    bool Level(std::uint64_t begin, std::uint64_t end, int depth, std::uint32_t parent) {
        for (std::uint64_t at = begin; at < end;) {
            const std::uint64_t room = end - at;
            if (room < 8) {
                out_.Note(depth, at, std::to_string(room) + " bytes that are not a box");
                return true;
            }
            Header h;
            if (!ReadHeader(source_, at, room, &h)) return false;
            if (!h.problem.empty()) {
                out_.Note(depth, at,
                          "box [" + TypeText(h.type) + "] has " + h.problem +
                              ": the rest of this level is not read");
                return true;
            }
            if (!Box(at, h, depth, parent)) return false;
            at += h.size;
        }
        return true;
    }

  private:
    bool Box(std::uint64_t at, const Header& h, int depth, std::uint32_t parent) {
        const std::uint64_t payloadAt = at + h.bytes;
        const std::uint64_t payloadSize = h.size - h.bytes;
        std::uint8_t payload[kFieldBytes];
        // The user type of a uuid box is part of its header, and is decoded as its field.
        const std::uint64_t fieldsAt = h.type == kUuid ? at + 8 : payloadAt;
        const std::size_t fieldBytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(at + h.size - fieldsAt, kFieldBytes));
        if (!source_.ReadAt(fieldsAt, payload, fieldBytes)) return false;
        const BoxLayout layout = LayoutOf(h.type, parent, payload, fieldBytes);
        BoxLine line{depth, at, h.size, h.type, h.stored, {}};
        if (layout.decoded) line.fields = DecodeBoxFields(h.type, payload, fieldBytes);
        out_.OpenBox(line);
        bool ok = true;
        if (layout.shape == BoxShape::Table) {
            ok = Entries(h.type, payloadAt, payloadSize, payload, fieldBytes, depth);
        } else if (layout.shape != BoxShape::Leaf && layout.headBytes <= payloadSize) {
            if (depth + 1 >= kMaxDepth) {
                out_.Note(depth + 1, payloadAt + layout.headBytes,
                          "nesting deeper than " + std::to_string(kMaxDepth) + " levels is not shown");
            } else {
                ok = Level(payloadAt + layout.headBytes, at + h.size, depth + 1, h.type);
            }
        }
        out_.CloseBox(depth);
        return ok;
    }

    // Lists the entries the box holds, never more than its bytes can hold whatever its count says.
    bool Entries(std::uint32_t type, std::uint64_t payloadAt, std::uint64_t payloadSize,
                 const std::uint8_t* payload, std::size_t fieldBytes, int depth) {
        TableLayout t;
        if (!TableOf(type, payload, fieldBytes, &t)) return true;
        const std::uint64_t held =
            payloadSize >= t.firstEntry ? (payloadSize - t.firstEntry) / t.entryBytes : 0;
        const std::uint64_t count = std::min(t.count, held);
        const std::uint64_t shown = settings_.full ? count : std::min(count, kShownEntries);
        out_.BeginEntries(depth + 1, t.columns, count);
        std::vector<std::uint8_t> chunk;
        const std::uint64_t perChunk = kEntryChunk / t.entryBytes;
        for (std::uint64_t first = 0; first < shown; first += perChunk) {
            const std::uint64_t n = std::min(perChunk, shown - first);
            chunk.resize(static_cast<std::size_t>(n * t.entryBytes));
            if (!source_.ReadAt(payloadAt + t.firstEntry + first * t.entryBytes, chunk.data(), chunk.size()))
                return false;
            for (std::uint64_t i = 0; i < n; ++i)
                out_.Entry(depth + 1, first + i,
                           DecodeEntry(type, payload[0], chunk.data() + i * t.entryBytes, t.entryBytes));
        }
        out_.EndEntries(depth + 1, shown, count, t.count);
        return true;
    }

    BoxSource& source_;
    const WalkSettings& settings_;
    DumpOutput& out_;
};

}  // namespace

WalkResult WalkBoxes(BoxSource& source, const WalkSettings& settings, DumpOutput& out) {
    const std::uint64_t length = source.Length();
    // A box file starts with a whole box of a plausible type: anything else is refused before a line
    // is printed.
    Header first;
    if (length < 8) return WalkResult::NotABoxFile;
    if (!ReadHeader(source, 0, length, &first)) return WalkResult::ReadFailed;
    if (!first.problem.empty() || !IsPlausibleType(first.type)) return WalkResult::NotABoxFile;
    out.Start();
    Walker walker(source, settings, out);
    return walker.Level(0, length, 0, 0) ? WalkResult::Done : WalkResult::ReadFailed;
}
