// RefreshSchedule: when the movie header kept current in the reserved area is written again. A refresh
// is due at a video key frame at least the interval after the last refresh, and only once the media
// written since then amount to kMediaPerHeaderByte times the last header: a header grows with the
// recording, and this keeps the bytes (and the building time) of all refreshes within 2 % of the media,
// the interval growing with the header on a long recording.
#pragma once

#include <cstdint>

class RefreshSchedule {
  public:
    static constexpr std::uint64_t kMediaPerHeaderByte = 50;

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
