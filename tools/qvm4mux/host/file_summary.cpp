/*
 * Reads the main facts back from an MP4 file without loading its media data. ReadFileSummary walks
 * the top-level boxes by their headers, notes where the first moov and mdat lie, then loads the
 * moov whole, parses it and lets SummariseTrack pick the figures of each trak. A missing,
 * oversized or unparsable moov fails with a text in *error. By then *summary may be partly filled,
 * so it counts only when the result is true.
 */
#include "host/file_summary.h"

#include "host/wide_text.h"
#include "iso/box_reader.h"
#include "iso/byte_reader.h"
#include "platform/win32.h"

namespace {

// A movie header larger than this is not read back for the summary.
constexpr std::uint64_t kLargestMoov = std::uint64_t{256} << 20;

// Owns the handle from opening to destruction; copying is disabled because two owners would close
// it twice. The constructor does not report a failed open, so ok() has to be asked before the
// other calls.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::string& path)
        : h_(CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    bool Size(std::uint64_t* size) const {
        LARGE_INTEGER s{};
        if (!GetFileSizeEx(h_, &s)) return false;
        *size = static_cast<std::uint64_t>(s.QuadPart);
        return true;
    }
    bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length) const {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(h_, to, nullptr, FILE_BEGIN)) return false;
        std::size_t done = 0;
        // ReadFile may return fewer bytes than asked, so the rest is fetched in further rounds. A
        // successful read of 0 bytes means the end of the file; without that test the loop would
        // not end.
        while (done < length) {
            DWORD n = 0;
            if (!ReadFile(h_, data + done, static_cast<DWORD>(length - done), &n, nullptr) || n == 0)
                return false;
            done += n;
        }
        return true;
    }

  private:
    HANDLE h_;
};

TrackSummary SummariseTrack(const BoxNode& trak, std::uint32_t movieTimescale) {
    TrackSummary t;
    const BoxNode* inside = trak.firstChild.get();
    // A tkhd duration counts in the movie's timescale, not the track's, so the two are stored
    // together or not at all: 5,000 means 5 s only at a timescale of 1,000.
    if (const BoxNode* tkhd = FindBox(inside, FourCC("tkhd")); tkhd != nullptr && movieTimescale != 0) {
        t.movieTimescale = movieTimescale;
        t.presented = tkhd->duration;
    }
    if (const BoxNode* hdlr = FindBox(inside, FourCC("hdlr"))) t.handler = hdlr->handlerType;
    if (const BoxNode* mdhd = FindBox(inside, FourCC("mdhd"))) {
        t.timescale = mdhd->timescale;
        t.duration = mdhd->duration;
    }
    if (const BoxNode* stsd = FindBox(inside, FourCC("stsd")); stsd != nullptr && stsd->firstChild)
        t.sampleEntry = stsd->firstChild->type;
    if (const BoxNode* stsz = FindBox(inside, FourCC("stsz")); stsz != nullptr && !stsz->malformed) {
        t.samples = stsz->sampleCount;
        // A non-zero sampleSize is shared by all samples, and there is no table to add up: 1,000
        // samples of 4 bytes give 4,000. The product is taken in 64 bits because two 32-bit
        // factors can overflow 32.
        if (stsz->sampleSize != 0) {
            t.bytes = std::uint64_t{stsz->sampleSize} * stsz->sampleCount;
        } else {
            for (const std::uint32_t s : stsz->sampleSizes) t.bytes += s;
        }
    }
    return t;
}

}  // namespace

// Takes the bytes from the highest down, so 0x61766331 gives "avc1". Bytes outside printable ASCII
// become dots: 0xA96E616D gives ".nam".
std::string FourccText(std::uint32_t code) {
    std::string s(4, '.');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
        s[static_cast<std::size_t>(i)] = c >= 0x20 && c < 0x7F ? c : '.';
    }
    return s;
}

bool ReadFileSummary(const std::string& path, FileSummary* summary, std::string* error) {
    *summary = {};
    ReadOnlyFile file(path);
    if (!file.ok() || !file.Size(&summary->fileSize)) {
        *error = "cannot read the written file back";
        return false;
    }
    bool haveMoov = false, haveMdat = false;
    std::uint64_t moovSize = 0;
    for (std::uint64_t at = 0; at + 8 <= summary->fileSize;) {
        std::uint8_t head[16];
        if (!file.ReadAt(at, head, 8)) break;
        std::uint64_t size = LoadBE32(head);
        const std::uint32_t type = LoadBE32(head + 4);
        // A size of 1 means that a 64-bit size follows the type, and 0 means that the box runs to
        // the end of the file.
        if (size == 1) {
            if (at + 16 > summary->fileSize || !file.ReadAt(at + 8, head + 8, 8)) break;
            size = LoadBE64(head + 8);
        } else if (size == 0) {
            size = summary->fileSize - at;
        }
        // A size below 8 does not even cover the box's own header. A box that reaches beyond the
        // file, such as 200 bytes claimed with 100 left, also ends the walk, but what was found
        // before it still counts. Subtracting on the right avoids the overflow that adding a huge
        // size to the offset could cause.
        if (size < 8 || size > summary->fileSize - at) break;
        if (type == FourCC("ftyp") && size >= 12) {
            std::uint8_t brand[4];
            if (file.ReadAt(at + 8, brand, 4)) summary->majorBrand = LoadBE32(brand);
        } else if (type == FourCC("moov") && !haveMoov) {
            haveMoov = true;
            summary->moovOffset = at;
            moovSize = size;
        } else if (type == FourCC("mdat") && !haveMdat) {
            haveMdat = true;
            summary->mdatOffset = at;
        }
        at += size;
    }
    if (!haveMoov) {
        *error = "the written file has no movie header";
        return false;
    }
    // Without an mdat, the header counts as first.
    summary->headerFirst = !haveMdat || summary->moovOffset < summary->mdatOffset;
    // Checked before the allocation below, since the size is whatever the file states.
    if (moovSize > kLargestMoov) {
        *error = "the movie header is too large to summarise";
        return false;
    }
    std::vector<std::uint8_t> moov(static_cast<std::size_t>(moovSize));
    BoxTree tree;
    if (!file.ReadAt(summary->moovOffset, moov.data(), moov.size()) ||
        !(tree = ParseBox(moov.data(), moov.size()))) {
        *error = "the movie header cannot be parsed";
        return false;
    }
    const BoxNode* mvhd = FindBox(tree->firstChild.get(), FourCC("mvhd"));
    // With no mvhd the timescale is 0, which makes SummariseTrack leave out the presented
    // duration.
    const std::uint32_t movieTimescale = mvhd != nullptr ? mvhd->timescale : 0;
    for (const BoxNode* child = tree->firstChild.get(); child != nullptr; child = child->next.get())
        if (child->type == FourCC("trak")) summary->tracks.push_back(SummariseTrack(*child, movieTimescale));
    return true;
}
