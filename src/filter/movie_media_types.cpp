/*
 * Rebuilds, from the sample entries of a stored movie's two tracks, the media types a connection
 * would carry, and decides whether a new connection matches them. BuildMediaTypesFromMovie finds
 * the tracks, and BuildVideo and BuildAudio each turn one sample entry into a format block. The
 * two comparison functions take such a built type beside the connection's type and check block
 * sizes before reading any field. Both sides rely on one layout: a fixed structure with the
 * codec's configuration bytes directly behind it.
 */
#include "filter/movie_media_types.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "engine/continuation_tables.h"
#include "qvm4muxer.h"

namespace {

// Packs the first character into the lowest byte, so "AVC1" becomes 0x31435641. The unsigned char
// casts keep a character above 0x7F from spreading its sign into the higher bytes.
constexpr DWORD Fourcc(const char (&f)[5]) {
    return static_cast<DWORD>(static_cast<unsigned char>(f[0])) |
           (static_cast<DWORD>(static_cast<unsigned char>(f[1])) << 8) |
           (static_cast<DWORD>(static_cast<unsigned char>(f[2])) << 16) |
           (static_cast<DWORD>(static_cast<unsigned char>(f[3])) << 24);
}

// MPEG2VIDEOINFO ends in a one-element array that stands for data of variable length. Sizes and
// copies therefore count from this offset; sizeof would include that element.
constexpr std::size_t kSequenceHeaderAt = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);

// Takes the first child of stsd without looking at its type; null when the track has no stsd or
// the stsd is empty.
const BoxNode* Entry(const BoxNode* trak) {
    const BoxNode* stsd = trak->firstChild ? FindBox(trak->firstChild.get(), FourCC("stsd")) : nullptr;
    return stsd ? stsd->firstChild.get() : nullptr;
}

bool BuildVideo(const BoxNode& avc1, CMediaType* type) {
    std::vector<std::uint8_t> sequence(avc1.avc.sps);
    sequence.insert(sequence.end(), avc1.avc.pps.begin(), avc1.avc.pps.end());
    // The block never gets smaller than the structure itself. With the array at 132 and a
    // structure of 136 bytes, a 30-byte sequence header needs 162 bytes, while a 2-byte one still
    // gets 136.
    const ULONG length =
        static_cast<ULONG>(std::max(sizeof(MPEG2VIDEOINFO), kSequenceHeaderAt + sequence.size()));
    BYTE* block = type->AllocFormatBuffer(length);
    if (block == nullptr) return false;
    MPEG2VIDEOINFO info{};
    info.hdr.rcSource.right = avc1.width;
    info.hdr.rcSource.bottom = avc1.height;
    info.hdr.dwBitRate = 3000000;
    info.hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.hdr.bmiHeader.biWidth = avc1.width;
    info.hdr.bmiHeader.biHeight = avc1.height;
    info.hdr.bmiHeader.biCompression = Fourcc("AVC1");
    info.hdr.bmiHeader.biXPelsPerMeter = 2000;
    info.hdr.bmiHeader.biYPelsPerMeter = 55362;
    info.cbSequenceHeader = static_cast<DWORD>(sequence.size());
    info.dwFlags = 4;
    // Stops short of the array, which the sequence header fills next.
    std::memcpy(block, &info, kSequenceHeaderAt);
    if (!sequence.empty()) std::memcpy(block + kSequenceHeaderAt, sequence.data(), sequence.size());
    type->SetSubtype(&MEDIASUBTYPE_H264);
    type->SetFormatType(&FORMAT_MPEG2Video);
    return true;
}

bool BuildAudio(const BoxNode& mp4a, CMediaType* type) {
    const std::vector<std::uint8_t>& config = mp4a.esds.decoderSpecificInfo;
    BYTE* block = type->AllocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + config.size()));
    if (block == nullptr) return false;
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = 0x00FF;  // raw AAC
    wfx.nChannels = mp4a.channelCount;
    wfx.nSamplesPerSec = mp4a.sampleRate;
    // Bits per second become bytes rounded up: 128001 gives 16001. The 64-bit sum keeps a rate
    // near the 32-bit limit from wrapping.
    wfx.nAvgBytesPerSec = static_cast<DWORD>((std::uint64_t{mp4a.esds.avgBitrate} + 7) / 8);
    wfx.nBlockAlign = 1;
    wfx.wBitsPerSample = mp4a.sampleSize16;
    wfx.cbSize = static_cast<WORD>(config.size());
    std::memcpy(block, &wfx, sizeof wfx);
    if (!config.empty()) std::memcpy(block + sizeof wfx, config.data(), config.size());
    type->SetSubtype(&MEDIASUBTYPE_QVM4_Aac);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    return true;
}

}  // namespace

HRESULT BuildMediaTypesFromMovie(const BoxNode* moov, CMediaType* video, CMediaType* audio) {
    if (video == nullptr || audio == nullptr || !IsEqualGUID(video->majortype, MEDIATYPE_Video) ||
        !IsEqualGUID(audio->majortype, MEDIATYPE_Audio)) {
        return E_INVALIDARG;
    }
    const MovieTracks tracks = FindMovieTracks(moov);
    if (tracks.video == nullptr || tracks.audio == nullptr || tracks.boxes != 2) return E_FAIL;
    // Video is built first, so a failure on the audio side leaves `video` already filled; use the
    // pair only after S_OK.
    if (!BuildVideo(*Entry(tracks.video), video) || !BuildAudio(*Entry(tracks.audio), audio))
        return E_OUTOFMEMORY;
    return S_OK;
}

bool VideoContinuesMovie(const CMediaType& connection, const CMediaType& built) {
    if (!IsEqualGUID(connection.subtype, built.subtype) ||
        !IsEqualGUID(connection.formattype, FORMAT_MPEG2Video) ||
        !IsEqualGUID(built.formattype, FORMAT_MPEG2Video) || connection.cbFormat < kSequenceHeaderAt ||
        built.cbFormat < kSequenceHeaderAt) {
        return false;
    }
    // The size checks above make these copies of the fixed part safe to read, and keep the length
    // subtractions below from wrapping.
    MPEG2VIDEOINFO a{}, b{};
    std::memcpy(&a, connection.pbFormat, kSequenceHeaderAt);
    std::memcpy(&b, built.pbFormat, kSequenceHeaderAt);
    const RECT& ra = a.hdr.rcSource;
    const RECT& rb = b.hdr.rcSource;
    if (ra.left != rb.left || ra.top != rb.top || ra.right != rb.right || ra.bottom != rb.bottom)
        return false;
    // The connection's block must hold the sequence header it announces.
    if (a.cbSequenceHeader != b.cbSequenceHeader ||
        connection.cbFormat - kSequenceHeaderAt < a.cbSequenceHeader ||
        built.cbFormat - kSequenceHeaderAt < b.cbSequenceHeader) {
        return false;
    }
    // Both lengths are equal and lie within their blocks here. Two empty sequence headers compare
    // as equal.
    return std::memcmp(connection.pbFormat + kSequenceHeaderAt, built.pbFormat + kSequenceHeaderAt,
                       a.cbSequenceHeader) == 0;
}

bool AudioContinuesMovie(const CMediaType& connection, const CMediaType& built) {
    if (!IsEqualGUID(connection.subtype, built.subtype) ||
        !IsEqualGUID(connection.formattype, FORMAT_WaveFormatEx) ||
        !IsEqualGUID(built.formattype, FORMAT_WaveFormatEx) || connection.cbFormat < sizeof(WAVEFORMATEX) ||
        built.cbFormat < sizeof(WAVEFORMATEX)) {
        return false;
    }
    WAVEFORMATEX a{}, b{};
    std::memcpy(&a, connection.pbFormat, sizeof a);
    std::memcpy(&b, built.pbFormat, sizeof b);
    // The byte rate and the configuration bytes behind the structure play no part in the match.
    return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample;
}
