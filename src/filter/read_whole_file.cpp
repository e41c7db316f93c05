/*
 * Loads a file into memory in one call: it opens the file, sizes the buffer from the file's length
 * and reads until that length is reached. The caller's buffer and size are filled only after the
 * last read succeeds.
 */
#include "filter/read_whole_file.h"

#include <new>

#include "platform/win32.h"

namespace {

// Closes the handle on every return path; copying is deleted because two owners would close it
// twice.
class FileHandle {
  public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    ~FileHandle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

}  // namespace

HRESULT ReadWholeFile(const WCHAR* path, std::unique_ptr<BYTE[]>* buffer, DWORD* size) {
    if (path == nullptr || buffer == nullptr || size == nullptr) return E_INVALIDARG;
    buffer->reset();
    *size = 0;
    FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return E_INVALIDARG;

    DWORD high = 0;
    const DWORD low = GetFileSize(file.get(), &high);
    // INVALID_FILE_SIZE is also the valid low half of a 0xFFFFFFFF-byte length, so the last error
    // decides.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return E_FAIL;
    // The payload size is 32-bit: a file of 4 GiB or more is refused rather than read by its low half.
    if (high != 0 || low == 0) return E_FAIL;

    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[low]);
    if (!data) return E_OUTOFMEMORY;
    DWORD done = 0;
    // A read may deliver less than asked. Zero bytes before the end means the file became shorter,
    // and would otherwise loop forever.
    while (done < low) {
        DWORD got = 0;
        if (!ReadFile(file.get(), data.get() + done, low - done, &got, nullptr) || got == 0) return E_FAIL;
        done += got;
    }
    *buffer = std::move(data);
    *size = low;
    return S_OK;
}
