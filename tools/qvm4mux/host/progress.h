// The progress line on standard error: shown once work has taken a second, only when standard error is a
// terminal and the user did not ask for quiet, redrawn in place and cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>

class Progress {
  public:
    explicit Progress(bool wanted);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { Finish(); }

    // Bytes written so far and the media time reached (100 ns; negative when unknown).
    void Update(std::uint64_t bytes, std::int64_t mediaTime);
    // Clears the line if one was drawn.
    void Finish();

  private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
};
