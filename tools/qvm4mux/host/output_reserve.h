// Disk space claimed for the output ahead of its writes (natively): the file system then finds each
// written block already allocated, instead of reserving blocks page by page as the writes arrive. The
// claim leaves the file's size alone, so the bytes stored are those written; what the file does not reach
// is given back when it is closed. A recording does without: a crash must leave nothing but its writes.
#pragma once
#ifndef _WIN32

#include <cstdint>
#include <string>

class OutputReserve {
  public:
    // The space claimed ahead of the furthest write, and how close that write comes before more is claimed.
    static constexpr std::uint64_t kClaim = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kMargin = std::uint64_t{16} << 20;

    OutputReserve() = default;
    OutputReserve(const OutputReserve&) = delete;
    OutputReserve& operator=(const OutputReserve&) = delete;
    ~OutputReserve() { Release(); }

    // Claims space for `path` from now on; a file system that cannot claim space is left to allocate alone.
    void Start(const std::string& path);
    // Claims more when a write of the bytes from `offset` to `end` comes near the end of the claim.
    void Cover(std::uint64_t offset, std::uint64_t end) {
        if (fd_ >= 0 && end + kMargin > claimed_) Extend(offset, end);
    }
    // Gives back what lies beyond the file's end and stops claiming.
    void Release();

  private:
    void Extend(std::uint64_t offset, std::uint64_t end);

    int fd_ = -1;
    std::uint64_t claimed_ = 0;  // the end of the space claimed (or of the file, before any claim)
    bool claims_ = false;
};

#endif
