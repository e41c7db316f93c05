// Container files are told from elementary streams by their first bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "es/container_detect.h"

namespace {

// Pads with zeros up to size and never shortens, so the default of 0 leaves the bytes as they are.
std::vector<std::uint8_t> Head(std::string bytes, std::size_t size = 0) {
    bytes.resize(std::max(bytes.size(), size), '\0');
    return {bytes.begin(), bytes.end()};
}

// Transport packets of `size` bytes, `count` of them, with the sync byte `offset` bytes in.
std::vector<std::uint8_t> Packets(std::size_t size, std::size_t offset, int count) {
    // The 0xFF filling keeps 0x47 out of the other positions, so only the bytes set below can look
    // like sync bytes.
    std::vector<std::uint8_t> b(size * static_cast<std::size_t>(count), 0xFF);
    // For size 192 and offset 4, three packets put the sync byte at 4, 196 and 388. The offset
    // must be smaller than size to stay inside the last packet.
    for (int i = 0; i < count; ++i) b[static_cast<std::size_t>(i) * size + offset] = 0x47;
    return b;
}

TEST(ContainerDetect, NamesTheContainersItKnows) {
    // Heads with zero bytes pass an explicit length, since a plain literal would end at the first
    // zero. Some literals are split after a hex escape because a following letter such as the f of
    // ftyp would be read as another hex digit.
    const struct {
        const char* name;
        std::vector<std::uint8_t> head;
        const char* container;  // part of the name given, or null for none
    } cases[] = {
        {"Matroska", Head("\x1A\x45\xDF\xA3\x9F\x42\x86\x81", 64), "Matroska"},
        {"MP4",
         Head(std::string("\0\0\0\x20"
                          "ftypisom",
                          12),
              64),
         "MP4"},
        {"QuickTime, free box first",
         Head(std::string("\0\0\0\x08"
                          "wide",
                          8),
              64),
         "QuickTime"},
        {"64-bit box size",
         Head(std::string("\0\0\0\x01"
                          "mdat",
                          8),
              64),
         "MP4"},
        {"box of an impossible size",
         Head(std::string("\0\0\0\x04"
                          "ftyp",
                          8),
              64),
         nullptr},
        {"AVI", Head(std::string("RIFF\0\0\0\0AVI LIST", 16), 64), "AVI"},
        {"WAV is a stream", Head(std::string("RIFF\0\0\0\0WAVEfmt ", 16), 64), nullptr},
        {"program stream", Head(std::string("\0\0\x01\xBA\x44", 5), 64), "program stream"},
        {"transport stream", Packets(188, 0, 3), "transport stream"},
        {"two transport packets", Packets(188, 0, 2), "transport stream"},
        {"one transport packet", Packets(188, 0, 1), nullptr},
        {"M2TS", Packets(192, 4, 3), "M2TS"},
        {"FLV", Head("FLV\x01\x05", 64), "FLV"},
        {"Ogg", Head("OggS", 64), "Ogg"},
        {"ASF", Head("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 64), "ASF"},
        {"H.264 stream", Head(std::string("\0\0\0\x01\x67\x64\0\x1F", 8), 64), nullptr},
        {"a sync byte that does not repeat", Head("\x47\x01", 400), nullptr},
        {"nothing", {}, nullptr},
        {"three bytes", Head("\x1A\x45\xDF"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* got = ContainerName(c.head);
        if (c.container == nullptr) {
            // The message is built only on failure, when got is not null.
            EXPECT_EQ(got, nullptr) << got;
        } else {
            // Has to stop the test here, because a std::string cannot be made from a null pointer.
            ASSERT_NE(got, nullptr);
            // Matching a part leaves the rest of the wording free to change.
            EXPECT_NE(std::string(got).find(c.container), std::string::npos) << got;
        }
    }
}

// Every bundled elementary stream is taken for what it is.
TEST(ContainerDetect, NoBundledStreamIsTakenForAContainer) {
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QVM_FIXTURES) + "/streams")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream f(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> head(std::istreambuf_iterator<char>(f), {});
        // Keeps at most the first 1 MiB; the minimum stops resize from padding shorter files with
        // zeros.
        head.resize(std::min<std::size_t>(head.size(), 1 << 20));
        const char* got = ContainerName(head);
        EXPECT_EQ(got, nullptr) << entry.path() << ": " << got;
        ++seen;
    }
    // Without this count, a directory with no files in it would pass with nothing checked; at
    // least 11 are needed.
    EXPECT_GT(seen, 10);
}

}  // namespace
