#include "host/box_dump.h"

#include <cinttypes>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/wide_text.h"
#include "iso/box_reader.h"

namespace {

// Top-level boxes larger than this are listed without being parsed (media data, large free space).
constexpr std::uint64_t kLargestParsed = 64u << 20;
// Table entries shown before the rest are summed up.
constexpr std::uint32_t kShownEntries = 6;

std::string TypeText(std::uint32_t type) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((type >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return s;
}

std::string Hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The file, read by offset through the system's file calls.
class DumpedFile {
  public:
    explicit DumpedFile(const std::string& path) {
        const WideString wide = WideFromUtf8(path);
        handle_ = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER size{};
        if (handle_ != INVALID_HANDLE_VALUE && GetFileSizeEx(handle_, &size))
            length_ = static_cast<std::uint64_t>(size.QuadPart);
    }
    ~DumpedFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    DumpedFile(const DumpedFile&) = delete;
    DumpedFile& operator=(const DumpedFile&) = delete;

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    std::uint64_t Length() const { return length_; }
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::uint32_t n) {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return false;
        std::uint32_t done = 0;
        while (done < n) {
            DWORD read = 0;
            if (!ReadFile(handle_, out + done, n - done, &read, nullptr) || read == 0) return false;
            done += read;
        }
        return true;
    }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::uint64_t length_ = 0;
};

class Printer {
  public:
    explicit Printer(std::FILE* out) : out_(out) {}

    void Line(int depth, std::uint64_t offset, std::uint64_t size, std::uint32_t type,
              const std::string& fields) {
        std::fprintf(out_, "%10" PRIu64 " %*s[%s] size=%" PRIu64 "%s%s\n", offset, depth * 2, "",
                     TypeText(type).c_str(), size, fields.empty() ? "" : " ", fields.c_str());
    }
    void Detail(int depth, const std::string& text) {
        std::fprintf(out_, "%10s %*s  %s\n", "", depth * 2, "", text.c_str());
    }

    // A node and the nodes after it at its level, starting at `offset` in the file.
    void Tree(const BoxNode* node, std::uint64_t offset, int depth) {
        for (; node != nullptr; offset += node->size, node = node->next.get()) {
            Line(depth, offset, node->size, node->type, Fields(*node));
            Details(*node, depth);
            if (node->firstChild)
                Tree(node->firstChild.get(), offset + (node->kind == BoxKind::Stsd ? 16 : 8), depth + 1);
        }
    }

  private:
    static std::string Fmt(const char* format, auto... values) {
        char text[256];
        std::snprintf(text, sizeof text, format, values...);
        return text;
    }

    static std::string Fields(const BoxNode& n) {
        const std::string full = Fmt("version=%u flags=0x%06x", n.version, n.flags);
        switch (n.kind) {
            case BoxKind::Container:
                return {};
            case BoxKind::Leaf:
                return n.type == FourCC("uuid") ? "user_type=" + Hex(n.userType, 16) : std::string();
            case BoxKind::Hdlr:
                return full + " handler_type=" + TypeText(n.handlerType) +
                       (n.hasName ? " name=\"" + std::string(n.name.data()) + "\"" : std::string());
            case BoxKind::Mdhd:
                return full + Fmt(" creation=%" PRIu64 " modification=%" PRIu64
                                  " timescale=%u duration=%" PRIu64,
                                  n.creationTime, n.modificationTime, n.timescale, n.duration);
            case BoxKind::Stsd:
                return full + Fmt(" entry_count=%u", n.entryCount);
            case BoxKind::Avc1:
                return Fmt("data_reference_index=%u width=%u height=%u", n.dataReferenceIndex, n.width,
                           n.height);
            case BoxKind::Mp4a:
                return Fmt("data_reference_index=%u channel_count=%u sample_size=%u sample_rate=%u",
                           n.dataReferenceIndex, n.channelCount, n.sampleSize16, n.sampleRate);
            case BoxKind::Table:
                if (n.malformed) return full + " (entry count beyond the box: not read)";
                if (n.type == FourCC("stsz"))
                    return full + Fmt(" sample_size=%u sample_count=%u", n.sampleSize, n.sampleCount);
                return full + Fmt(" entry_count=%u", n.entryCount);
        }
        return {};
    }

    void Details(const BoxNode& n, int depth) {
        if (n.kind == BoxKind::Avc1 && n.avc.hasConfig) {
            Detail(depth, Fmt("avcC: profile=%u compatibility=0x%02x level=%u length_size=%u", n.avc.profile,
                              n.avc.profileCompatibility, n.avc.level, n.avc.lengthSizeMinusOne + 1));
            Detail(depth, Fmt("avcC: sps_count=%u [", n.avc.spsCount) +
                              Hex(n.avc.sps.data(), n.avc.sps.size()) + "]");
            Detail(depth, Fmt("avcC: pps_count=%u [", n.avc.ppsCount) +
                              Hex(n.avc.pps.data(), n.avc.pps.size()) + "]");
        }
        if (n.kind == BoxKind::Mp4a) {
            const EsdsFields& e = n.esds;
            Detail(depth,
                   Fmt("esds: es_descriptor=%s decoder_config=%s decoder_specific=%s",
                       e.esDescriptor.present() ? "yes" : "no", e.decoderConfig.present() ? "yes" : "no",
                       e.decoderSpecific.present() ? "yes" : "no"));
            Detail(depth, Fmt("esds: buffer_size_db=%u max_bitrate=%u avg_bitrate=%u", e.bufferSizeDB,
                              e.maxBitrate, e.avgBitrate));
            if (!e.decoderSpecificInfo.empty())
                Detail(depth, "esds: decoder_specific_info=" +
                                  Hex(e.decoderSpecificInfo.data(), e.decoderSpecificInfo.size()));
        }
        if (n.kind == BoxKind::Table && !n.malformed) Entries(n, depth);
    }

    void Entries(const BoxNode& n, int depth) {
        std::string text;
        std::size_t count = 0;
        auto add = [&](const std::string& entry) {
            if (count++ < kShownEntries) text += (text.empty() ? "" : ", ") + entry;
        };
        if (n.type == FourCC("co64")) {
            for (std::uint64_t v : n.offsets64) add(Fmt("%" PRIu64, v));
        } else if (n.type == FourCC("stsc")) {
            for (std::size_t i = 0; i < n.column1.size() && i < n.column2.size() && i < n.column3.size(); ++i)
                add(Fmt("(%u %u %u)", n.column1[i], n.column2[i], n.column3[i]));
        } else if (!n.column2.empty()) {
            for (std::size_t i = 0; i < n.column1.size() && i < n.column2.size(); ++i)
                add(Fmt("(%u %u)", n.column1[i], n.column2[i]));
        } else {
            for (std::uint32_t v : n.column1) add(Fmt("%u", v));
        }
        if (count == 0) return;
        if (count > kShownEntries) text += Fmt(", ... %zu more", count - kShownEntries);
        Detail(depth, "entries: " + text);
    }

    std::FILE* out_;
};

}  // namespace

int DumpBoxes(const std::string& path, std::FILE* out, std::FILE* err) {
    DumpedFile file(path);
    if (!file.IsOpen()) {
        std::fprintf(err, "qvm4mux: %s: cannot open\n", path.c_str());
        return 1;
    }
    Printer printer(out);
    const std::uint64_t length = file.Length();
    std::uint64_t at = 0;
    while (at < length) {
        std::uint8_t head[16];
        if (length - at < 8 || !file.ReadAt(at, head, 8)) {
            std::fprintf(out, "%10" PRIu64 " (%" PRIu64 " bytes that are not a box)\n", at, length - at);
            break;
        }
        const std::uint32_t size32 =
            (std::uint32_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        const std::uint32_t type =
            (std::uint32_t{head[4]} << 24) | (head[5] << 16) | (head[6] << 8) | head[7];
        std::uint64_t size = size32;
        std::string note;
        if (size32 == 0) {
            size = length - at;
            note = "(size 0: to the end of the file)";
        } else if (size32 == 1) {
            size = 0;
            if (length - at >= 16 && file.ReadAt(at + 8, head + 8, 8))
                for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
            note = "(64-bit size)";
        }
        if (size < 8 || size > length - at) {
            printer.Line(0, at, size, type,
                         "(claims more bytes than the file holds, or fewer than a header)");
            if (at == 0) return std::fprintf(err, "qvm4mux: %s: not a box file\n", path.c_str()), 1;
            break;
        }
        BoxTree tree;
        if (size32 != 1 && size <= kLargestParsed && type != FourCC("mdat")) {
            std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size]);
            if (bytes && file.ReadAt(at, bytes.get(), static_cast<std::uint32_t>(size)))
                tree = ParseBox(bytes.get(), static_cast<std::size_t>(size));
        }
        if (tree) {
            printer.Tree(tree.get(), at, 0);
        } else {
            printer.Line(0, at, size, type, note);
        }
        at += size;
    }
    return 0;
}
