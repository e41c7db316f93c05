/*
 * Stores a muxer's output in a file through two interfaces on a single input pin. Samples reach
 * Receive, which moves the file to the sample's offset and writes there, while the IStream methods
 * read, write and seek from wherever the file stands. Both ways share one handle and so one file
 * position, which a successful Receive leaves just behind the bytes it wrote. The pin's
 * constructor opens the handle and its destructor closes it, so ending the stream does not close
 * the file.
 */
#include "stream_file_writer.h"

// {7A2C3D4E-9F5B-4C6D-8E7F-8091A2B3C4D5}: the example's writer class (never registered).
static const CLSID kStreamFileWriterClass = {
    0x7a2c3d4e, 0x9f5b, 0x4c6d, {0x8e, 0x7f, 0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5}};

class StreamFileWriterPin : public PinBase, public IMemInputPin, public IStream {
  public:
    // A constructor returns no result, so a failed open stays in file_ as INVALID_HANDLE_VALUE for
    // Opened() to report. Read access is requested as well because IStream::Read uses the same
    // handle.
    StreamFileWriterPin(OnePinFilter* filter, const std::wstring& path)
        : PinBase(filter, PINDIR_INPUT, L"Input") {
        file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~StreamFileWriterPin() override {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    bool Opened() const { return file_ != INVALID_HANDLE_VALUE; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IMemInputPin) {
            *ppv = static_cast<IMemInputPin*>(this);
        } else if (riid == IID_IStream || riid == IID_ISequentialStream) {
            *ppv = static_cast<IStream*>(this);
        } else {
            // IUnknown goes this way too: COM wants one pointer for it per object, and this class
            // inherits it through three bases.
            return PinBase::QueryInterface(riid, ppv);
        }
        AddRef();
        return S_OK;
    }
    // All three bases declare AddRef and Release, so these overrides send every call to PinBase's
    // one count.
    STDMETHODIMP_(ULONG) AddRef() override { return PinBase::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return PinBase::Release(); }

    bool Accepts(const AM_MEDIA_TYPE& type) const override { return type.majortype == MEDIATYPE_Stream; }

    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
        if (connector == nullptr || type == nullptr) return E_POINTER;
        if (peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
        if (!Accepts(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
        // The type is copied before peer_ is set, so a failed copy leaves the pin unconnected.
        const HRESULT hr = CopyType(&type_, *type);
        if (FAILED(hr)) return hr;
        peer_ = connector;
        peer_->AddRef();
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        return filter_->Notify(EC_COMPLETE, S_OK,
                               reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(filter_)));
    }

    // IMemInputPin: the muxer brings its own allocator.
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
        if (allocator == nullptr) return E_POINTER;
        *allocator = nullptr;
        // StreamSourcePin::Connect needs an allocator from its receiver, so it cannot connect to
        // this pin.
        return VFW_E_NO_ALLOCATOR;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    // A start time of 4096 with 512 bytes of data fills bytes 4096 to 4607; the stop time is not
    // used. A sample without a time has no offset and gets E_FAIL.
    STDMETHODIMP Receive(IMediaSample* sample) override {
        if (sample == nullptr) return E_POINTER;
        REFERENCE_TIME start = 0, stop = 0;
        BYTE* data = nullptr;
        if (FAILED(sample->GetTime(&start, &stop)) || FAILED(sample->GetPointer(&data))) return E_FAIL;
        const LONG length = sample->GetActualDataLength();
        // Seek and write are two calls on one file position, so the lock keeps another Receive
        // from moving it in between.
        EnterCriticalSection(&lock_);
        HRESULT hr = WriteAt(start, data, static_cast<ULONG>(length), nullptr);
        LeaveCriticalSection(&lock_);
        return hr;
    }
    // Ends at the first result other than S_OK and returns it: if the second of three samples
    // fails, `done` is 1 and the third is not tried.
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* done) override {
        long n = 0;
        HRESULT hr = S_OK;
        while (n < count && (hr = Receive(samples[n])) == S_OK) ++n;
        if (done != nullptr) *done = n;
        return hr;
    }
    // S_OK means yes here: Receive writes the file before it returns.
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

    // IStream over the file, at the file's own position.
    STDMETHODIMP Read(void* out, ULONG size, ULONG* read) override {
        DWORD n = 0;
        const BOOL ok = ReadFile(file_, out, size, &n, nullptr);
        if (read != nullptr) *read = n;
        // A short read is no error: with 4 bytes left, a request for 10 gives a count of 4 and
        // S_FALSE.
        return ok ? (n == size ? S_OK : S_FALSE) : HRESULT_FROM_WIN32(GetLastError());
    }
    STDMETHODIMP Write(const void* data, ULONG size, ULONG* written) override {
        DWORD n = 0;
        const BOOL ok = WriteFile(file_, data, size, &n, nullptr);
        if (written != nullptr) *written = n;
        return ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }
    // The STREAM_SEEK_ origins have the same values as FILE_BEGIN, FILE_CURRENT and FILE_END, so
    // `origin` passes through unchanged.
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        LARGE_INTEGER at{};
        if (!SetFilePointerEx(file_, move, &at, origin)) return HRESULT_FROM_WIN32(GetLastError());
        if (position != nullptr) position->QuadPart = static_cast<ULONGLONG>(at.QuadPart);
        return S_OK;
    }
    // SetEndOfFile cuts or extends at the current position, so the position is saved, moved to the
    // new end and put back. At position 100, a size of 40 leaves a 40-byte file with the position
    // still at 100.
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
        LARGE_INTEGER here{}, zero{}, end{};
        end.QuadPart = static_cast<LONGLONG>(size.QuadPart);
        if (!SetFilePointerEx(file_, zero, &here, FILE_CURRENT) ||
            !SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_) ||
            !SetFilePointerEx(file_, here, nullptr, FILE_BEGIN))
            return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }
    STDMETHODIMP Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return E_POINTER;
        // Zeroing leaves pwcsName null, so the caller has no name to free whichever flag it
        // passed.
        ZeroMemory(stat, sizeof *stat);
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file_, &size)) return HRESULT_FROM_WIN32(GetLastError());
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
        return S_OK;
    }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return FlushFileBuffers(file_) ? S_OK : E_FAIL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

  private:
    HRESULT WriteAt(LONGLONG offset, const BYTE* data, ULONG size, ULONG* written) {
        LARGE_INTEGER at{};
        at.QuadPart = offset;
        if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) return HRESULT_FROM_WIN32(GetLastError());
        return Write(data, size, written);
    }

    HANDLE file_ = INVALID_HANDLE_VALUE;
};

// `true` marks the filter as a renderer, whose EC_COMPLETE the graph waits for.
StreamFileWriter::StreamFileWriter(const std::wstring& path) : OnePinFilter(kStreamFileWriterClass, true) {
    pin_ = new StreamFileWriterPin(this, path);
}

bool StreamFileWriter::Opened() const {
    return static_cast<StreamFileWriterPin*>(pin_)->Opened();
}
