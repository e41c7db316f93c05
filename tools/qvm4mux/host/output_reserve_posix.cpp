#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/output_reserve.h"

void OutputReserve::Start(const std::string& path) {
    Release();
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && fstat(fd_, &st) == 0) claimed_ = static_cast<std::uint64_t>(st.st_size);
}

void OutputReserve::Extend(std::uint64_t offset, std::uint64_t end) {
    // A write past the claim leaves the gap before it to the file system: it may stay a hole.
    const std::uint64_t from = std::max(claimed_, offset);
    const std::uint64_t to = end + kClaim;
    if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) != 0) {
        // No claim (a file system without it, a disk nearly full): the writes allocate as they go.
        Release();
        return;
    }
    claimed_ = to;
    claims_ = true;
}

void OutputReserve::Release() {
    if (fd_ < 0) return;
    // Setting the size it has frees the blocks claimed beyond it. The bytes stored are whole either way:
    // a trim that fails keeps only disk space past the end.
    struct stat st {};
    if (claims_ && fstat(fd_, &st) == 0) {
        const int trimmed = ftruncate(fd_, st.st_size);
        static_cast<void>(trimmed);
    }
    close(fd_);
    fd_ = -1;
    claimed_ = 0;
    claims_ = false;
}
#endif
