#include "iso/codec_profile.h"

#include <cstddef>
#include <iterator>

namespace {

using enum StreamKind;

// clang-format off
constexpr CodecProfile kCodecs[] = {
    // kind             video  audio  PCM    MPEG audio  NAL    entry   estimate base
    {kNone,             false, false, false, false,      false, "",     164},
    {kMpeg4Visual,      true,  false, false, false,      false, "mp4v", 424},
    {kPrivateVideo,     true,  false, false, false,      false, "",     424},
    {kAac,              false, true,  false, false,      false, "mp4a", 375},
    {kAmrNb,            false, true,  false, false,      false, "samr", 353},
    {kH264,             true,  false, false, false,      true,  "avc1", 404},
    {kHevc,             true,  false, false, false,      true,  "hvc1", 421},
    {kMpeg1Audio,       false, true,  false, true,       false, "m1l2", 375},
    {kMpeg1AudioAlt,    false, true,  false, true,       false, "",     375},
    {kMpeg2Audio,       false, true,  false, true,       false, "m2l2", 375},
    {kMpeg2AudioAlt,    false, true,  false, true,       false, "",     375},
    {kPcmBigEndian,     false, true,  true,  false,      false, "twos", 375},
    {kPcmLittleEndian,  false, true,  true,  false,      false, "sowt", 375},
    {kAc3,              false, true,  false, false,      false, "ac-3", 347},
};
// clang-format on

}  // namespace

const CodecProfile& CodecOf(StreamKind kind) {
    // The rows lie in the kinds' order, so the row at a kind's value is normally its own: the writers ask
    // for every sample, and the search below only runs for a kind out of place or unknown.
    const auto at = static_cast<std::size_t>(kind);
    if (at < std::size(kCodecs) && kCodecs[at].kind == kind) return kCodecs[at];
    for (const CodecProfile& c : kCodecs) {
        if (c.kind == kind) return c;
    }
    return kCodecs[0];
}
