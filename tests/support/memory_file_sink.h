// A downstream file writer for whole-filter tests: an input pin that takes MEDIATYPE_Stream samples
// stamped with byte offsets and offers IStream over the same file. The file lives in memory and is sparse,
// so a test can place writes past 4 GiB without holding 4 GiB. Switches make the stream's writes fail.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/streams.h"

// A sparse byte file: unwritten bytes read as 0.
class MemoryFile {
  public:
    void Write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < n;) {
            const std::uint64_t at = offset + i;
            std::vector<std::uint8_t>& chunk = chunks_[at / kChunk];
            if (chunk.empty()) chunk.resize(kChunk);
            const std::size_t within = static_cast<std::size_t>(at % kChunk);
            const std::size_t take = std::min<std::size_t>(n - i, kChunk - within);
            std::copy(bytes + i, bytes + i + take, chunk.begin() + static_cast<std::ptrdiff_t>(within));
            i += take;
        }
        size_ = std::max<std::uint64_t>(size_, offset + n);
    }
    std::vector<std::uint8_t> Read(std::uint64_t offset, std::size_t n) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::uint8_t> out(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t at = offset + i;
            const auto it = chunks_.find(at / kChunk);
            if (it != chunks_.end()) out[i] = it->second[static_cast<std::size_t>(at % kChunk)];
        }
        return out;
    }
    void SetSize(std::uint64_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_ = size;
    }
    std::uint64_t Size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_;
    }
    // The whole file; for files of test size.
    std::vector<std::uint8_t> Bytes() const { return Read(0, static_cast<std::size_t>(Size())); }

  private:
    static constexpr std::uint64_t kChunk = 65536;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> chunks_;
    std::uint64_t size_ = 0;
};

class FileSinkPin;

// The pin's IStream; its identity is the pin's.
class FileSinkStream final : public IStream {
  public:
    FileSinkStream(IUnknown* owner, MemoryFile* file) : owner_(owner), file_(file) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return owner_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        const std::vector<std::uint8_t> bytes = file_->Read(position_, cb);
        std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(pv));
        position_ += cb;
        if (pcbRead != nullptr) *pcbRead = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (failWrites) return STG_E_MEDIUMFULL;
        file_->Write(position_, static_cast<const std::uint8_t*>(pv), cb);
        position_ += cb;
        ++writes;
        if (pcbWritten != nullptr) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
        if (origin == STREAM_SEEK_SET) position_ = static_cast<std::uint64_t>(move.QuadPart);
        if (origin == STREAM_SEEK_CUR) position_ += static_cast<std::uint64_t>(move.QuadPart);
        if (origin == STREAM_SEEK_END) position_ = file_->Size() + static_cast<std::uint64_t>(move.QuadPart);
        if (pos != nullptr) pos->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        if (failWrites) return STG_E_MEDIUMFULL;
        file_->SetSize(size.QuadPart);
        ++setSizes;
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
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    bool failWrites = false;  // every Write and SetSize fails with STG_E_MEDIUMFULL
    int writes = 0;
    int setSizes = 0;

  private:
    IUnknown* owner_;
    MemoryFile* file_;
    std::uint64_t position_ = 0;
};

class FileSinkPin : public CBaseInputPin {
  public:
    FileSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin("file sink pin", filter, lock, phr, OLESTR("In")),
          stream(static_cast<IPin*>(this), &file) {}
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IStream)) return GetInterface(static_cast<IStream*>(&stream), ppv);
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        BYTE* data = nullptr;
        if (sample->GetTime(&start, &stop) != S_OK || FAILED(sample->GetPointer(&data))) return E_FAIL;
        const LONG n = sample->GetActualDataLength();
        if (stop - start != n) return E_FAIL;  // byte positions, stop exclusive
        file.Write(static_cast<std::uint64_t>(start), data, static_cast<std::size_t>(n));
        ++samples;
        return S_OK;
    }
    // A file writer is a sink: the end of its stream completes the graph.
    HRESULT STDMETHODCALLTYPE EndOfStream() override {
        ++endOfStreams;
        m_pFilter->NotifyEvent(EC_COMPLETE, S_OK,
                               reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
        return S_OK;
    }

    MemoryFile file;
    FileSinkStream stream;
    std::atomic<int> samples{0};
    std::atomic<int> endOfStreams{0};
};

class FileSink : public CBaseFilter {
  public:
    FileSink() : CBaseFilter("file sink", nullptr, &lock, CLSID_NULL), pin(this, &lock, &hr) {
        NonDelegatingAddRef();
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    CCritSec lock;
    HRESULT hr = S_OK;
    FileSinkPin pin;
};
