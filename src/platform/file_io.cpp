// Files of the native stand-in: POSIX descriptors behind kernel handles, errno mapped to Win32 codes.
// The native stand-in only: the Windows build uses the system's own implementation.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/kernel_object.h"
#include "platform/utf.h"

namespace qvm_platform {

namespace {

// Sole owner of one POSIX descriptor. Calls below hold the object through a shared_ptr while they
// work, so the descriptor is closed only when the last holder lets go, and closing it also gives
// up the flock taken in OpenFile. The access rights are fixed at opening.
class FileObject final : public KernelObject {
  public:
    FileObject(int fd, bool canRead, bool canWrite)
        : KernelObject(Kind::File), fd_(fd), canRead_(canRead), canWrite_(canWrite) {}
    ~FileObject() override { ::close(fd_); }
    int fd() const { return fd_; }
    bool canRead() const { return canRead_; }
    bool canWrite() const { return canWrite_; }

  private:
    const int fd_;
    const bool canRead_;
    const bool canWrite_;
};

// Errors without a close Win32 match become ERROR_GEN_FAILURE. A lock conflict (EWOULDBLOCK) has
// no case here because OpenFile translates it itself.
DWORD FromErrno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EIO:
            return ERROR_IO_DEVICE;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Reads errno, so call it straight after the failing system call, before a close or another call
// can overwrite it. The FALSE result lets BOOL and bool functions return it directly.
BOOL FailWithErrno() {
    SetLastError(FromErrno(errno));
    return FALSE;
}

// Null when the handle does not lead to a file object; callers then fail without setting an error
// of their own.
std::shared_ptr<FileObject> FindFile(HANDLE handle) {
    return FindAs<FileObject>(handle, KernelObject::Kind::File);
}

// Common path of both CreateFile forms; `path` is passed to POSIX as it is. The order matters:
// look at the path, open without truncating, lock, and only then truncate and hand out a handle.
HANDLE OpenFile(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    const bool canRead = (access & GENERIC_READ) != 0;
    const bool canWrite = (access & GENERIC_WRITE) != 0;
    // Writers lock the file while their handle is open, as Windows refuses a writer where another handle
    // does not share writing: one that lets no one else write holds it exclusively, one that shares
    // writing holds it shared. Taken before any truncation, so that a refused opener destroys nothing.
    const int lock = !canWrite ? 0 : (share & FILE_SHARE_WRITE) == 0 ? LOCK_EX : LOCK_SH;
    int flags = O_CLOEXEC;
    // POSIX has no mode for "neither read nor write", so such a request opens read-only; canRead
    // stays false and ReadFile still refuses the handle, while size queries work.
    flags |= canRead && canWrite ? O_RDWR : (canWrite ? O_WRONLY : O_RDONLY);
    struct stat info {};
    // Asked before opening, since after an open with O_CREAT it could no longer be told whether
    // the file was there.
    const bool existed = ::stat(path.c_str(), &info) == 0;
    // POSIX would open a directory for reading, so it has to be refused explicitly.
    if (existed && S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    switch (disposition) {
        case CREATE_NEW:
            // O_EXCL makes the existence check and the creation one atomic step; an existing file
            // fails with EEXIST, reported as ERROR_FILE_EXISTS.
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            if (!canWrite) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            flags |= O_TRUNC;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // For a writer O_TRUNC is held back here and carried out by ftruncate once the lock is won.
    // Without a lock to wait for, the flags go through unchanged.
    const int fd = ::open(path.c_str(), lock != 0 ? flags & ~O_TRUNC : flags, 0666);
    if (fd < 0) {
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    if (lock != 0) {
        // LOCK_NB makes a conflict fail at once instead of waiting. flock belongs to the open
        // file, not the process, so two handles in one process conflict as well. Example: two
        // writers that both pass FILE_SHARE_WRITE hold LOCK_SH together; a third without it asks
        // for LOCK_EX and gets ERROR_SHARING_VIOLATION.
        if (::flock(fd, lock | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            SetLastError(error == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : FromErrno(error));
            return INVALID_HANDLE_VALUE;
        }
        // As O_TRUNC does: only a regular file is emptied (a device takes the flag and ignores it).
        struct stat opened {};
        // Checks the opened descriptor rather than the path, which might name another file by now.
        if ((flags & O_TRUNC) != 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::ftruncate(fd, 0) != 0) {
            // Must come before the close, which may change errno.
            FailWithErrno();
            ::close(fd);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Windows reports that an existing file was opened (or overwritten) through the last error.
    const bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    // Set on success too, so that no stale error is left for a caller who tests for
    // ERROR_ALREADY_EXISTS.
    SetLastError(existed && reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return AddHandle(std::make_shared<FileObject>(fd, canRead, canWrite));
}

// Moves the file pointer; false with the last error set on failure.
bool Seek(const FileObject& file, LONGLONG distance, DWORD method, LONGLONG& position) {
    int whence = SEEK_SET;
    switch (method) {
        case FILE_BEGIN:
            whence = SEEK_SET;
            break;
        case FILE_CURRENT:
            whence = SEEK_CUR;
            break;
        case FILE_END:
            whence = SEEK_END;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
    }
    // Every move is turned into an absolute offset: the start counts as 0, otherwise lseek reports
    // the current position or the end.
    const off_t base = whence == SEEK_SET ? 0 : ::lseek(file.fd(), 0, whence);
    if (base < 0) return FailWithErrno();
    // Caught here because lseek would give EINVAL, which maps to a different code. Example:
    // position 10 and distance -15 give -5, hence ERROR_NEGATIVE_SEEK. A target past the end is
    // accepted; seeking alone does not grow the file.
    if ((distance < 0 && base + distance < 0)) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    const off_t result = ::lseek(file.fd(), base + distance, SEEK_SET);
    if (result < 0) return FailWithErrno();
    position = result;
    return true;
}

// Overlapped requests are served synchronously: the offset moves the handle's own file pointer,
// and the transfer then advances it from there. Without a structure the transfer starts at the
// current pointer.
bool PositionAt(const FileObject& file, LPOVERLAPPED overlapped) {
    if (overlapped == nullptr) return true;
    LONGLONG position = 0;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // OffsetHigh 1 and Offset 0x10 give 0x100000010; a set top bit turns negative and is refused
    // by Seek.
    const auto offset = static_cast<LONGLONG>((ULONGLONG{overlapped->OffsetHigh} << 32) | overlapped->Offset);
    return Seek(file, offset, FILE_BEGIN, position);
}

}  // namespace

}  // namespace qvm_platform

using qvm_platform::FileObject;

// The security attributes, the flags and the template handle are ignored. A null path and an empty
// one fail with different codes.
HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD, HANDLE) {
    if (path == nullptr || path[0] == 0) {
        SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string utf8 = qvm_platform::Utf16ToUtf8(path);
    return qvm_platform::OpenFile(utf8, access, share, disposition);
}

// The bytes of the path are used without conversion, so a UTF-8 path names the same file as its
// UTF-16 form in CreateFileW.
HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD, HANDLE) {
    if (path == nullptr || path[0] == 0) {
        SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return qvm_platform::OpenFile(path, access, share, disposition);
}

// Returns only when all bytes are read, the file ends or an error occurs. The count is cleared
// first, so a failure reports 0 even if earlier passes filled part of the buffer.
BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read != nullptr) *read = 0;
    auto file = qvm_platform::FindFile(handle);
    if (!file) return FALSE;
    if (!file->canRead()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A null buffer is fine for a zero-length read; the count pointer may be null only with an
    // overlapped structure.
    if ((buffer == nullptr && toRead != 0) || (read == nullptr && overlapped == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!qvm_platform::PositionAt(*file, overlapped)) return FALSE;
    DWORD done = 0;
    // One read call may deliver less than asked, for instance from a pipe, so the rest is
    // requested until it is complete.
    while (done < toRead) {
        const ssize_t n = ::read(file->fd(), static_cast<BYTE*>(buffer) + done, toRead - done);
        if (n < 0) {
            // A signal interrupted the call before it transferred anything; `done` is unchanged,
            // so the retry continues at the same place.
            if (errno == EINTR) continue;
            return qvm_platform::FailWithErrno();
        }
        if (n == 0) break;  // end of file: success with fewer bytes
        done += static_cast<DWORD>(n);
    }
    if (read != nullptr) *read = done;
    return TRUE;
}

// Mirrors ReadFile, with write access required. A zero-length write passes the checks and succeeds
// without touching the file's contents.
BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                      LPOVERLAPPED overlapped) {
    if (written != nullptr) *written = 0;
    auto file = qvm_platform::FindFile(handle);
    if (!file) return FALSE;
    if (!file->canWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if ((buffer == nullptr && toWrite != 0) || (written == nullptr && overlapped == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!qvm_platform::PositionAt(*file, overlapped)) return FALSE;
    DWORD done = 0;
    while (done < toWrite) {
        const ssize_t n = ::write(file->fd(), static_cast<const BYTE*>(buffer) + done, toWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Unlike ReadFile, a failure part-way, such as a full disk, tells the caller how many
            // bytes were already written.
            if (written != nullptr) *written = done;
            return qvm_platform::FailWithErrno();
        }
        done += static_cast<DWORD>(n);
    }
    if (written != nullptr) *written = done;
    return TRUE;
}

// With a high part, both halves form one signed 64-bit distance: high -1 and low -1 mean -1, while
// high 0 and low -1 mean 4294967295.
DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
    auto file = qvm_platform::FindFile(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is a signed 32-bit value and the result must fit 32 bits.
    const LONGLONG move =
        distanceHigh == nullptr
            ? LONGLONG{distance}
            : static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                    static_cast<DWORD>(distance));
    LONGLONG position = 0;
    if (distanceHigh == nullptr) {
        // Remembered so that a move whose result does not fit can be undone. Example: from
        // 0xFFFFFFF0 a move of 0x20 reaches 0x100000010, so the pointer goes back and the call
        // fails.
        const off_t before = ::lseek(file->fd(), 0, SEEK_CUR);
        if (!qvm_platform::Seek(*file, move, method, position)) return INVALID_SET_FILE_POINTER;
        if (position > 0xFFFFFFFFll) {
            ::lseek(file->fd(), before, SEEK_SET);
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
    } else {
        if (!qvm_platform::Seek(*file, move, method, position)) return INVALID_SET_FILE_POINTER;
        *distanceHigh = static_cast<LONG>(static_cast<ULONGLONG>(position) >> 32);
    }
    // A valid low half can equal INVALID_SET_FILE_POINTER, so callers need the cleared error to
    // recognise success.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

// The distance is a full signed 64-bit value, so no range check on the result is needed. Moving by
// 0 from FILE_CURRENT queries the position.
BOOL WINAPI SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                             DWORD method) {
    auto file = qvm_platform::FindFile(handle);
    if (!file) return FALSE;
    LONGLONG position = 0;
    if (!qvm_platform::Seek(*file, distance.QuadPart, method, position)) return FALSE;
    if (newPosition != nullptr) newPosition->QuadPart = position;
    return TRUE;
}

// Cuts or extends the file to the current pointer, so callers seek first. An extension reads as
// zeros, and the pointer stays where it is.
BOOL WINAPI SetEndOfFile(HANDLE handle) {
    auto file = qvm_platform::FindFile(handle);
    if (!file) return FALSE;
    if (!file->canWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const off_t position = ::lseek(file->fd(), 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->fd(), position) != 0) return qvm_platform::FailWithErrno();
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
    auto file = qvm_platform::FindFile(handle);
    if (!file) return FALSE;
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat info {};
    if (::fstat(file->fd(), &info) != 0) return qvm_platform::FailWithErrno();
    size->QuadPart = info.st_size;
    return TRUE;
}

// Splits the 64-bit size: 0x100000005 gives high 1 and returns 5. Without `sizeHigh` the upper
// half is lost.
DWORD WINAPI GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
    if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
    // A size whose low half is 0xFFFFFFFF is told apart from failure by NO_ERROR.
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(size.QuadPart);
}

// WriteFile only hands data to the system; fsync waits until it is passed on to the device.
BOOL WINAPI FlushFileBuffers(HANDLE handle) {
    auto file = qvm_platform::FindFile(handle);
    if (!file) return FALSE;
    if (::fsync(file->fd()) != 0) return qvm_platform::FailWithErrno();
    return TRUE;
}

// A missing file falls through the directory check to unlink, whose ENOENT becomes
// ERROR_FILE_NOT_FOUND. Unlinking removes the name only: handles still open on the file keep
// working until they are closed.
BOOL WINAPI DeleteFileA(LPCSTR path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat info {};
    if (::stat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path) != 0) return qvm_platform::FailWithErrno();
    return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR path) {
    // Checked before the conversion, which needs a string to read.
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DeleteFileA(qvm_platform::Utf16ToUtf8(path).c_str());
}

#endif  // _WIN32
