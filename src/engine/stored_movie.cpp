#include "engine/stored_movie.h"

#include <new>

#include "iso/byte_reader.h"

namespace {

// One top-level box header: its type and its whole size (the 64-bit size when the 32-bit field is 1).
struct TopBox {
    std::uint32_t type = 0;
    std::uint32_t size32 = 0;
    std::uint64_t size = 0;
};

HRESULT ReadHeader(StoredFileReader& file, std::uint64_t at, std::uint64_t fileLength, TopBox* box) {
    std::uint8_t head[16];
    // The position never exceeds fileLength, so the subtraction cannot wrap. At the exact end it
    // gives 0, and a walk that met no moov box stops here with E_FAIL.
    if (fileLength - at < 8 || !file.ReadAt(at, head, 8)) return E_FAIL;
    box->size32 = LoadBE32(head);
    box->type = LoadBE32(head + 4);
    box->size = box->size32;
    if (box->size32 == 0) return E_UNEXPECTED;
    if (box->size32 == 1) {
        if (fileLength - at < 16 || !file.ReadAt(at + 8, head + 8, 8)) return E_FAIL;
        box->size = LoadBE64(head + 8);
        if (box->size < 16) return E_FAIL;
    } else if (box->size32 < 8) {
        return E_FAIL;
    }
    return box->size <= fileLength - at ? S_OK : E_FAIL;
}

// A whole box inside the movie header's bytes.
struct InnerBox {
    const std::uint8_t* at = nullptr;
    std::uint32_t size = 0;
};

// Calls `f(type, box)` for each whole child of `box` behind its first `skip` bytes (header and fields),
// in order, until a child is impossibly small or runs past its parent.
template <typename F>
void ForEachChild(InnerBox box, std::uint32_t skip, F f) {
    if (box.at == nullptr || box.size < skip) return;
    for (std::uint32_t at = skip; box.size - at >= 8;) {
        const std::uint32_t size = LoadBE32(box.at + at);
        if (size < 8 || size > box.size - at) return;
        f(LoadBE32(box.at + at + 4), InnerBox{box.at + at, size});
        at += size;
    }
}

// The first child of `box` of the given type behind `skip` bytes; empty without one.
InnerBox FirstChild(InnerBox box, std::uint32_t skip, std::uint32_t type) {
    InnerBox found;
    ForEachChild(box, skip, [&](std::uint32_t t, InnerBox child) {
        if (found.at == nullptr && t == type) found = child;
    });
    return found;
}

void Append(std::vector<std::uint8_t>* out, InnerBox box) {
    out->insert(out->end(), box.at, box.at + box.size);
}

// Bytes in front of the child boxes of a sample entry: its header and fixed fields.
constexpr std::uint32_t kVisualEntryFields = 86;
constexpr std::uint32_t kAudioEntryFields = 36;

// The first sample entry of a track, with the handler type of its media.
InnerBox FirstSampleEntry(InnerBox trak, std::uint32_t* handler) {
    const InnerBox mdia = FirstChild(trak, 8, FourCC("mdia"));
    const InnerBox hdlr = FirstChild(mdia, 8, FourCC("hdlr"));
    *handler = hdlr.size >= 20 ? LoadBE32(hdlr.at + 16) : 0;
    const InnerBox stbl = FirstChild(FirstChild(mdia, 8, FourCC("minf")), 8, FourCC("stbl"));
    const InnerBox stsd = FirstChild(stbl, 8, FourCC("stsd"));
    // The entries follow the version, the flags and the entry count.
    InnerBox entry;
    ForEachChild(stsd, 16, [&](std::uint32_t, InnerBox child) {
        if (entry.at == nullptr) entry = child;
    });
    return entry;
}

}  // namespace

std::vector<std::uint8_t> StoredUserData(const StoredMovie& movie) {
    std::vector<std::uint8_t> out;
    ForEachChild(InnerBox{movie.bytes.get(), movie.size}, 8, [&](std::uint32_t type, InnerBox box) {
        if (type == FourCC("udta")) Append(&out, box);
    });
    return out;
}

StoredTrackBoxes StoredTrackBoxesOf(const StoredMovie& movie) {
    StoredTrackBoxes out;
    bool video = false, audio = false;
    ForEachChild(InnerBox{movie.bytes.get(), movie.size}, 8, [&](std::uint32_t type, InnerBox trak) {
        if (type != FourCC("trak")) return;
        std::uint32_t handler = 0;
        const InnerBox entry = FirstSampleEntry(trak, &handler);
        if (handler == FourCC("vide") && !video) {
            video = true;
            ForEachChild(entry, kVisualEntryFields, [&](std::uint32_t t, InnerBox box) {
                if (t == FourCC("st3d") || t == FourCC("sv3d")) Append(&out.spherical, box);
            });
            if (const InnerBox uuid = FirstChild(trak, 8, FourCC("uuid")); uuid.at != nullptr)
                Append(&out.videoTrackUuid, uuid);
        } else if (handler == FourCC("soun") && !audio) {
            audio = true;
            if (const InnerBox sa3d = FirstChild(entry, kAudioEntryFields, FourCC("SA3D")); sa3d.at != nullptr)
                Append(&out.spatialAudio, sa3d);
        }
    });
    return out;
}

HRESULT ReadStoredMovie(StoredFileReader& file, std::uint64_t fileLength, StoredMovie* out) {
    if (out == nullptr) return E_POINTER;
    TopBox box;
    HRESULT hr = ReadHeader(file, 0, fileLength, &box);
    if (FAILED(hr)) return hr;
    if (box.type != FourCC("ftyp")) return E_FAIL;
    std::uint64_t at = box.size;
    for (;;) {
        hr = ReadHeader(file, at, fileLength, &box);
        if (FAILED(hr)) return hr;
        if (box.type == FourCC("moov")) break;
        at += box.size;
    }
    // The box reader takes 32-bit sizes only.
    if (box.size32 == 1) return E_FAIL;
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[box.size32]);
    if (!bytes) return E_OUTOFMEMORY;
    if (!file.ReadAt(at, bytes.get(), box.size32)) return E_FAIL;
    out->bytes = std::move(bytes);
    out->size = box.size32;
    out->offset = at;
    for (at += box.size; at < fileLength && SUCCEEDED(ReadHeader(file, at, fileLength, &box));) at += box.size;
    out->boxesEnd = at;
    return S_OK;
}
