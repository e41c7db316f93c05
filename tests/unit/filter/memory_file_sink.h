// A downstream file writer for the continuation tests: its input pin takes MEDIATYPE_Stream and offers an
// IStream over a file held in memory (Seek, Read, Write, SetSize and Stat work; the rest is not needed).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/base/streams.h"

// Both pointers are borrowed: the stream owns neither the file nor its owner, and only the read
// and write position is its own. It keeps no reference count, since COM identity and lifetime are
// delegated to the owner, so a client holding the stream keeps the owner referenced.
class MemoryFileStream final : public IStream {
  public:
    MemoryFileStream(IUnknown* owner, std::vector<std::uint8_t>* file) : owner_(owner), file_(file) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return owner_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        // Cuts the request to what is left: with 10 bytes in the file, position 8 and cb 4, two
        // bytes are read and S_FALSE is returned. At or past the end it is 0, which also stops the
        // subtraction from wrapping.
        const std::uint64_t n =
            position_ < file_->size() ? std::min<std::uint64_t>(cb, file_->size() - position_) : 0;
        if (n != 0) std::memcpy(pv, file_->data() + position_, n);
        position_ += n;
        if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(n);
        return n == cb ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        // Grows the file only if the write passes its end, and bytes behind a shorter write stay.
        // A gap is filled with zeros: size 4, position 6 and cb 2 give size 8 with bytes 4 and 5
        // zero.
        if (file_->size() < position_ + cb) file_->resize(position_ + cb);
        std::memcpy(file_->data() + position_, pv, cb);
        position_ += cb;
        if (pcbWritten != nullptr) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        // An origin other than SET or CUR counts from the end of the file.
        const std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                                  : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(position_)
                                                              : static_cast<std::int64_t>(file_->size());
        // Refuses a target before the start and leaves the position alone. A target past the end
        // is allowed, since Read and Write both cope with it.
        if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::uint64_t>(base + move.QuadPart);
        if (newPosition != nullptr) newPosition->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        // Does not move the position, so after shrinking it may lie past the end.
        file_->resize(size.QuadPart);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        // Zeroing also leaves the name pointer null, so the caller gets no string to free.
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = file_->size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  private:
    IUnknown* owner_;
    std::vector<std::uint8_t>* file_;
    std::uint64_t position_ = 0;
};

class MemoryFilePin : public CBaseInputPin {
  public:
    // The cast to IPin picks one of the pin's several IUnknown bases, because a direct conversion
    // would be ambiguous. References taken on the stream are thereby counted on the pin.
    MemoryFilePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, std::vector<std::uint8_t>* file)
        : CBaseInputPin("memory file pin", filter, lock, phr, OLESTR("In")),
          stream_(static_cast<IPin*>(this), file) {}
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // GetInterface adds the reference through the stream, which passes it on to its owner,
        // this pin.
        if (IsEqualGUID(riid, IID_IStream)) return GetInterface(&stream_, ppv);
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        // Only the major type counts; the subtype is not examined.
        return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
    }

  private:
    MemoryFileStream stream_;
};

class MemoryFileSink : public CBaseFilter {
  public:
    explicit MemoryFileSink(std::vector<std::uint8_t> contents)
        : CBaseFilter("memory file sink", nullptr, &lock, CLSID_NULL),
          file(std::move(contents)),
          pin(this, &lock, &hr, &file) {
        // The count starts at 0, so this reference keeps a peer's balanced AddRef and Release from
        // deleting the object.
        NonDelegatingAddRef();
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    // Members are built in the order of declaration. The pin comes last because its constructor
    // takes the addresses of the lock, the result and the file.
    CCritSec lock;
    HRESULT hr = S_OK;
    std::vector<std::uint8_t> file;
    MemoryFilePin pin;
};
