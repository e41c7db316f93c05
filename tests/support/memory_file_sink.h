// A downstream file writer for whole-filter tests: an input pin that takes MEDIATYPE_Stream samples
// stamped with byte offsets and offers IStream over the same file. The file lives in memory and is sparse,
// so a test can place writes past 4 GiB without holding 4 GiB. Switches make the stream's writes fail or
// hide the IStream (a renderer rather than a file writer).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/streams.h"

// One operation on a MemoryFile that keeps a journal: a write (its offset and bytes), a flush (the
// writer's Commit: what came before is on disk) or a change of size.
struct FileOp {
    enum Kind { kWrite, kFlush, kSetSize } kind = kWrite;
    std::uint64_t offset = 0;  // of a write; the new size of kSetSize
    std::vector<std::uint8_t> bytes;
};

// A sparse byte file: unwritten bytes read as 0.
class MemoryFile {
  public:
    MemoryFile() = default;
    explicit MemoryFile(const std::vector<std::uint8_t>& contents) {
        Write(0, contents.data(), contents.size());
    }

    void Write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keepJournal_) journal_.push_back({FileOp::kWrite, offset, std::vector<std::uint8_t>(bytes, bytes + n)});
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
    // As a file's: what is cut off is gone, and growing again brings back zeros.
    void SetSize(std::uint64_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keepJournal_) journal_.push_back({FileOp::kSetSize, size, {}});
        if (size < size_) {
            for (auto it = chunks_.lower_bound((size + kChunk - 1) / kChunk); it != chunks_.end();)
                it = chunks_.erase(it);
            const auto partial = chunks_.find(size / kChunk);
            if (partial != chunks_.end())
                std::fill(partial->second.begin() + static_cast<std::ptrdiff_t>(size % kChunk),
                          partial->second.end(), 0);
        }
        size_ = size;
    }
    std::uint64_t Size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_;
    }
    // The whole file; for files of test size.
    std::vector<std::uint8_t> Bytes() const { return Read(0, static_cast<std::size_t>(Size())); }

    // From now on every write, flush and change of size is kept, in order.
    void KeepJournal() {
        std::lock_guard<std::mutex> lock(mutex_);
        keepJournal_ = true;
    }
    void Flush() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keepJournal_) journal_.push_back({FileOp::kFlush, 0, {}});
    }
    std::vector<FileOp> Journal() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return journal_;
    }

  private:
    bool keepJournal_ = false;
    std::vector<FileOp> journal_;
    static constexpr std::uint64_t kChunk = 65536;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> chunks_;
    std::uint64_t size_ = 0;
};

// IStream over a MemoryFile, its identity its owner's. Reads stop at the end of the file as a file's do;
// Seek, Read, Write, SetSize and Stat work, the rest is not needed.
class MemoryFileStream final : public IStream {
  public:
    MemoryFileStream(IUnknown* owner, MemoryFile* file) : owner_(owner), file_(file) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return owner_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        const std::uint64_t size = file_->Size();
        const auto n =
            static_cast<ULONG>(position_ < size ? std::min<std::uint64_t>(cb, size - position_) : 0);
        const std::vector<std::uint8_t> bytes = file_->Read(position_, n);
        if (n != 0) std::memcpy(pv, bytes.data(), n);
        position_ += n;
        if (pcbRead != nullptr) *pcbRead = n;
        return n == cb ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (failWrites) return STG_E_MEDIUMFULL;
        file_->Write(position_, static_cast<const std::uint8_t*>(pv), cb);
        position_ += cb;
        ++writes;
        if (pcbWritten != nullptr) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        const std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                                  : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(position_)
                                                              : static_cast<std::int64_t>(file_->Size());
        if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::uint64_t>(base + move.QuadPart);
        if (newPosition != nullptr) newPosition->QuadPart = position_;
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
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
        file_->Flush();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = file_->Size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    bool failWrites = false;  // every Write and SetSize fails with STG_E_MEDIUMFULL
    int writes = 0;
    int setSizes = 0;

  private:
    IUnknown* owner_;
    MemoryFile* file_;
    std::uint64_t position_ = 0;
};

class MemoryFilePin : public CBaseInputPin {
  public:
    MemoryFilePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                  const std::vector<std::uint8_t>& contents)
        : CBaseInputPin("memory file pin", filter, lock, phr, OLESTR("In")),
          file(contents),
          stream(static_cast<IPin*>(this), &file) {}
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (offerStream && IsEqualGUID(riid, IID_IStream))
            return GetInterface(static_cast<IStream*>(&stream), ppv);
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
        {
            std::lock_guard<std::mutex> lock(receivedMutex_);
            received_.emplace_back(start, stop);
        }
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
    // The time stamps of every sample delivered, in order.
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> Received() {
        std::lock_guard<std::mutex> lock(receivedMutex_);
        return received_;
    }

    bool offerStream = true;
    MemoryFile file;
    MemoryFileStream stream;
    std::atomic<int> samples{0};
    std::atomic<int> endOfStreams{0};

  private:
    std::mutex receivedMutex_;
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> received_;
};

class MemoryFileSink : public CBaseFilter {
  public:
    // The file starts with `contents`, as an existing file opened for writing does.
    explicit MemoryFileSink(const std::vector<std::uint8_t>& contents = {})
        : CBaseFilter("memory file sink", nullptr, &lock, CLSID_NULL), pin(this, &lock, &hr, contents) {
        NonDelegatingAddRef();
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    CCritSec lock;
    HRESULT hr = S_OK;
    MemoryFilePin pin;
};
