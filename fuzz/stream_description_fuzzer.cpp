// The connection media type an upstream filter hands an input pin, as the pin describes it at
// activation and as its format key is taken for the side file: the first bytes pick the major type,
// subtype, format type and settings, the rest is the format block. No format block of any length may be
// read past its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/stream_format_key.h"
#include "pins/stream_classifier.h"

namespace {

const GUID kSubtypes[] = {
    MEDIASUBTYPE_QVM4_H264,
    FourccSubtype(Fourcc("H264")),
    FourccSubtype(Fourcc("HEVC")),
    FourccSubtype(Fourcc("DX50")),
    MEDIASUBTYPE_QVM4_RegVideoPrivate,
    MEDIASUBTYPE_PCM,
    MEDIASUBTYPE_DVD_LPCM_AUDIO,
    MEDIASUBTYPE_DOLBY_AC3,
    FourccSubtype(0x00FF),
    MEDIASUBTYPE_MPEG2_AUDIO,
    GUID_NULL,
    FourccSubtype(Fourcc("AVC1")),
};
const GUID kFormats[] = {FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MPEG2Video, FORMAT_WaveFormatEx,
                         GUID_NULL};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    AM_MEDIA_TYPE mt{};
    mt.majortype = (data[0] & 1) != 0 ? MEDIATYPE_Audio : MEDIATYPE_Video;
    mt.subtype = kSubtypes[data[1] % (sizeof kSubtypes / sizeof kSubtypes[0])];
    mt.formattype = kFormats[data[2] % (sizeof kFormats / sizeof kFormats[0])];
    MuxSettings settings;
    settings.fileType = 1 + data[3] % 6;
    // The block in its own allocation of exactly its length, so that an over-read is seen.
    const std::size_t length = size - 4;
    std::unique_ptr<BYTE[]> block(length != 0 ? new BYTE[length] : nullptr);
    if (length != 0) std::memcpy(block.get(), data + 4, length);
    mt.cbFormat = static_cast<ULONG>(length);
    mt.pbFormat = block.get();
    auto stream = std::make_unique<StreamState>();
    DescribeStream(mt, settings, *stream);
    StreamFormatKey(mt);
    IsWritableType(mt);
    return 0;
}
