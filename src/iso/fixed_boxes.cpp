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

// A constant image as a box into a caller's buffer: its size, or -1 (nothing written) when it does not fit
// or there is no track.
std::int32_t WriteImage(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                        void (*box)(BoxWriter&)) {
    return WriteInto(out, capacity, [&](BoxWriter& w) {
        if (track) box(w);
        return track != nullptr;
    });
}

}  // namespace

void VmhdBox(BoxWriter& w) {
    w.Bytes(kVmhd, sizeof kVmhd);
}

void SmhdBox(BoxWriter& w) {
    w.Bytes(kSmhd, sizeof kSmhd);
}

void DrefBox(BoxWriter& w) {
    w.Bytes(kDref, sizeof kDref);
}

bool HdlrBox(BoxWriter& w, const StreamState& t) {
    if (IsVideoKind(t.kind)) {
        w.Bytes(kHdlrVideo, sizeof kHdlrVideo);
    } else if (IsAudioKind(t.kind)) {
        w.Bytes(kHdlrSound, sizeof kHdlrSound);
    } else {
        return false;
    }
    return true;
}

void DinfBox(BoxWriter& w) {
    w.Start("dinf");
    DrefBox(w);
    w.End();
}

std::int32_t WriteVmhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    return WriteImage(track, out, capacity, VmhdBox);
}

std::int32_t WriteSmhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    return WriteImage(track, out, capacity, SmhdBox);
}

std::int32_t WriteDref(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    return WriteImage(track, out, capacity, DrefBox);
}

std::int32_t WriteDinf(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    return WriteImage(track, out, capacity, DinfBox);
}

std::int32_t WriteHdlr(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    return WriteInto(out, capacity, [&](BoxWriter& w) { return track != nullptr && HdlrBox(w, *track); });
}
