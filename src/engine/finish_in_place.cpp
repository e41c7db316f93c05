/*
 * Plans the writes that finish a movie file whose media data box was left open with size 0,
 * without moving any media. Both planners walk the top-level boxes up to the media data, learn
 * from a movie header which byte range the samples fill, and size the box to end there. One uses
 * the header stored in front of the media; the other is handed a rebuilt header and places it
 * behind the media. Nothing is written here: the result is a plan, assigned only on success, and
 * the returned string is empty then and otherwise gives the reason for refusing.
 */
#include "engine/finish_in_place.h"

#include "iso/box_reader.h"
#include "iso/box_writer.h"

namespace {

// A movie header larger than this is not read into memory.
constexpr std::uint64_t kLargestHeader = 1ull << 30;

// A top-level box as found in the file; `offset` counts from the start of the file and `size`
// includes the header.
struct TopBox {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;    // 0: runs to the end of the file
    std::uint32_t header = 8;  // 16 with a 64-bit size
    std::uint32_t type = 0;
};

// Reads a big-endian value: the bytes 00 00 01 20 give 288.
std::uint32_t BE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The boxes from the start of the file up to and including the media data box.
std::string WalkToMediaData(StoredFileReader& file, std::uint64_t fileSize, std::vector<TopBox>* boxes) {
    // Each accepted box before the media data is at least as long as its header and ends within
    // the file, so `at` always advances and never passes `fileSize`.
    for (std::uint64_t at = 0; at < fileSize;) {
        std::uint8_t h[16];
        if (fileSize - at < 8 || !file.ReadAt(at, h, 8)) return "a box header is cut off";
        TopBox box;
        box.offset = at;
        box.size = BE32(h);
        box.type = BE32(h + 4);
        // Size 1 means that the real size follows the type as a 64-bit number, which makes the
        // header 16 bytes long.
        if (box.size == 1) {
            if (fileSize - at < 16 || !file.ReadAt(at + 8, h + 8, 8)) return "a box header is cut off";
            box.size = (std::uint64_t{BE32(h + 8)} << 32) | BE32(h + 12);
            box.header = 16;
        }
        if (boxes->empty() && box.type != FourCC("ftyp")) return "it does not start with a file-type box";
        const bool media = box.type == FourCC("mdat");
        if (box.size == 0 && !media) return "a box before the media data runs to the end of the file";
        // Compared with the bytes left instead of adding to `at`, because a huge 64-bit size could
        // wrap the sum around.
        if (box.size != 0 && (box.size < box.header || box.size > fileSize - at))
            return "a box is larger than the file";
        boxes->push_back(box);
        // The media data box is thus the last entry, and as the first must be a file-type box, a
        // successful walk yields at least two.
        if (media) return {};
        at += box.size;
    }
    return "it holds no media data box";
}

// Patches just the four size bytes of a box header; the type behind them stays.
FilePatch SizeField(std::uint64_t offset, std::uint32_t size) {
    FilePatch p;
    p.offset = offset;
    p.bytes.resize(4);
    PutBE32(p.bytes.data(), size);
    return p;
}

}  // namespace

std::string PlanFinishInPlace(StoredFileReader& file, std::uint64_t fileSize, FinishPlan* plan) {
    std::vector<TopBox> boxes;
    if (std::string why = WalkToMediaData(file, fileSize, &boxes); !why.empty()) return why;
    const TopBox& mdat = boxes.back();
    const TopBox* moov = nullptr;
    for (const TopBox& b : boxes)
        if (b.type == FourCC("moov") && moov == nullptr) moov = &b;
    if (moov == nullptr) return "it has no movie header in front of its media data";
    // The limit also keeps the size within the 32-bit length passed to ReadAt.
    if (moov->header != 8 || moov->size > kLargestHeader) return "its movie header is too large to read";

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(moov->size));
    if (!file.ReadAt(moov->offset, bytes.data(), static_cast<std::uint32_t>(bytes.size())))
        return "its movie header cannot be read";
    const BoxTree tree = ParseBox(bytes.data(), bytes.size());
    FinishPlan p;
    if (tree == nullptr || !ReadDescribedMedia(*tree, &p.media))
        return "its movie header describes no samples";
    const std::uint64_t dataStart = mdat.offset + mdat.header;
    if (p.media.start < dataStart) return "its movie header describes samples outside the media data";
    if (p.media.end > fileSize) return "its movie header describes media the file does not hold";
    if (mdat.size != 0) {
        if (mdat.offset + mdat.size < p.media.end)
            return "its media data box is smaller than its header says";
        // A sized box that covers every described sample needs no change, so the plan carries no
        // writes.
        p.complete = true;
        *plan = std::move(p);
        return {};
    }

    // A free box's contents are nobody's: the header it may hide goes, so that no tool finds it.
    for (const TopBox& b : boxes) {
        // Only the contents are cleared. The box's own header stays, so a later walk can still
        // step over it.
        if (b.type != FourCC("free") || b.size <= b.header) continue;
        p.clear.push_back({b.offset + b.header, b.size - b.header});
    }
    // Counted from the box's header, not its first sample: a box at 4096 with media ending at
    // 1004096 gets size 1000000.
    const std::uint64_t mediaSize = p.media.end - mdat.offset;
    if (mediaSize <= 0xFFFFFFFFu) {
        p.writes.push_back(SizeField(mdat.offset, static_cast<std::uint32_t>(mediaSize)));
    } else {
        // Past 4 GiB the header takes the 8-byte free box in front of it and a 64-bit size.
        const TopBox& before = boxes[boxes.size() - 2];  // the movie header, at least, is in front
        if (before.type != FourCC("free") || before.size != 8)
            return "its media data pass 4 GiB with no room for a 64-bit size";
        FilePatch large;
        large.offset = before.offset;
        large.bytes.resize(16);
        PutBE32(large.bytes.data(), 1);
        PutBE32(large.bytes.data() + 4, FourCC("mdat"));
        // The box now starts 8 bytes earlier, so its size grows by 8 and its end stays put: a
        // mediaSize of 5000000000 is stored as 5000000008. The sample offsets in the movie header
        // remain valid.
        PutBE64(large.bytes.data() + 8, mediaSize + 8);
        p.writes.push_back(std::move(large));
    }
    p.size = p.media.end;
    // Bytes behind the last described sample are given up: a file of 1010000 bytes with media
    // ending at 1004096 loses 5904.
    p.lostBytes = fileSize - p.media.end;
    *plan = std::move(p);
    return {};
}

std::string PlanAppendHeader(StoredFileReader& file, std::uint64_t fileSize, std::uint64_t mediaEnd,
                             const std::vector<std::uint8_t>& moov, FinishPlan* plan) {
    std::vector<TopBox> boxes;
    if (std::string why = WalkToMediaData(file, fileSize, &boxes); !why.empty()) return why;
    const TopBox& mdat = boxes.back();
    for (const TopBox& b : boxes)
        if (b.type == FourCC("moov"))
            return "it keeps a movie header of its own: recover it without a side file";
    FinishPlan p;
    if (mdat.size != 0) {
        // Finished already (by the muxer's Stop or an earlier recover): its header follows the media data.
        const std::uint64_t at = mdat.offset + mdat.size;
        std::uint8_t h[8];
        // The size is held against the rest of the file and the limit before it sets the buffer's
        // length; a value below 8, which includes the special sizes 0 and 1, is refused.
        if (fileSize - at < 8 || !file.ReadAt(at, h, 8) || BE32(h + 4) != FourCC("moov") || BE32(h) < 8 ||
            BE32(h) > fileSize - at || BE32(h) > kLargestHeader)
            return "its media data box is sized but no movie header follows it";
        std::vector<std::uint8_t> stored(BE32(h));
        if (!file.ReadAt(at, stored.data(), static_cast<std::uint32_t>(stored.size())))
            return "its movie header cannot be read";
        const BoxTree tree = ParseBox(stored.data(), stored.size());
        if (tree == nullptr || !ReadDescribedMedia(*tree, &p.media) || p.media.end > at)
            return "its movie header describes no samples of its media data";
        p.complete = true;
        *plan = std::move(p);
        return {};
    }
    const BoxTree tree = ParseBox(moov.data(), moov.size());
    if (tree == nullptr || !ReadDescribedMedia(*tree, &p.media))
        return "the rebuilt movie header describes no samples";
    // The end must match exactly, since the header is written at `mediaEnd`: a later sample end
    // would have its bytes overwritten.
    if (p.media.start < mdat.offset + mdat.header || p.media.end != mediaEnd || mediaEnd > fileSize)
        return "the side file describes media outside the file's media data";
    FilePatch header;
    header.offset = mediaEnd;
    header.bytes = moov;
    // Listed before the size patch. Applied in this order, an interruption between the two leaves
    // the box at size 0, so the file can be planned again; a sized box with no header behind it
    // would be refused above.
    p.writes.push_back(std::move(header));
    const std::uint64_t mediaSize = mediaEnd - mdat.offset;
    if (mediaSize <= 0xFFFFFFFFu) {
        p.writes.push_back(SizeField(mdat.offset, static_cast<std::uint32_t>(mediaSize)));
    } else {
        if (boxes.size() < 2 || boxes[boxes.size() - 2].type != FourCC("free") ||
            boxes[boxes.size() - 2].size != 8)
            return "its media data pass 4 GiB with no room for a 64-bit size";
        FilePatch large;
        large.offset = boxes[boxes.size() - 2].offset;
        large.bytes.resize(16);
        PutBE32(large.bytes.data(), 1);
        PutBE32(large.bytes.data() + 4, FourCC("mdat"));
        PutBE64(large.bytes.data() + 8, mediaSize + 8);
        p.writes.push_back(std::move(large));
    }
    // The file ends right behind the appended header: media ending at 1004096 and a header of
    // 20000 bytes give 1024096.
    p.size = mediaEnd + moov.size();
    p.lostBytes = fileSize > mediaEnd ? fileSize - mediaEnd : 0;
    *plan = std::move(p);
    return {};
}
