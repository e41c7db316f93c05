// Progress of a run, from its start: while the inputs are read (bytes, and percent and time left when
// their sizes are known), then while the graph runs (output bytes, media time, percent of the inputs'
// duration and time left). Two forms: a line on standard error, redrawn in place and cleared at the end,
// when standard error is a terminal and the user did not ask for quiet; and key=value blocks, each ended
// by "progress=continue" (the last by "progress=end"), for a program to read.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

class Progress {
  public:
    // `machine`: where the key=value blocks go (not owned), or null.
    Progress(bool terminal, std::FILE* machine);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { Finish(); }

    // Bytes of the inputs read so far and their total (0 when not known).
    void Reading(std::uint64_t done, std::uint64_t total);
    // The muxing starts; `duration` is the media duration of the inputs (100 ns).
    void StartMuxing(std::int64_t duration);
    // Bytes written so far and the media time reached (100 ns; negative when unknown).
    void Update(std::uint64_t bytes, std::int64_t mediaTime);
    // The media time up to which the file on disk plays should the run end now (100 ns), when the muxer
    // keeps its header current; reported as safe_until from then on.
    void SafeUntil(std::int64_t mediaTime) { safeUntil_ = mediaTime; }
    // Clears the line and ends the key=value blocks (with the run's final output size and media time,
    // when given); once.
    void Finish(std::uint64_t bytes = 0, std::int64_t mediaTime = -1);
    // How long until the next report is due, for a wait to end then; none when nothing is shown.
    std::optional<std::chrono::milliseconds> UntilDue() const;

  private:
    // Whether a report is due (at most a few a second, the first at once).
    bool Due();
    void Report(const char* stage, double fraction, double secondsLeft);

    bool terminal_;
    std::FILE* machine_;
    bool drawn_ = false;
    bool finished_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point stageStart_;
    std::chrono::steady_clock::time_point last_{};
    std::int64_t duration_ = 0;
    std::uint64_t inputBytes_ = 0;
    std::uint64_t outputBytes_ = 0;
    std::int64_t mediaTime_ = 0;
    std::int64_t safeUntil_ = -1;
};
