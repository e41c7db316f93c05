#include "iso/fixed_boxes.h"

#include "iso/box_writer.h"
#include "iso/codec_profile.h"

namespace {

// clang-format off
constexpr std::uint8_t kVmhd[20] = {
    0x00, 0x00, 0x00, 0x14,   // size 20
    'v', 'm', 'h', 'd',       // type
    0x00, 0x00, 0x00, 0x01,   // version 0, flags 1
    0x00, 0x00,               // graphicsmode: copy
    0x00, 0x00,               // opcolor red
    0x00, 0x00,               // opcolor green
    0x00, 0x00,               // opcolor blue
};

constexpr std::uint8_t kSmhd[16] = {
    0x00, 0x00, 0x00, 0x10,   // size 16
    's', 'm', 'h', 'd',       // type
    0x00, 0x00, 0x00, 0x00,   // version, flags
    0x00, 0x00,               // balance: centre
    0x00, 0x00,               // reserved
};

constexpr std::uint8_t kDref[28] = {
    0x00, 0x00, 0x00, 0x1C,   // size 28
    'd', 'r', 'e', 'f',       // type
    0x00, 0x00, 0x00, 0x00,   // version, flags
    0x00, 0x00, 0x00, 0x01,   // entry_count
    0x00, 0x00, 0x00, 0x0C,   // url box size 12
    'u', 'r', 'l', ' ',       // type
    0x00, 0x00, 0x00, 0x01,   // flags 1: media in this file
};

constexpr std::uint8_t kHdlrVideo[52] = {
    0x00, 0x00, 0x00, 0x34,   // size 52
    'h', 'd', 'l', 'r',       // type
    0x00, 0x00, 0x00, 0x00,   // version, flags
    0x00, 0x00, 0x00, 0x00,   // pre_defined
    'v', 'i', 'd', 'e',       // handler_type
    0x00, 0x00, 0x00, 0x00,   // reserved
    0x00, 0x00, 0x00, 0x00,   // reserved
    0x00, 0x00, 0x00, 0x00,   // reserved
    'V', 'i', 'd', 'e', 'o', ' ', 'M', 'e', 'd', 'i', 'a', ' ', 'H', 'a', 'n', 'd', 'l', 'e', 'r', 0x00,  // name
};

constexpr std::uint8_t kHdlrSound[52] = {
    0x00, 0x00, 0x00, 0x34,   // size 52
    'h', 'd', 'l', 'r',       // type
    0x00, 0x00, 0x00, 0x00,   // version, flags
    0x00, 0x00, 0x00, 0x00,   // pre_defined
    's', 'o', 'u', 'n',       // handler_type
    0x00, 0x00, 0x00, 0x00,   // reserved
    0x00, 0x00, 0x00, 0x00,   // reserved
    0x00, 0x00, 0x00, 0x00,   // reserved
    'S', 'o', 'u', 'n', 'd', ' ', 'M', 'e', 'd', 'i', 'a', ' ', 'H', 'a', 'n', 'd', 'l', 'e', 'r', 0x00,  // name
};
// clang-format on

}  // namespace

std::int32_t WriteImage(std::uint8_t* out, std::int32_t capacity, const std::uint8_t* image,
                        std::int32_t size) {
    if (capacity < size) return -1;
    CopyBytes(out, image, size);
    return size;
}

std::int32_t WriteVmhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    if (!track) return -1;
    return WriteImage(out, capacity, kVmhd, sizeof kVmhd);
}

std::int32_t WriteSmhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    if (!track) return -1;
    return WriteImage(out, capacity, kSmhd, sizeof kSmhd);
}

std::int32_t WriteDref(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    if (!track) return -1;
    return WriteImage(out, capacity, kDref, sizeof kDref);
}

std::int32_t WriteHdlr(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    if (!track) return -1;
    if (IsVideoKind(track->kind)) return WriteImage(out, capacity, kHdlrVideo, sizeof kHdlrVideo);
    if (IsAudioKind(track->kind)) return WriteImage(out, capacity, kHdlrSound, sizeof kHdlrSound);
    return -1;
}

std::int32_t WriteDinf(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    if (!track || capacity < 8) return -1;
    BoxWriter w(out, capacity);
    const std::int64_t box = w.Open();
    const std::int32_t dref = WriteDref(track, w.Here(), w.Remaining());
    if (dref < 1) return -1;
    w.Advance(dref);
    w.Close(box, "dinf");
    return w.Result();
}
