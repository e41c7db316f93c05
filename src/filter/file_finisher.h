// FileFinisher: the writes of finalisation and of the header kept current, at absolute positions of the
// output through the downstream pin's IStream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "iso/file_head.h"
#include "platform/com.h"

// Writes at absolute positions of the output file, keeping the first failure and going on, so that a
// damaged file still gets every write that works.
class FileFinisher {
  public:
    explicit FileFinisher(IStream* stream) : stream_(stream) {}

    void Write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
        while (length > 0) {
            LARGE_INTEGER to;
            to.QuadPart = static_cast<LONGLONG>(offset);
            HRESULT hr = stream_->Seek(to, STREAM_SEEK_SET, nullptr);
            ULONG written = 0;
            if (SUCCEEDED(hr)) {
                const auto n = static_cast<ULONG>(std::min<std::size_t>(length, 0x40000000));
                hr = stream_->Write(bytes, n, &written);
                // A stream that takes nothing would never finish.
                if (SUCCEEDED(hr) && written == 0) hr = STG_E_MEDIUMFULL;
            }
            if (FAILED(hr)) {
                Keep(hr);
                return;
            }
            offset += written;
            bytes += written;
            length -= written;
        }
    }
    void Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
        Write(offset, bytes.data(), bytes.size());
    }
    void SetSize(std::uint64_t size) {
        ULARGE_INTEGER n;
        n.QuadPart = size;
        Keep(stream_->SetSize(n));
    }
    void Write(const FilePatch& patch) { Write(patch.offset, patch.bytes); }
    // What was written reaches the disk (the writer's flush) before anything written after it.
    // A writer whose Commit fails or does nothing (not every file writer implements it) still takes the
    // writes in the order given, which a crash of this process respects; only a power cut needs the flush.
    void Flush() { stream_->Commit(STGC_DEFAULT); }
    // The same, where the order on disk decides what survives (an append frees the old header only after
    // the new one is there): a failed commit counts, a stream that keeps nothing back has nothing to do.
    void Commit() {
        const HRESULT hr = stream_->Commit(STGC_DEFAULT);
        if (hr != E_NOTIMPL) Keep(hr);
    }
    HRESULT Result() const { return result_; }

  private:
    void Keep(HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result_)) result_ = hr;
    }

    IStream* stream_;
    HRESULT result_ = S_OK;
};
