/*
 * Reads a small side file whole into memory and serves reads at offsets from such a buffer, and
 * holds the parts of InputFile that do not depend on the platform: its error state and the texts
 * for system error codes. ReadInputFile sizes the buffer from the file, fills it in pieces and
 * trims it to what arrived. An InputFile's failure is one string under errorLock_, where empty
 * means no failure, so Failed, Error and Fail can be called from several threads.
 */
#include "host/input_file.h"

#include <cstring>
#include <new>
#include <utility>

#include "host/wide_text.h"
#include "platform/win32.h"

namespace {

// A side file (payload, mesh) is held in memory whole; beyond this the host is the wrong tool.
constexpr std::uint64_t kLargestInput = std::uint64_t{1} << 32;

// Closes the handle on each return path of ReadInputFile; copying is deleted so that one handle is
// not closed twice.
class FileHandle {
  public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

}  // namespace

bool MemoryInput::ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t n) {
    // Compares without adding offset and n, whose sum could wrap. With 10 bytes held, offset 8 and
    // n 3 fail because 3 > 10 - 8, while offset 10 with n 0 succeeds.
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    std::memcpy(to, bytes_.data() + offset, n);
    return true;
}

bool InputFile::Failed() const {
    std::lock_guard<std::mutex> hold(errorLock_);
    return !error_.empty();
}

std::string InputFile::Error() const {
    std::lock_guard<std::mutex> hold(errorLock_);
    return error_;
}

void InputFile::Fail(std::string why) {
    std::lock_guard<std::mutex> hold(errorLock_);
    // The first reason is kept; later failures often just follow from it.
    if (error_.empty()) error_ = std::move(why);
}

std::string SystemErrorText(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "no such file";
        case ERROR_ACCESS_DENIED:
            return "permission denied";
        case ERROR_SHARING_VIOLATION:
            return "the file is in use (another run may be writing it)";
        case ERROR_DISK_FULL:
            return "the disk is full";
        case ERROR_IO_DEVICE:
            return "input/output error";
        case ERROR_WRITE_PROTECT:
            return "read-only file system";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "out of memory";
        default:
            return "system error " + std::to_string(code);
    }
}

bool ReadInputFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
    const WideString wide = WideFromUtf8(path);
    FileHandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        *error = "cannot open: " + SystemErrorText(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) {
        *error = "cannot read: " + SystemErrorText(GetLastError());
        return false;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) >= kLargestInput) {
        *error = "larger than 4 GiB";
        return false;
    }
    try {
        bytes->assign(static_cast<std::size_t>(size.QuadPart), 0);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return false;
    }
    std::size_t done = 0;
    while (done < bytes->size()) {
        DWORD n = 0;
        // At most 16 MiB a call, so the count fits a DWORD: 40 MiB take at least three reads.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes->size() - done, 1u << 24));
        if (!ReadFile(file.get(), bytes->data() + done, want, &n, nullptr)) {
            *error = "cannot read: " + SystemErrorText(GetLastError());
            return false;
        }
        // The file ended before the size it reported; the resize below drops the unread zeros.
        if (n == 0) break;
        done += n;
    }
    bytes->resize(done);
    return true;
}
