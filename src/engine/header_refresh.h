// RefreshSchedule: when the movie header kept current in the reserved area is written again. A refresh
// is due at a video key frame at least the interval after the last refresh; once the header is larger
// than kSmallHeader, only when the media written since then amount to kMediaPerHeaderByte times the last
// header. A header grows with the recording: this keeps the bytes (and the building time) of the
// refreshes of a long recording within 2 % of its media, the interval growing with the header, while the
// small headers of its first minutes, or of a recording at a low rate, cost little whatever the rate.
#pragma once

#include <cstdint>

class RefreshSchedule {
  public:
    static constexpr std::uint64_t kMediaPerHeaderByte = 50;
    static constexpr std::uint64_t kSmallHeader = 64 * 1024;

    // A new recording, refreshed at most every `interval` (100 ns, > 0).
    void Start(std::int64_t interval);
    // No refresh any more (the header no longer fits, or the recording ended).
    void Stop() { active_ = false; }
    bool Active() const { return active_; }

    // Whether a key frame at `keyTime` (100 ns) with `mediaBytes` of the file written is a refresh point.
    bool Due(std::int64_t keyTime, std::uint64_t mediaBytes) const;
    // A header of `headerBytes` was written at the key frame at `keyTime`, `mediaBytes` into the file.
    void Written(std::int64_t keyTime, std::uint64_t mediaBytes, std::uint64_t headerBytes);

  private:
    bool active_ = false;
    bool first_ = true;
    std::int64_t interval_ = 0;
    std::int64_t lastKeyTime_ = 0;
    std::uint64_t lastMediaBytes_ = 0;
    std::uint64_t lastHeaderBytes_ = 0;
};
