/*
 * Fills a DirectShow media type for one elementary stream from its track information and measured
 * bit rates. SourceMediaType resets the type and chooses by format: the video formats build a
 * format block with the picture and bitmap helpers and end in SetVideo, the audio formats go
 * through SetAudio. The same FOURCC letters give the bitmap's compression code and the first field
 * of the subtype GUID, so the two agree. Nothing is kept between calls.
 */
#include "host/source_media_type.h"

#include <cstring>
#include <vector>

#include "qvm4muxer.h"

namespace {

// The first letter lands in the lowest byte: "H264" (48 32 36 34 hex) gives 0x34363248. Each
// letter passes through unsigned char because plain char may be signed, and a value above 0x7F
// would then spread its sign over the upper bytes.
DWORD Fourcc(const char (&f)[5]) {
    return static_cast<DWORD>(static_cast<unsigned char>(f[0])) |
           (static_cast<DWORD>(static_cast<unsigned char>(f[1])) << 8) |
           (static_cast<DWORD>(static_cast<unsigned char>(f[2])) << 16) |
           (static_cast<DWORD>(static_cast<unsigned char>(f[3])) << 24);
}

// WAVE_FORMAT tags of the audio format blocks.
constexpr WORD kTagPcm = 0x0001;
constexpr WORD kTagMpeg = 0x0050;
constexpr WORD kTagRawAac = 0x00FF;
constexpr WORD kTagAc3 = 0x2000;
constexpr WORD kTagUnknown = 0x0000;

// The image size is that of one uncompressed 24-bit frame, 1920 x 1080 x 3 = 6220800 bytes, not of
// a compressed one.
BITMAPINFOHEADER Bitmap(const EsTrackInfo& info, DWORD compression) {
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = static_cast<LONG>(info.width);
    bmi.biHeight = static_cast<LONG>(info.height);
    bmi.biPlanes = 1;
    bmi.biBitCount = 24;
    bmi.biCompression = compression;
    bmi.biSizeImage = info.width * info.height * 3;
    return bmi;
}

RECT Picture(const EsTrackInfo& info) {
    RECT r{};
    r.right = static_cast<LONG>(info.width);
    r.bottom = static_cast<LONG>(info.height);
    return r;
}

// The picture's own size is given as its aspect ratio, unreduced, which declares square pixels:
// 1920 by 1080 stands for 16:9.
VIDEOINFOHEADER2 VideoInfo2(const EsTrackInfo& info, const StreamRates& rates, DWORD compression) {
    VIDEOINFOHEADER2 v{};
    v.rcSource = Picture(info);
    v.rcTarget = Picture(info);
    v.dwBitRate = rates.average;
    v.AvgTimePerFrame = info.frameDuration;
    v.dwPictAspectRatioX = info.width;
    v.dwPictAspectRatioY = info.height;
    v.bmiHeader = Bitmap(info, compression);
    return v;
}

// Temporal compression tells the receiver that not every sample is a sync point, and the variable
// size that no fixed sample size holds.
void SetVideo(CMediaType* type, const GUID& subtype, const GUID& format, const void* block, ULONG length) {
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(&subtype);
    type->SetFormatType(&format);
    type->SetTemporalCompression(TRUE);
    type->SetVariableSize();
    type->SetFormat(static_cast<const BYTE*>(block), length);
}

// The block is the WAVEFORMATEX followed directly by `extra`, whose length goes into cbSize: two
// extra bytes make cbSize 2. Only the PCM formats have a real block alignment and sample size; the
// others get 1 and 16.
void SetAudio(CMediaType* type, const GUID& subtype, const EsTrackInfo& info, const StreamRates& rates,
              WORD tag, const std::vector<std::uint8_t>& extra) {
    std::vector<BYTE> block(sizeof(WAVEFORMATEX) + extra.size());
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = tag;
    wfx.nChannels = static_cast<WORD>(info.channels);
    wfx.nSamplesPerSec = info.sampleRate;
    const bool pcm = info.format == EsFormat::PcmWav || info.format == EsFormat::PcmAiff;
    wfx.nBlockAlign = static_cast<WORD>(pcm ? info.blockAlign : 1);
    wfx.wBitsPerSample = static_cast<WORD>(pcm ? info.bitsPerSample : 16);
    // PCM's rate is exact, 48000 Hz x 4 bytes = 192000 bytes/s; a compressed stream's comes from
    // the measured average, 128000 bit/s / 8 = 16000.
    wfx.nAvgBytesPerSec = pcm ? info.sampleRate * info.blockAlign : rates.average / 8;
    wfx.cbSize = static_cast<WORD>(extra.size());
    std::memcpy(block.data(), &wfx, sizeof wfx);
    if (!extra.empty()) std::memcpy(block.data() + sizeof wfx, extra.data(), extra.size());
    type->SetType(&MEDIATYPE_Audio);
    type->SetSubtype(&subtype);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    if (pcm) {
        type->SetSampleSize(info.blockAlign);
    } else {
        type->SetVariableSize();
    }
    type->SetFormat(block.data(), static_cast<ULONG>(block.size()));
}

void SetH264(CMediaType* type, const EsTrackInfo& info, const StreamRates& rates) {
    // The parameter sets follow the record in the sequence header, each with its 16-bit length.
    const std::size_t head = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    // MPEG2VIDEOINFO ends in a one-DWORD array where the sequence header starts. The larger of the
    // two sizes keeps the block a whole structure even when the header is empty or shorter than
    // that DWORD.
    std::vector<BYTE> block(std::max(sizeof(MPEG2VIDEOINFO), head + info.sequenceHeader.size()));
    MPEG2VIDEOINFO m{};
    m.hdr = VideoInfo2(info, rates, Fourcc("H264"));
    m.cbSequenceHeader = static_cast<DWORD>(info.sequenceHeader.size());
    m.dwProfile = info.profile;
    m.dwLevel = info.level;
    // Only the fields before the array are copied, so the sequence header can take its place
    // without a gap.
    std::memcpy(block.data(), &m, head);
    if (!info.sequenceHeader.empty())
        std::memcpy(block.data() + head, info.sequenceHeader.data(), info.sequenceHeader.size());
    SetVideo(type, FourccSubtype("H264"), FORMAT_MPEG2Video, block.data(), static_cast<ULONG>(block.size()));
}

}  // namespace

GUID FourccSubtype(const char (&fourcc)[5]) {
    return {Fourcc(fourcc), 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

bool SourceMediaType(const EsTrackInfo& info, const StreamRates& rates, CMediaType* type) {
    // Reset before the choice, so that a false return leaves no earlier format in *type.
    type->InitMediaType();
    switch (info.format) {
        case EsFormat::H264:
            SetH264(type, info, rates);
            return true;
        case EsFormat::Hevc: {
            const VIDEOINFOHEADER2 v = VideoInfo2(info, rates, Fourcc("HEVC"));
            SetVideo(type, FourccSubtype("HEVC"), FORMAT_VideoInfo2, &v, sizeof v);
            return true;
        }
        case EsFormat::Mpeg4Visual: {
            VIDEOINFOHEADER v{};
            v.rcSource = Picture(info);
            v.rcTarget = Picture(info);
            v.dwBitRate = rates.average;
            v.AvgTimePerFrame = info.frameDuration;
            v.bmiHeader = Bitmap(info, Fourcc("DX50"));
            SetVideo(type, FourccSubtype("DX50"), FORMAT_VideoInfo, &v, sizeof v);
            return true;
        }
        case EsFormat::Aac:
            // AAC is the one audio format here that carries extra bytes, its configuration, behind
            // the WAVEFORMATEX.
            SetAudio(type, MEDIASUBTYPE_RAW_AAC1, info, rates, kTagRawAac, info.audioConfig);
            return true;
        case EsFormat::Ac3:
            SetAudio(type, MEDIASUBTYPE_DOLBY_AC3, info, rates, kTagAc3, {});
            return true;
        case EsFormat::MpegAudio:
            SetAudio(type, info.mpeg2Audio ? MEDIASUBTYPE_MPEG2_AUDIO : MEDIASUBTYPE_MPEG1AudioPayload, info,
                     rates, kTagMpeg, {});
            return true;
        case EsFormat::AmrNb:
            SetAudio(type, MEDIASUBTYPE_QVM4_RegAudioAmrNb, info, rates, kTagUnknown, {});
            return true;
        case EsFormat::PcmWav:
            SetAudio(type, MEDIASUBTYPE_PCM, info, rates, kTagPcm, {});
            return true;
        case EsFormat::PcmAiff:
            // The byte order decides the subtype alone; the tag and the PCM arithmetic are the
            // same for both.
            SetAudio(type, info.littleEndianAiff ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_DVD_LPCM_AUDIO, info,
                     rates, kTagPcm, {});
            return true;
        case EsFormat::Unknown:
            break;
    }
    return false;
}
