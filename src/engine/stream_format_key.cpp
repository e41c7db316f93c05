/*
 * Flattens the fields of a media type that matter for continuing a track into a byte string, and
 * rebuilds a media type from such a string. StreamFormatKey copies the format block into a local
 * struct and feeds chosen fields to a KeyWriter; MediaTypeFromFormatKey takes them back through a
 * KeyReader. Nothing in the bytes names a field, so both directions must handle the same fields in
 * the same order and widths, and a change to one needs the same change in the other. The format
 * type GUID, written before any format field, selects the branch on both sides.
 */
#include "engine/stream_format_key.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

class KeyWriter {
  public:
    // Emits the low `bytes` bytes of `v`, lowest first: 0x0102 in two bytes becomes 02 01. Higher
    // bits are dropped, so the width must cover the field.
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
    // Moves the buffer out, so this is the last call on a writer.
    std::vector<std::uint8_t> Take() { return std::move(out_); }

  private:
    std::vector<std::uint8_t> out_;
};

// Copies the first `size` bytes of the format block, which may be fewer than T has; the rest of
// `*out` keeps the caller's zeros. A longer block passes, and its surplus is ignored here.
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
        // Loading only up to the sequence header accepts a block that ends right there. Load has
        // to succeed first: it guarantees cbFormat >= kSequenceAt, without which the unsigned
        // subtraction would wrap.
        if (!Load(type, kSequenceAt, &m) || type.cbFormat - kSequenceAt < m.cbSequenceHeader) return {};
        PutPicture(key, m.hdr.rcSource, m.hdr.AvgTimePerFrame, m.hdr.bmiHeader);
        key.Put(m.dwProfile, 4);
        key.Put(m.dwLevel, 4);
        key.Put(m.dwFlags, 4);
        key.Bytes(type.pbFormat + kSequenceAt, m.cbSequenceHeader, 4);
    } else if (IsEqualGUID(type.formattype, FORMAT_WaveFormatEx)) {
        WAVEFORMATEX w{};
        // With the 18-byte WAVEFORMATEX, a 20-byte block may announce cbSize 2 (20 - 18 = 2),
        // while a 19-byte one announcing 2 is rejected.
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

namespace {

// Cursor over a borrowed buffer, which must outlive it. `at_` moves only after a bounds check, so
// it stays within `n_`.
class KeyReader {
  public:
    KeyReader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool Get(int bytes, std::uint64_t* v) {
        if (n_ - at_ < static_cast<std::size_t>(bytes) || n_ < at_) return false;
        *v = 0;
        for (int i = 0; i < bytes; ++i) *v |= std::uint64_t{p_[at_ + i]} << (8 * i);
        at_ += static_cast<std::size_t>(bytes);
        return true;
    }
    // Narrowing restores signed fields: FF FF FF FF read as four bytes gives 0xFFFFFFFF, which
    // becomes -1 in a LONG. On failure `*out` is left unchanged.
    template <typename T>
    bool Field(int bytes, T* out) {
        std::uint64_t v = 0;
        if (!Get(bytes, &v)) return false;
        *out = static_cast<T>(v);
        return true;
    }
    bool Guid(GUID* g) {
        if (!Field(4, &g->Data1) || !Field(2, &g->Data2) || !Field(2, &g->Data3) || n_ - at_ < 8)
            return false;
        std::memcpy(g->Data4, p_ + at_, 8);
        at_ += 8;
        return true;
    }
    // A length of `lengthBytes`, then that many bytes appended to `out`.
    bool Bytes(int lengthBytes, std::vector<std::uint8_t>* out, std::uint64_t* length) {
        // The length is compared with what remains rather than added to `at_`, so a huge stored
        // value cannot overflow the check.
        if (!Get(lengthBytes, length) || *length > n_ - at_) return false;
        out->insert(out->end(), p_ + at_, p_ + at_ + *length);
        at_ += static_cast<std::size_t>(*length);
        return true;
    }
    bool AtEnd() const { return at_ == n_; }

  private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t at_ = 0;
};

// Mirrors PutPicture; the && chain reads left to right, so its order is the key's byte order.
// biSize and biPlanes are not in the key and get fixed values.
bool GetPicture(KeyReader& key, RECT* source, REFERENCE_TIME* frame, BITMAPINFOHEADER* bitmap) {
    bitmap->biSize = sizeof(BITMAPINFOHEADER);
    bitmap->biPlanes = 1;
    return key.Field(4, &source->left) && key.Field(4, &source->top) && key.Field(4, &source->right) &&
           key.Field(4, &source->bottom) && key.Field(8, frame) && key.Field(4, &bitmap->biWidth) &&
           key.Field(4, &bitmap->biHeight) && key.Field(4, &bitmap->biCompression);
}

template <typename T>
void Store(const T& value, std::vector<std::uint8_t>* out) {
    out->resize(sizeof value);
    std::memcpy(out->data(), &value, sizeof value);
}

}  // namespace

// The result borrows `format`, so whoever receives it must not free pbFormat.
AM_MEDIA_TYPE KeyedMediaType::View() {
    AM_MEDIA_TYPE t{};
    t.majortype = majortype;
    t.subtype = subtype;
    t.formattype = formattype;
    t.cbFormat = static_cast<ULONG>(format.size());
    t.pbFormat = format.empty() ? nullptr : format.data();
    return t;
}

bool MediaTypeFromFormatKey(const std::uint8_t* key, std::size_t length, KeyedMediaType* out) {
    if (key == nullptr || out == nullptr) return false;
    KeyReader r(key, length);
    // Built in a local, so `*out` changes only when the whole key has been accepted.
    KeyedMediaType t;
    if (!r.Guid(&t.majortype) || !r.Guid(&t.subtype) || !r.Guid(&t.formattype)) return false;
    std::uint64_t n = 0;
    if (IsEqualGUID(t.formattype, FORMAT_VideoInfo)) {
        VIDEOINFOHEADER v{};
        if (!GetPicture(r, &v.rcSource, &v.AvgTimePerFrame, &v.bmiHeader)) return false;
        Store(v, &t.format);
    } else if (IsEqualGUID(t.formattype, FORMAT_VideoInfo2)) {
        VIDEOINFOHEADER2 v{};
        if (!GetPicture(r, &v.rcSource, &v.AvgTimePerFrame, &v.bmiHeader)) return false;
        Store(v, &t.format);
    } else if (IsEqualGUID(t.formattype, FORMAT_MPEG2Video)) {
        MPEG2VIDEOINFO m{};
        if (!GetPicture(r, &m.hdr.rcSource, &m.hdr.AvgTimePerFrame, &m.hdr.bmiHeader) ||
            !r.Field(4, &m.dwProfile) || !r.Field(4, &m.dwLevel) || !r.Field(4, &m.dwFlags))
            return false;
        std::vector<std::uint8_t> sequence;
        if (!r.Bytes(4, &sequence, &n)) return false;
        m.cbSequenceHeader = static_cast<DWORD>(n);
        constexpr std::size_t kSequenceAt = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        Store(m, &t.format);
        // Never shorter than the struct, even when the sequence header is empty or smaller than
        // the struct's own array. cbSequenceHeader holds the true length, so any padding stays out
        // of a key made from this block.
        t.format.resize(std::max(sizeof m, kSequenceAt + sequence.size()));
        if (!sequence.empty()) std::memcpy(t.format.data() + kSequenceAt, sequence.data(), sequence.size());
    } else if (IsEqualGUID(t.formattype, FORMAT_WaveFormatEx)) {
        WAVEFORMATEX w{};
        std::vector<std::uint8_t> extra;
        if (!r.Field(2, &w.wFormatTag) || !r.Field(2, &w.nChannels) || !r.Field(4, &w.nSamplesPerSec) ||
            !r.Field(2, &w.nBlockAlign) || !r.Field(2, &w.wBitsPerSample) || !r.Bytes(2, &extra, &n))
            return false;
        // The length was read from two bytes, so it fits a WORD.
        w.cbSize = static_cast<WORD>(n);
        Store(w, &t.format);
        t.format.insert(t.format.end(), extra.begin(), extra.end());
    }
    // For a format type without a branch above, this accepts exactly the three GUIDs, 48 bytes,
    // and leaves the format block empty.
    if (!r.AtEnd()) return false;
    *out = std::move(t);
    return true;
}
