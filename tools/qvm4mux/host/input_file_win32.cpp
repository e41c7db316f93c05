// InputFile over Win32 handles (the Windows build).
#ifdef _WIN32
#include <windows.h>

#include <cstring>

#include "host/input_file.h"
#include "host/stop_request.h"
#include "host/wide_text.h"

namespace {

// The largest piece one ReadFile or WriteFile call moves.
constexpr std::size_t kLargestCall = std::size_t{1} << 24;

// Splits a 64-bit offset into the two halves Win32 takes: 0x100000010 gives Offset 0x10 and
// OffsetHigh 1. The position travels with the call, so reads from several threads on one handle
// need no separate seek that could be disturbed in between.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

}  // namespace

// Sorts the input into a disk file, read in place, or a stream, which gets a temporary copy. On
// failure the destructor releases what was opened so far.
std::unique_ptr<InputFile> InputFile::Open(const std::string& path,
                                           const std::function<void(const std::string&)>& notice,
                                           std::string* error) {
    (void)notice;  // a named pipe's open does not wait for its writer
    std::unique_ptr<InputFile> f(new InputFile);
    if (path == "-") {
        f->file_ = GetStdHandle(STD_INPUT_HANDLE);
        // The standard handle belongs to the process. This is set before the check below, so that
        // the destructor leaves the handle alone on the error path too.
        f->ownsFile_ = false;
        if (f->file_ == nullptr || f->file_ == INVALID_HANDLE_VALUE) {
            *error = "cannot read standard input: " + SystemErrorText(GetLastError());
            return nullptr;
        }
    } else {
        const WideString wide = WideFromUtf8(path);
        // CreateFileW refuses a directory with "access denied", which would read as a permission
        // problem, so directories are looked for first. Failed attributes are passed over: the
        // open then gives the reason.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            *error = "a directory, not a file";
            return nullptr;
        }
        // Sharing for writing lets an input be opened while another program still has it open for
        // writing; ReadInputFile does not allow that for side files.
        f->file_ = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (f->file_ == INVALID_HANDLE_VALUE) {
            // The destructor tests for null, so the invalid value must not stay here.
            f->file_ = nullptr;
            *error = "cannot open: " + SystemErrorText(GetLastError());
            return nullptr;
        }
    }
    const DWORD type = GetFileType(f->file_);
    // A console is a character device as well, and is accepted as standard input.
    if (type == FILE_TYPE_CHAR && path != "-") {
        *error = "a device, not a file";
        return nullptr;
    }
    f->stream_ = type != FILE_TYPE_DISK;
    if (!f->stream_) {
        LARGE_INTEGER size{}, here{}, zero{};
        if (!GetFileSizeEx(f->file_, &size) || !SetFilePointerEx(f->file_, zero, &here, FILE_CURRENT)) {
            *error = "cannot read: " + SystemErrorText(GetLastError());
            return nullptr;
        }
        // A redirected standard input may already be partly read, so offsets count from where it
        // stands: at 100 in a 1000-byte file, sizeAhead_ is 900. A file opened by path stands at
        // 0.
        f->origin_ = static_cast<std::uint64_t>(here.QuadPart);
        f->sizeAhead_ = static_cast<std::uint64_t>(size.QuadPart) - f->origin_;
    }
    if (f->stream_ && !f->MakeCopy()) {
        *error = f->Error();
        return nullptr;
    }
    return f;
}

InputFile::~InputFile() {
    if (ownsFile_ && file_ != nullptr) CloseHandle(file_);
    if (copy_ != nullptr) CloseHandle(copy_);
}

bool InputFile::MakeCopy() {
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // GetTempFileNameW with 0 creates an empty file to claim the name, which is why the open below
    // uses CREATE_ALWAYS and why a failed open has to delete the file itself.
    if (GetTempPathW(MAX_PATH, dir) == 0 || GetTempFileNameW(dir, L"qvm", 0, name) == 0) {
        Fail("cannot make a temporary copy of the stream: " + SystemErrorText(GetLastError()));
        return false;
    }
    // Deleted when closed: nothing is left behind, however the program ends.
    copy_ = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (copy_ == INVALID_HANDLE_VALUE) {
        copy_ = nullptr;
        Fail("cannot make a temporary copy of the stream: " + SystemErrorText(GetLastError()));
        DeleteFileW(name);
        return false;
    }
    return true;
}

// Gives the next piece of the pass and, for a stream, stores it in the copy first. It makes a
// single call and may return less than n; 0 means the end, a requested end or a failure, which
// Failed tells apart.
std::size_t InputFile::Read(std::uint8_t* to, std::size_t n) {
    if (Failed()) return 0;
    // A pipe ends where a request finds it: what its producer sent is the stream. A file is read on; the
    // program ends the reading of files itself.
    if (stream_ && InputsEndRequested()) return 0;
    DWORD got = 0;
    // Limited before the cast: an n of exactly 4 GiB would otherwise become 0 and look like the
    // end of the input.
    const DWORD want = static_cast<DWORD>(std::min(n, kLargestCall));
    BOOL ok;
    if (stream_) {
        ok = ReadFile(file_, to, want, &got, nullptr);
        // The writer closing its end is the end of the stream.
        if (!ok && GetLastError() == ERROR_BROKEN_PIPE) ok = TRUE;
    } else {
        OVERLAPPED o = At(origin_ + bytesRead_.load());
        ok = ReadFile(file_, to, want, &got, &o);
        // A read at an offset at or past the end is reported as an error; here it is the normal
        // end, and got stays 0.
        if (!ok && GetLastError() == ERROR_HANDLE_EOF) ok = TRUE;
    }
    if (!ok) {
        Fail("read failed: " + SystemErrorText(GetLastError()));
        return 0;
    }
    if (stream_ && got != 0) {
        OVERLAPPED o = At(copied_);
        DWORD written = 0;
        // The copy must hold the whole piece before copied_ moves on, since ReadAt looks for
        // frames there at their stream offsets.
        if (!WriteFile(copy_, to, got, &written, &o) || written != got) {
            Fail("cannot copy the stream to a temporary file: " + SystemErrorText(GetLastError()));
            return 0;
        }
        copied_ += got;
    }
    bytesRead_ += got;
    return got;
}

// One read at origin_ plus offset, of at most 16 MiB, so a caller that wants more has to ask
// again. The end of the file gives 0 with *failed untouched.
std::size_t InputFile::ReadPiece(std::uint64_t offset, std::uint8_t* to, std::size_t n, bool* failed) {
    if (StopRequested()) {
        Fail("interrupted");
        *failed = true;
        return 0;
    }
    OVERLAPPED o = At(origin_ + offset);
    DWORD got = 0;
    if (!ReadFile(file_, to, static_cast<DWORD>(std::min(n, kLargestCall)), &got, &o) &&
        GetLastError() != ERROR_HANDLE_EOF) {
        Fail("read failed: " + SystemErrorText(GetLastError()));
        *failed = true;
        return 0;
    }
    // Read takes this count as its position, so a file's pass must use one of the two methods
    // throughout.
    bytesRead_ += got;
    return got;
}

// Fills all n bytes or fails, looping because one call moves at most 16 MiB. Streams are read from
// the copy, whose offsets start at 0.
bool InputFile::ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t n) {
    HANDLE h = stream_ ? copy_ : file_;
    const std::uint64_t base = stream_ ? 0 : origin_;
    for (std::size_t done = 0; done < n;) {
        OVERLAPPED o = At(base + offset + done);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(n - done, kLargestCall));
        if (!ReadFile(h, to + done, want, &got, &o) || got == 0) {
            Fail(got == 0 && GetLastError() == ERROR_HANDLE_EOF
                         ? "the input became shorter while it was read"
                         : "read failed: " + SystemErrorText(GetLastError()));
            return false;
        }
        done += got;
    }
    return true;
}
#endif
