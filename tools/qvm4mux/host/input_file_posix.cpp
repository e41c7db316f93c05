// InputFile over POSIX descriptors (the native build).
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/input_file.h"
#include "host/stop_request.h"

namespace {

// Codes with a text of their own get the same wording as SystemErrorText uses; the rest are left
// to the C library.
std::string ErrnoText(int code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            return "no such file";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EINTR:
            return "interrupted";
        default:
            return std::strerror(code);
    }
}

// The kind of file `mode` is, when it is one an input cannot be; null for one it can.
const char* Refusal(mode_t mode) {
    // Pipes and FIFOs pass here, as regular files do. Open asks this for named paths and not for
    // standard input, so a terminal on "-" can still be read.
    if (S_ISDIR(mode)) return "a directory, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
    if (S_ISSOCK(mode)) return "a socket, not a file";
    return nullptr;
}

}  // namespace

// Settles how the input will be read: a regular file keeps its descriptor and a starting offset,
// while anything else becomes a stream with a temporary copy. On failure the half-built object
// closes what it already holds.
std::unique_ptr<InputFile> InputFile::Open(const std::string& path,
                                           const std::function<void(const std::string&)>& notice,
                                           std::string* error) {
    std::unique_ptr<InputFile> f(new InputFile);
    struct stat st {};
    if (path == "-") {
        f->file_ = dup(0);
        if (f->file_ < 0 || fstat(f->file_, &st) != 0) {
            *error = "cannot read standard input: " + ErrnoText(errno);
            return nullptr;
        }
        // A regular standard input is taken from where it stands. If 100 bytes of a 1000-byte file
        // were already consumed, origin_ is 100 and sizeAhead_ is 900. A position of -1 marks a
        // stream, which has no offset to come back to.
        const off_t at = S_ISREG(st.st_mode) ? lseek(f->file_, 0, SEEK_CUR) : -1;
        f->stream_ = at < 0;
        if (!f->stream_) {
            f->origin_ = static_cast<std::uint64_t>(at);
            f->sizeAhead_ = static_cast<std::uint64_t>(st.st_size) - f->origin_;
        }
    } else {
        if (stat(path.c_str(), &st) != 0) {
            *error = "cannot open: " + ErrnoText(errno);
            return nullptr;
        }
        // Checked before open, so that a directory or a device is refused by its kind and is not
        // opened at all.
        if (const char* why = Refusal(st.st_mode)) {
            *error = why;
            return nullptr;
        }
        f->stream_ = !S_ISREG(st.st_mode);
        if (S_ISFIFO(st.st_mode)) {
            // A FIFO's open waits for a writer: look first, and say so before waiting.
            f->file_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (f->file_ >= 0) {
                f->pending_.resize(64 * 1024);
                // A non-blocking read tells the cases apart: 0 means no writer, -1 a writer that
                // has sent nothing yet, and more than 0 real data, which must be kept because a
                // FIFO gives it once.
                const ssize_t got = read(f->file_, f->pending_.data(), f->pending_.size());
                f->pending_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
                if (got == 0) {
                    // No writer yet: the open waits for one when the input is first read, so that
                    // other inputs (perhaps filled by the same writer) are opened meanwhile.
                    close(f->file_);
                    f->file_ = -1;
                    f->waitFor_ = path;
                    f->notice_ = notice;
                    // The copy is made now although the FIFO is not open yet, so that a full or
                    // missing temporary directory is reported by Open and not in the middle of the
                    // run.
                    return f->MakeCopy() ? std::move(f) : (*error = f->Error(), nullptr);
                } else {
                    // Back to blocking reads. Otherwise an empty FIFO would answer EAGAIN, which
                    // Read records as a failure, instead of waiting for its writer.
                    fcntl(f->file_, F_SETFL, fcntl(f->file_, F_GETFL) & ~O_NONBLOCK);
                }
            }
        } else {
            f->file_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            f->sizeAhead_ = static_cast<std::uint64_t>(st.st_size);
        }
        if (f->file_ < 0) {
            *error = "cannot open: " + ErrnoText(errno);
            return nullptr;
        }
    }
    if (f->stream_ && !f->MakeCopy()) {
        *error = f->Error();
        return nullptr;
    }
    return f;
}

InputFile::~InputFile() {
    if (file_ >= 0) close(file_);
    if (copy_ >= 0) close(copy_);
}

// Leaves copy_ as an open descriptor on a file without a name; the system frees its space when the
// descriptor closes. mkstemp writes the chosen name over the X's, so the string must be writable.
bool InputFile::MakeCopy() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qvm4mux-XXXXXX";
    copy_ = mkstemp(name.data());
    if (copy_ < 0) {
        Fail("cannot make a temporary copy of the stream: " + ErrnoText(errno));
        return false;
    }
    // Unnamed from the start: nothing is left behind, however the program ends.
    unlink(name.c_str());
    return true;
}

// Hands out the next bytes of the pass, from the probed bytes first and then from the descriptor,
// and stores a stream's bytes in the copy before returning them. It may return fewer than n; 0
// means the end, a failure or a requested end, and Failed tells a failure apart.
std::size_t InputFile::Read(std::uint8_t* to, std::size_t n) {
    if (Failed()) return 0;
    if (!waitFor_.empty()) {
        notice_("waiting for a writer on this FIFO");
        // A signal interrupts the waiting open. It is tried again unless a stop was requested; in
        // that case the failure is reported as "interrupted".
        while ((file_ = open(waitFor_.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR &&
               !StopRequested()) {
        }
        if (file_ < 0) {
            Fail("cannot open: " + ErrnoText(errno));
            return 0;
        }
        waitFor_.clear();
    }
    std::size_t got = 0;
    if (!pending_.empty()) {
        // The probed bytes may take several calls: with 5000 pending and n of 4096, the first call
        // gives 4096 and the second 904.
        got = std::min(n, pending_.size());
        std::memcpy(to, pending_.data(), got);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(got));
    } else {
        for (;;) {
            // A pipe ends where a request finds it: what its producer sent is the stream. A file is read
            // on; the program ends the reading of files itself.
            if (stream_ && InputsEndRequested()) return 0;
            // A file is read at origin_ plus the bytes counted so far, so the descriptor's own
            // position, which a duplicated standard input shares, is not moved. ReadPiece adds to
            // the same count, so one file's pass must not mix the two calls.
            const ssize_t r = stream_ ? read(file_, to, n)
                                      : pread(file_, to, n, static_cast<off_t>(origin_ + bytesRead_.load()));
            if (r >= 0) {
                got = static_cast<std::size_t>(r);
                break;
            }
            if (errno != EINTR) {
                Fail("read failed: " + ErrnoText(errno));
                return 0;
            }
        }
    }
    if (stream_ && got != 0) {
        for (std::size_t done = 0; done < got;) {
            // A write may take part of the piece, so it goes on from where it stopped. Bytes land
            // in the copy at their offset in the stream, which is what lets ReadAt use stream
            // offsets directly.
            const ssize_t w = pwrite(copy_, to + done, got - done, static_cast<off_t>(copied_ + done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                Fail("cannot copy the stream to a temporary file: " + ErrnoText(errno));
                return 0;
            }
            done += static_cast<std::size_t>(w);
        }
        copied_ += got;
    }
    bytesRead_ += got;
    return got;
}

// One pread at the caller's offset, relative to origin_. It may return less than n, and 0 without
// *failed is the end of the file. Threads share no position here, only the atomic count and the
// locked error.
std::size_t InputFile::ReadPiece(std::uint64_t offset, std::uint8_t* to, std::size_t n, bool* failed) {
    for (;;) {
        if (StopRequested()) {
            Fail("interrupted");
            *failed = true;
            return 0;
        }
        const ssize_t r = pread(file_, to, n, static_cast<off_t>(origin_ + offset));
        if (r >= 0) {
            // Counts bytes and not positions, so pieces read out of order still add up to the
            // progress made.
            bytesRead_ += static_cast<std::uint64_t>(r);
            return static_cast<std::size_t>(r);
        }
        if (errno != EINTR) {
            Fail("read failed: " + ErrnoText(errno));
            *failed = true;
            return 0;
        }
    }
}

// Unlike ReadPiece this is all or nothing: it loops over short reads until n bytes are there. The
// copy begins at the stream's first byte, so its base is 0, while a file's base is origin_.
bool InputFile::ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t n) {
    const int fd = stream_ ? copy_ : file_;
    const std::uint64_t base = stream_ ? 0 : origin_;
    for (std::size_t done = 0; done < n;) {
        const ssize_t r = pread(fd, to + done, n - done, static_cast<off_t>(base + offset + done));
        if (r < 0 && errno == EINTR) continue;
        // The frame was found here during the pass, so an end before n bytes means that the file
        // has shrunk since.
        if (r <= 0) {
            Fail(r == 0 ? "the input became shorter while it was read" : "read failed: " + ErrnoText(errno));
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}
#endif
