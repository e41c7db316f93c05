/*
 * Turns positioned writes from two routes, incoming media samples and the pin's IStream calls,
 * into work on a single file handle. The pin takes the file lock and then calls the filter's file
 * operations, which do not lock for themselves. Written bytes pass from WriteAt into buffer_, then
 * through Flush or FlushBehind to WriteThrough, which moves the file pointer and writes. The
 * thread behind shares that pointer and the handle, so an operation must settle it before touching
 * either. The first failure stays in fault_ and decides what Close returns.
 */
#include "host/file_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// {A0C2E7D4-3B19-4F56-8E0A-6D4B2C9F1E75}: the host's file writer class (never registered).
constexpr GUID kClsidFileWriter = {
    0xa0c2e7d4, 0x3b19, 0x4f56, {0x8e, 0x0a, 0x6d, 0x4b, 0x2c, 0x9f, 0x1e, 0x75}};

// A zero error code has to become E_FAIL, because HRESULT_FROM_WIN32(0) is S_OK and the failure
// would pass for success. This can happen when WriteFile succeeds but reports no bytes written.
HRESULT LastError() {
    const DWORD e = GetLastError();
    return e == 0 ? E_FAIL : HRESULT_FROM_WIN32(e);
}

}  // namespace

// ---- Pin -----------------------------------------------------------------------------------------------

CFileWriterPin::CFileWriterPin(CFileWriter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("qvm4mux file writer pin", filter, lock, phr, OLESTR("Input")), writer_(filter) {}

HRESULT STDMETHODCALLTYPE CFileWriterPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IStream) return GetInterface(static_cast<IStream*>(this), ppv);
    if (riid == IID_ISequentialStream) return GetInterface(static_cast<ISequentialStream*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Only the major type counts, so a stream of whatever subtype connects. S_FALSE is a refusal here,
// not a success.
HRESULT CFileWriterPin::CheckMediaType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    return *pmt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CFileWriterPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // The base class answers S_FALSE while the pin is flushing. That goes back upstream unchanged,
    // and the sample is not written.
    if (hr != S_OK) return hr;
    REFERENCE_TIME start = 0, stop = 0;
    BYTE* data = nullptr;
    // Only the start time matters, as a byte offset; the length comes from the sample's data
    // length, not from the stop time. A negative start would turn into a huge offset in the
    // unsigned cast below.
    if (FAILED(pSample->GetTime(&start, &stop)) || start < 0 || FAILED(pSample->GetPointer(&data))) {
        writer_->ReportFailure("take a sample without a byte offset", ERROR_INVALID_PARAMETER);
        return E_INVALIDARG;
    }
    const LONG length = pSample->GetActualDataLength();
    if (length <= 0) return S_OK;
    std::lock_guard<std::mutex> hold(writer_->FileLock());
    ULONG written = 0;
    hr = writer_->WriteAt(static_cast<std::uint64_t>(start), data, static_cast<ULONG>(length), &written);
    // Counts what WriteAt accepted, which may still sit in the buffer, and after a failure only
    // the part that was transferred.
    writer_->CountSampleBytes(written);
    return hr;
}

// Nothing is flushed here: the upstream filter may still go back and finish the file through
// IStream, and Close writes out what remains.
HRESULT STDMETHODCALLTYPE CFileWriterPin::EndOfStream() {
    writer_->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(writer_)));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFileWriterPin::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(writer_->FileLock());
    ULONG read = 0;
    const HRESULT hr = writer_->ReadAt(seekPointer_, static_cast<BYTE*>(pv), cb, &read);
    // The pointer moves by what was really transferred, even when the read failed part of the way.
    seekPointer_ += read;
    if (pcbRead != nullptr) *pcbRead = read;
    if (FAILED(hr)) return hr;
    // ReadAt reports the end of the file as success with a short count; IStream callers are told
    // of it by S_FALSE.
    return read < cb ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE CFileWriterPin::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(writer_->FileLock());
    ULONG written = 0;
    const HRESULT hr = writer_->WriteAt(seekPointer_, static_cast<const BYTE*>(pv), cb, &written);
    seekPointer_ += written;
    if (pcbWritten != nullptr) *pcbWritten = written;
    return FAILED(hr) ? STG_E_WRITEFAULT : S_OK;
}

HRESULT STDMETHODCALLTYPE CFileWriterPin::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                               ULARGE_INTEGER* plibNewPosition) {
    std::lock_guard<std::mutex> hold(writer_->FileLock());
    // A base of zero serves STREAM_SEEK_SET, where the move itself is the new position.
    std::int64_t base = 0;
    if (dwOrigin == STREAM_SEEK_CUR) {
        base = static_cast<std::int64_t>(seekPointer_);
    } else if (dwOrigin == STREAM_SEEK_END) {
        std::uint64_t size = 0;
        // Size flushes first, so the end includes bytes that were still in the buffer.
        if (FAILED(writer_->Size(&size))) return STG_E_SEEKERROR;
        base = static_cast<std::int64_t>(size);
    } else if (dwOrigin != STREAM_SEEK_SET) {
        return STG_E_INVALIDFUNCTION;
    }
    const std::int64_t move = dlibMove.QuadPart;
    // A move before the start, or one that overflows, leaves the pointer where it was.
    if ((move < 0 && base < -move) || (move > 0 && base > INT64_MAX - move)) return STG_E_INVALIDFUNCTION;
    // The position may lie beyond the end of the file; seeking alone does not extend it.
    seekPointer_ = static_cast<std::uint64_t>(base + move);
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = seekPointer_;
    return S_OK;
}

// The seek pointer stays where it is, even if the file is cut short before it.
HRESULT STDMETHODCALLTYPE CFileWriterPin::SetSize(ULARGE_INTEGER libNewSize) {
    std::lock_guard<std::mutex> hold(writer_->FileLock());
    return FAILED(writer_->Resize(libNewSize.QuadPart)) ? STG_E_MEDIUMFULL : S_OK;
}

HRESULT STDMETHODCALLTYPE CFileWriterPin::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
    return E_NOTIMPL;
}

// Syncs to the disk whatever SyncOnClose says, and ignores the commit flags.
HRESULT STDMETHODCALLTYPE CFileWriterPin::Commit(DWORD) {
    std::lock_guard<std::mutex> hold(writer_->FileLock());
    return FAILED(writer_->Commit()) ? STG_E_MEDIUMFULL : S_OK;
}

HRESULT STDMETHODCALLTYPE CFileWriterPin::Revert() {
    return S_OK;  // nothing is transacted
}

HRESULT STDMETHODCALLTYPE CFileWriterPin::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE CFileWriterPin::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE CFileWriterPin::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    // Zeroing leaves pwcsName null for a caller that passes STATFLAG_NONAME, and the times empty.
    std::memset(pstatstg, 0, sizeof *pstatstg);
    std::uint64_t size = 0;
    {
        // Size needs the lock because it flushes the buffer; the block ends the hold before the
        // name is allocated and copied.
        std::lock_guard<std::mutex> hold(writer_->FileLock());
        if (FAILED(writer_->Size(&size))) return STG_E_ACCESSDENIED;
    }
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = size;
    pstatstg->grfMode = STGM_READWRITE;
    if ((grfStatFlag & STATFLAG_NONAME) == 0) {
        const WideString& path = writer_->Path();
        // The caller owns this copy and frees it with CoTaskMemFree. The extra character is for
        // the terminating zero.
        auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc((path.size() + 1) * sizeof(OLECHAR)));
        if (name == nullptr) return STG_E_INSUFFICIENTMEMORY;
        std::copy(path.begin(), path.end(), name);
        name[path.size()] = 0;
        pstatstg->pwcsName = name;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFileWriterPin::Clone(IStream** ppstm) {
    if (ppstm != nullptr) *ppstm = nullptr;
    return E_NOTIMPL;
}

// ---- Filter --------------------------------------------------------------------------------------------

CFileWriter::CFileWriter(HRESULT* phr)
    : CBaseFilter("qvm4mux file writer", nullptr, &lock_, kClsidFileWriter), pin_(this, &lock_, phr) {}

CFileWriter::~CFileWriter() {
    Close();
}

CFileWriter* CFileWriter::Create() {
    HRESULT hr = S_OK;
    auto* filter = new (std::nothrow) CFileWriter(&hr);
    if (filter == nullptr) return nullptr;
    if (FAILED(hr)) {
        // No reference has been handed out yet, so the object can be deleted directly.
        delete filter;
        return nullptr;
    }
    // A new filter starts with a count of zero; this is the one reference the caller holds.
    filter->NonDelegatingAddRef();
    return filter;
}

HRESULT STDMETHODCALLTYPE CFileWriter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFileWriter::Open(const WideString& path, FileWriterMode mode) {
    std::lock_guard<std::mutex> hold(fileMutex_);
    // A filter has one file at a time: a second Open fails until Close has run.
    if (file_ != INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    const DWORD disposition = mode == FileWriterMode::Continue    ? OPEN_EXISTING
                              : mode == FileWriterMode::CreateNew ? CREATE_NEW
                                                                  : CREATE_ALWAYS;
    file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return LastError();
    path_ = path;
#ifndef _WIN32
    reserve_.Start(Utf8FromWide(path.c_str()));
#endif
    // The handle is new, so whatever position_ holds is stale and the first MoveTo must really
    // seek.
    positionKnown_ = false;
    std::uint64_t size = 0;
    // When an existing file is continued, its present size is the starting mark, so FurthestByte
    // covers what was there before.
    if (SUCCEEDED(Size(&size))) furthest_ = size;
    return S_OK;
}

HRESULT CFileWriter::Close() {
    std::lock_guard<std::mutex> hold(fileMutex_);
    // Closing again does no work but repeats the verdict, so the destructor may call this after an
    // explicit Close.
    if (file_ == INVALID_HANDLE_VALUE) return Fault().operation.empty() ? S_OK : E_FAIL;
    // The result can be dropped because WriteThrough has already recorded a failed write in
    // fault_. This has to come before the buffers are freed: the write behind reads from spare_
    // through a raw pointer.
    Flush();
    behind_.Stop();
    buffer_.reset();
    spare_.reset();
#ifndef _WIN32
    reserve_.Release();
#endif
    if (syncOnClose_ && !FlushFileBuffers(file_)) ReportFailure("flush", GetLastError());
    if (!CloseHandle(file_)) ReportFailure("close", GetLastError());
    // Cleared even when CloseHandle failed, so that the handle is not closed twice.
    file_ = INVALID_HANDLE_VALUE;
    return Fault().operation.empty() ? S_OK : E_FAIL;
}

FileWriterFault CFileWriter::Fault() const {
    // The fault has a mutex of its own because Close asks for it while holding the file lock, and
    // because the thread behind reports failures too.
    std::lock_guard<std::mutex> hold(faultMutex_);
    return fault_;
}

void CFileWriter::ReportFailure(const char* operation, DWORD error) {
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(faultMutex_);
        if (fault_.operation.empty()) {
            fault_ = {operation, error};
            first = true;
        }
    }
    // Sent after the mutex is released, so that handling the event cannot block on it. A later
    // failure changes neither fault_ nor the graph.
    if (first) NotifyEvent(EC_ERRORABORT, error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error), 0);
}

// Skips the seek when the file pointer is already there, as it is between contiguous writes. The
// caller must have settled the thread behind, which moves the same pointer.
HRESULT CFileWriter::MoveTo(std::uint64_t offset) {
    if (positionKnown_ && position_ == offset) return S_OK;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    positionKnown_ = SetFilePointerEx(file_, to, nullptr, FILE_BEGIN) != FALSE;
    position_ = offset;
    return positionKnown_ ? S_OK : LastError();
}

HRESULT CFileWriter::WriteThrough(std::uint64_t offset, const BYTE* data, ULONG length, ULONG* written) {
    *written = 0;
    HRESULT hr = MoveTo(offset);
    if (FAILED(hr)) {
        ReportFailure("seek", GetLastError());
        return hr;
    }
#ifndef _WIN32
    if (bufferWrites_) reserve_.Cover(offset, offset + length);
#endif
    // WriteFile may take less than it was given: of 1000 bytes it might take 600, and the next
    // pass sends 400 from data + 600. Zero bytes count as a failure, or the loop would not end.
    while (*written < length) {
        DWORD n = 0;
        if (!WriteFile(file_, data + *written, length - *written, &n, nullptr) || n == 0) {
            hr = LastError();
            ReportFailure("write", GetLastError());
            // After a failure the real file pointer is uncertain, so the next operation must seek
            // again.
            positionKnown_ = false;
            break;
        }
        *written += n;
        position_ += n;
    }
    return *written == length ? S_OK : hr;
}

// Once the thread has settled, behindResult_ can be read without a lock. Resetting it hands each
// failure to one operation only; fault_ keeps it for Close.
HRESULT CFileWriter::Settle() {
    behind_.Settle();
    const HRESULT hr = behindResult_;
    behindResult_ = S_OK;
    return hr;
}

HRESULT CFileWriter::Flush() {
    HRESULT hr = Settle();
    if (buffered_ == 0) return hr;
    ULONG written = 0;
    const HRESULT now = WriteThrough(bufferOffset_, buffer_.get(), buffered_, &written);
    // Emptied even when the write failed: the bytes are not tried again, and the next write starts
    // a fresh buffer.
    buffered_ = 0;
    return FAILED(hr) ? hr : now;
}

HRESULT CFileWriter::Commit() {
    const HRESULT hr = Flush();
    if (FAILED(hr)) return hr;
    if (file_ != INVALID_HANDLE_VALUE && !FlushFileBuffers(file_)) {
        ReportFailure("flush", GetLastError());
        return LastError();
    }
    return S_OK;
}

HRESULT CFileWriter::FlushBehind() {
    // After a failed write behind this buffer still goes out, as every buffer does, and the failure is
    // the one returned.
    if (HRESULT hr = Settle(); FAILED(hr)) {
        Flush();
        return hr;
    }
    if (!spare_) spare_.reset(new (std::nothrow) BYTE[kBufferSize]);
    // Without memory for a second buffer, the full one is written on this thread instead.
    if (!spare_) return Flush();
    // The thread gets copies of these values, since the members soon describe the next buffer
    // while it is still writing this one.
    const std::uint64_t offset = bufferOffset_;
    const ULONG length = buffered_;
    const BYTE* bytes = buffer_.get();
    const bool started = behind_.Start([this, offset, length, bytes] {
        ULONG done = 0;
        behindResult_ = WriteThrough(offset, bytes, length, &done);
    });
    if (!started) return Flush();
    // The swap keeps the outgoing bytes alive in spare_. They are not overwritten, because the
    // next FlushBehind settles before it swaps back.
    buffer_.swap(spare_);
    buffered_ = 0;
    return S_OK;
}

HRESULT CFileWriter::WriteAt(std::uint64_t offset, const BYTE* data, ULONG length, ULONG* written) {
    *written = 0;
    if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    // Keeps the end of the write within the signed 64-bit file pointer; subtracting from the limit
    // avoids an overflow in offset + length.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) - length) return E_INVALIDARG;
    // With bufferOffset_ at 1000 and 500 bytes buffered, only a write at 1500 continues the run.
    const bool continues = buffered_ > 0 && offset == bufferOffset_ + buffered_;
    // With 1,048,000 of the 1,048,576 bytes filled, a contiguous write of 1000 does not fit in the
    // remaining 576. The buffer goes out as it is and the write, not split, begins the next one.
    if (continues && length > kBufferSize - buffered_ && length < kBufferSize) {
        // A run of writes goes on past a full buffer: it goes out behind while the next fills.
        if (HRESULT hr = FlushBehind(); FAILED(hr)) return hr;
    } else if (!continues || length > kBufferSize - buffered_) {
        // With an empty buffer this only waits for the write behind.
        if (HRESULT hr = Flush(); FAILED(hr)) return hr;
    }
    HRESULT hr = S_OK;
    if (length >= kBufferSize || !bufferWrites_) {
        // If buffering was switched off in the middle of a run, FlushBehind may just have started
        // a write, and WriteThrough would move the file pointer under it.
        if (hr = Settle(); FAILED(hr)) return hr;
        hr = WriteThrough(offset, data, length, written);
    } else {
        if (!buffer_) buffer_.reset(new (std::nothrow) BYTE[kBufferSize]);
        if (!buffer_) return WriteThrough(offset, data, length, written);
        if (buffered_ == 0) bufferOffset_ = offset;
        std::memcpy(buffer_.get() + buffered_, data, length);
        buffered_ += length;
        *written = length;
    }
    const std::uint64_t end = offset + *written;
    std::uint64_t known = furthest_.load();
    // Raises the mark and never lowers it: with the mark at 5000, rewriting 100 bytes at offset 0
    // leaves it alone. A failed exchange reloads known, and the comparison is made again.
    while (end > known && !furthest_.compare_exchange_weak(known, end)) {
    }
    return hr;
}

HRESULT CFileWriter::ReadAt(std::uint64_t offset, BYTE* data, ULONG length, ULONG* read) {
    *read = 0;
    if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return E_INVALIDARG;
    // Buffered bytes must reach the file first, or the read would miss them.
    HRESULT hr = Flush();
    if (SUCCEEDED(hr)) hr = MoveTo(offset);
    if (FAILED(hr)) return hr;
    while (*read < length) {
        DWORD n = 0;
        if (!ReadFile(file_, data + *read, length - *read, &n, nullptr)) {
            positionKnown_ = false;
            return LastError();
        }
        if (n == 0) break;  // end of file
        *read += n;
        position_ += n;
    }
    return S_OK;
}

HRESULT CFileWriter::Resize(std::uint64_t size) {
    if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    if (size > static_cast<std::uint64_t>(INT64_MAX)) return E_INVALIDARG;
    // Bytes left in the buffer could go out after the cut and make the file longer again.
    HRESULT hr = Flush();
    if (FAILED(hr)) return hr;
    // SetEndOfFile cuts or extends the file at the file pointer, so the pointer is moved there
    // first.
    hr = MoveTo(size);
    if (SUCCEEDED(hr) && !SetEndOfFile(file_)) hr = LastError();
    if (FAILED(hr)) ReportFailure("set the size", GetLastError());
    return hr;
}

HRESULT CFileWriter::Size(std::uint64_t* size) {
    if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    // The system's size does not include buffered bytes, so they go out first; a failed write
    // therefore makes the size query fail too.
    if (HRESULT hr = Flush(); FAILED(hr)) return hr;
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(file_, &s)) return LastError();
    *size = static_cast<std::uint64_t>(s.QuadPart);
    return S_OK;
}
