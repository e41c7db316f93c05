#include "engine/stream_format_key.h"

#include <cstddef>
#include <cstring>

namespace {

class KeyWriter {
  public:
    void Put(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Guid(const GUID& g) {
        Put(g.Data1, 4);
        Put(g.Data2, 2);
        Put(g.Data3, 2);
        out_.insert(out_.end(), g.Data4, g.Data4 + 8);
    }
    void Bytes(const std::uint8_t* p, std::size_t n, int lengthBytes) {
        Put(n, lengthBytes);
        out_.insert(out_.end(), p, p + n);
    }
    std::vector<std::uint8_t> Take() { return std::move(out_); }

  private:
    std::vector<std::uint8_t> out_;
};

template <typename T>
bool Load(const AM_MEDIA_TYPE& type, std::size_t size, T* out) {
    if (type.pbFormat == nullptr || type.cbFormat < size) return false;
    std::memcpy(out, type.pbFormat, size);
    return true;
}

void PutPicture(KeyWriter& key, const RECT& source, REFERENCE_TIME frame, const BITMAPINFOHEADER& bitmap) {
    for (LONG v : {source.left, source.top, source.right, source.bottom})
        key.Put(static_cast<std::uint32_t>(v), 4);
    key.Put(static_cast<std::uint64_t>(frame), 8);
    key.Put(static_cast<std::uint32_t>(bitmap.biWidth), 4);
    key.Put(static_cast<std::uint32_t>(bitmap.biHeight), 4);
    key.Put(bitmap.biCompression, 4);
}

}  // namespace

std::vector<std::uint8_t> StreamFormatKey(const AM_MEDIA_TYPE& type) {
    KeyWriter key;
    key.Guid(type.majortype);
    key.Guid(type.subtype);
    key.Guid(type.formattype);
    if (IsEqualGUID(type.formattype, FORMAT_VideoInfo)) {
        VIDEOINFOHEADER v{};
        if (!Load(type, sizeof v, &v)) return {};
        PutPicture(key, v.rcSource, v.AvgTimePerFrame, v.bmiHeader);
    } else if (IsEqualGUID(type.formattype, FORMAT_VideoInfo2)) {
        VIDEOINFOHEADER2 v{};
        if (!Load(type, sizeof v, &v)) return {};
        PutPicture(key, v.rcSource, v.AvgTimePerFrame, v.bmiHeader);
    } else if (IsEqualGUID(type.formattype, FORMAT_MPEG2Video)) {
        constexpr std::size_t kSequenceAt = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        MPEG2VIDEOINFO m{};
        if (!Load(type, kSequenceAt, &m) || type.cbFormat - kSequenceAt < m.cbSequenceHeader) return {};
        PutPicture(key, m.hdr.rcSource, m.hdr.AvgTimePerFrame, m.hdr.bmiHeader);
        key.Put(m.dwProfile, 4);
        key.Put(m.dwLevel, 4);
        key.Put(m.dwFlags, 4);
        key.Bytes(type.pbFormat + kSequenceAt, m.cbSequenceHeader, 4);
    } else if (IsEqualGUID(type.formattype, FORMAT_WaveFormatEx)) {
        WAVEFORMATEX w{};
        if (!Load(type, sizeof w, &w) || type.cbFormat - sizeof w < w.cbSize) return {};
        key.Put(w.wFormatTag, 2);
        key.Put(w.nChannels, 2);
        key.Put(w.nSamplesPerSec, 4);
        key.Put(w.nBlockAlign, 2);
        key.Put(w.wBitsPerSample, 2);
        key.Bytes(type.pbFormat + sizeof w, w.cbSize, 2);
    }
    return key.Take();
}
