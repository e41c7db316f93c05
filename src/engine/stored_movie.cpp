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

}  // namespace

std::vector<std::uint8_t> StoredUserData(const StoredMovie& movie) {
    std::vector<std::uint8_t> out;
    const std::uint8_t* bytes = movie.bytes.get();
    if (bytes == nullptr || movie.size < 8) return out;
    for (std::uint32_t at = 8; movie.size - at >= 8;) {
        const std::uint32_t size = LoadBE32(bytes + at);
        if (size < 8 || size > movie.size - at) break;
        if (LoadBE32(bytes + at + 4) == FourCC("udta")) out.insert(out.end(), bytes + at, bytes + at + size);
        at += size;
    }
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
