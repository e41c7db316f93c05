// CFileWriter: the host's file-writing filter. Its one input pin takes MEDIATYPE_Stream samples whose start
// time is the byte offset at which the sample's bytes belong, and offers IStream (Seek, Read, Write,
// SetSize, Stat) over the same file to the upstream pin. It renders the stream: end of stream becomes
// EC_COMPLETE, and the first failed write EC_ERRORABORT.
//
// The file stays open until Close (or the filter's destruction): an upstream filter may still finish the
// file through IStream after the graph has stopped this filter.
//
// Contiguous writes gather in a buffer that goes to the file in one write when it is full or when the
// next operation is not a continuation of it, so a stream of samples costs a few large writes and no seek
// each. A full buffer of a run of contiguous writes goes out on a thread of its own (WriteBehind) while the
// next fills; every other operation first waits for it. A failure met when a buffer goes out is reported
// like that of the write itself, and returned by the operation that follows. A recording
// writes through instead (BufferWrites(false)): what its side file describes must reach the system at once,
// so that a crash of this process loses none of it. Natively, buffered writes go into disk space claimed
// ahead of them (OutputReserve).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "host/output_reserve.h"
#include "host/write_behind.h"
#include "host/wide_text.h"
#include "platform/base/streams.h"

enum class FileWriterMode {
    Create,    // a new file; an existing one is replaced
    CreateNew, // a new file; an existing one is left alone and the open fails
    Continue,  // an existing file, opened without truncation, for continuing it
};

// The first failure of a file operation: what was done and the system's error code.
struct FileWriterFault {
    std::string operation;  // empty: none
    DWORD error = 0;
};

class CFileWriter;

class CFileWriterPin : public CBaseInputPin, public IStream {
  public:
    CFileWriterPin(CFileWriter* filter, CCritSec* lock, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;

    // IStream over the output file, with its own seek pointer.
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                   ULARGE_INTEGER* plibNewPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                         DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                           DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override;

  private:
    CFileWriter* writer_;
    std::uint64_t seekPointer_ = 0;  // under the writer's file lock
};

class CFileWriter : public CBaseFilter, public IAMFilterMiscFlags {
  public:
    // Returns the filter with one reference held by the caller, or null when it cannot be made.
    static CFileWriter* Create();

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

    // Opens the output; HRESULT_FROM_WIN32 of the system's error when it cannot.
    HRESULT Open(const WideString& path, FileWriterMode mode);
    // Writes what is buffered, syncs the file to disk when asked (SyncOnClose), and closes; S_OK when every
    // operation on the file succeeded.
    HRESULT Close();
    // Syncing at close protects a recording against a power cut; a plain conversion does without.
    void SyncOnClose(bool sync) { syncOnClose_ = sync; }
    void BufferWrites(bool buffer) { bufferWrites_ = buffer; }

    // Bytes that arrived in samples, and the end of the furthest byte written by any path.
    std::uint64_t SampleBytes() const { return sampleBytes_.load(); }
    std::uint64_t FurthestByte() const { return furthest_.load(); }
    FileWriterFault Fault() const;

    // File operations of the pin, each under the file lock. The counts are what was transferred.
    HRESULT WriteAt(std::uint64_t offset, const BYTE* data, ULONG length, ULONG* written);
    HRESULT ReadAt(std::uint64_t offset, BYTE* data, ULONG length, ULONG* read);
    HRESULT Resize(std::uint64_t size);
    HRESULT Size(std::uint64_t* size);
    // What is buffered goes to the file and the file to the disk: the muxer's durable point, before it
    // writes a header that describes what came before.
    HRESULT Commit();
    const WideString& Path() const { return path_; }
    std::mutex& FileLock() { return fileMutex_; }
    void CountSampleBytes(std::uint64_t n) { sampleBytes_ += n; }
    // The first failure stops the graph with EC_ERRORABORT; later ones are only counted in the fault.
    void ReportFailure(const char* operation, DWORD error);

  private:
    CFileWriter(HRESULT* phr);
    ~CFileWriter() override;
    HRESULT MoveTo(std::uint64_t offset);
    HRESULT WriteThrough(std::uint64_t offset, const BYTE* data, ULONG length, ULONG* written);
    // Waits for the buffer going out behind, and returns how its write went.
    HRESULT Settle();
    HRESULT Flush();
    // Hands the full buffer to the thread behind and takes the spare one.
    HRESULT FlushBehind();

    static constexpr ULONG kBufferSize = 1u << 20;

    CCritSec lock_;
    CFileWriterPin pin_;
    std::mutex fileMutex_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::unique_ptr<BYTE[]> buffer_;  // allocated at the first buffered write
    std::unique_ptr<BYTE[]> spare_;   // the buffer going out behind, or the next to fill
    WriteBehind behind_;
    HRESULT behindResult_ = S_OK;     // of the last write behind; read once it has settled
    std::uint64_t bufferOffset_ = 0;  // file offset of buffer_[0]
    ULONG buffered_ = 0;
    std::uint64_t position_ = 0;  // the file pointer, when positionKnown_
    bool positionKnown_ = false;
    bool syncOnClose_ = false;
    bool bufferWrites_ = true;
    WideString path_;
#ifndef _WIN32
    OutputReserve reserve_;
#endif
    std::atomic<std::uint64_t> sampleBytes_{0};
    std::atomic<std::uint64_t> furthest_{0};
    mutable std::mutex faultMutex_;
    FileWriterFault fault_;
};
