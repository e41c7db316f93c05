#include "es/container_detect.h"

#include <cstring>

namespace {

bool At(const std::vector<std::uint8_t>& b, std::size_t offset, const char* magic, std::size_t n) {
    return b.size() >= offset + n && std::memcmp(b.data() + offset, magic, n) == 0;
}

// Transport stream packets of `size` bytes whose sync byte sits `first` bytes into each: two sync bytes
// in a row (three when the input holds three packets) are no accident of another format's first bytes.
bool TransportPackets(const std::vector<std::uint8_t>& b, std::size_t first, std::size_t size) {
    int seen = 0;
    for (std::size_t i = first; i < b.size() && seen < 3; i += size, ++seen)
        if (b[i] != 0x47) return false;
    return seen >= 2;
}

// An ISO base media or QuickTime file starts with a box: a 32-bit size (1 for a 64-bit one, or at least
// the 8 bytes of its header) and one of the types that such files begin with.
bool IsoBox(const std::vector<std::uint8_t>& b) {
    if (b.size() < 8) return false;
    const std::uint32_t size =
        (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    if (size != 1 && size < 8) return false;
    for (const char* type : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "styp", "moof"})
        if (At(b, 4, type, 4)) return true;
    return false;
}

}  // namespace

const char* ContainerName(const std::vector<std::uint8_t>& head) {
    const std::vector<std::uint8_t>& b = head;
    if (At(b, 0, "\x1A\x45\xDF\xA3", 4)) return "a Matroska or WebM file";
    if (IsoBox(b)) return "an MP4 or QuickTime file";
    if (At(b, 0, "RIFF", 4) && (At(b, 8, "AVI ", 4) || At(b, 8, "AVIX", 4))) return "an AVI file";
    if (At(b, 0, "\x00\x00\x01\xBA", 4)) return "an MPEG program stream";
    if (TransportPackets(b, 0, 188)) return "an MPEG transport stream";
    if (TransportPackets(b, 4, 192)) return "an MPEG transport stream (M2TS)";
    if (At(b, 0, "FLV\x01", 4)) return "an FLV file";
    if (At(b, 0, "OggS", 4)) return "an Ogg file";
    if (At(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)) return "an ASF (WMV or WMA) file";
    return nullptr;
}
