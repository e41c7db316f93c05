/*
 * Throttles a run's counters into readable reports. Reading and Update store the newest figures on
 * each call, then ask Due whether to pass them to Report, which writes to whichever of the two
 * sinks is active. StartMuxing restarts the stage clock and the throttle between the two phases,
 * and Finish forces a last block past the throttle. No lock guards the shared state, so calls must
 * not overlap.
 */
#include "host/progress.h"

#include <algorithm>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#define QVM_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define QVM_ISATTY(fd) isatty(fd)
#endif

namespace {

constexpr auto kPeriod = std::chrono::milliseconds(500);

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

// stageStart_ copies start_, which works because the class declares start_ first and members are
// initialised in declaration order.
Progress::Progress(bool terminal, std::FILE* machine)
    : terminal_(terminal && QVM_ISATTY(2) != 0),
      machine_(machine),
      start_(std::chrono::steady_clock::now()),
      stageStart_(start_) {}

bool Progress::Due() {
    if (finished_ || (!terminal_ && machine_ == nullptr)) return false;
    const auto now = std::chrono::steady_clock::now();
    // A zero last_ means nothing has been reported in this stage, so the wait is skipped.
    if (last_ != decltype(last_){} && now - last_ < kPeriod) return false;
    last_ = now;
    return true;
}

std::optional<std::chrono::milliseconds> Progress::UntilDue() const {
    if (finished_ || (!terminal_ && machine_ == nullptr)) return std::nullopt;
    if (last_ == decltype(last_){}) return std::chrono::milliseconds(0);
    const auto left = last_ + kPeriod - std::chrono::steady_clock::now();
    // Rounded up, because a wait cut from 0.4 ms to 0 would end before Due agrees; an overdue
    // report gives 0, not a negative wait.
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

void Progress::Reading(std::uint64_t done, std::uint64_t total) {
    // Stored before the throttle, so a call that shows nothing still counts in the next report.
    inputBytes_ = done;
    if (!Due()) return;
    const double elapsed = Seconds(std::chrono::steady_clock::now() - stageStart_);
    const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : -1;
    // Assumes a steady rate: a quarter done after 10 s gives 10 * 0.75 / 0.25 = 30 s left. At zero
    // there is no rate to divide by, so -1 marks it unknown.
    Report("reading", fraction, fraction > 0 ? elapsed * (1 - fraction) / fraction : -1);
}

void Progress::StartMuxing(std::int64_t duration) {
    duration_ = duration;
    stageStart_ = std::chrono::steady_clock::now();
    // Lets the first muxing report out at once, even right after a reading one.
    last_ = {};
}

void Progress::Update(std::uint64_t bytes, std::int64_t mediaTime) {
    outputBytes_ = bytes;
    // An unknown or zero time keeps the last one reached.
    if (mediaTime > 0) mediaTime_ = mediaTime;
    if (!Due()) return;
    const double elapsed = Seconds(std::chrono::steady_clock::now() - stageStart_);
    // Capped because media time may pass the stated duration, which would make the time left
    // negative.
    const double fraction =
        duration_ > 0 ? std::min(1.0, static_cast<double>(mediaTime_) / static_cast<double>(duration_)) : -1;
    Report("muxing", fraction, fraction > 0 ? elapsed * (1 - fraction) / fraction : -1);
}

// A negative fraction or secondsLeft means unknown, and its field is left out.
void Progress::Report(const char* stage, double fraction, double secondsLeft) {
    const double media = mediaTime_ / 1e7;
    const double elapsed = Seconds(std::chrono::steady_clock::now() - stageStart_);
    if (terminal_) {
        char percent[16] = "", left[32] = "";
        if (fraction >= 0) std::snprintf(percent, sizeof percent, "%5.1f%%", fraction * 100);
        if (secondsLeft >= 0) std::snprintf(left, sizeof left, "%6.0f s left", secondsLeft);
        if (std::string_view(stage) == "reading")
            std::fprintf(stderr, "\rreading %10.1f MB  %s  %s      ", inputBytes_ / 1e6, percent, left);
        else
            std::fprintf(stderr, "\rmuxing %10.1f MB  %4d:%04.1f media  %s  %s  %5.1fx  ", outputBytes_ / 1e6,
                         static_cast<int>(media / 60), media - static_cast<int>(media / 60) * 60.0, percent,
                         left, elapsed > 0 ? media / elapsed : 0.0);
        std::fflush(stderr);
        drawn_ = true;
    }
    if (machine_ != nullptr) {
        const auto us = static_cast<long long>(mediaTime_ / 10);
        std::fprintf(machine_, "stage=%s\ninput_bytes=%llu\ntotal_size=%llu\nout_time_us=%lld\n", stage,
                     static_cast<unsigned long long>(inputBytes_),
                     static_cast<unsigned long long>(outputBytes_), us);
        // For example 3723500000 us prints as 01:02:03.500000.
        std::fprintf(machine_, "out_time=%02lld:%02lld:%02lld.%06lld\n", us / 3600000000LL,
                     us / 60000000LL % 60, us / 1000000LL % 60, us % 1000000LL);
        if (safeUntil_ >= 0) {
            const auto safe = static_cast<long long>(safeUntil_ / 10);
            std::fprintf(machine_, "safe_until_us=%lld\nsafe_until=%02lld:%02lld:%02lld.%06lld\n", safe,
                         safe / 3600000000LL, safe / 60000000LL % 60, safe / 1000000LL % 60, safe % 1000000LL);
        }
        if (fraction >= 0) std::fprintf(machine_, "percent=%.1f\n", fraction * 100);
        if (secondsLeft >= 0) std::fprintf(machine_, "time_left_s=%.1f\n", secondsLeft);
        if (std::string_view(stage) == "muxing")
            std::fprintf(machine_, "speed=%.3gx\n", elapsed > 0 ? media / elapsed : 0.0);
        std::fprintf(machine_, "progress=%s\n", finished_ ? "end" : "continue");
        // A reader that went away (a pipe into `head`) ends the reports, not the run.
        if (std::fflush(machine_) != 0 || std::ferror(machine_)) machine_ = nullptr;
    }
}

void Progress::Finish(std::uint64_t bytes, std::int64_t mediaTime) {
    if (finished_) return;
    if (bytes > 0) outputBytes_ = bytes;
    if (mediaTime > 0) mediaTime_ = mediaTime;
    if (drawn_) {
        // Pads an empty string to 90 blanks over the drawn line, then returns to its start.
        std::fprintf(stderr, "\r%90s\r", "");
        std::fflush(stderr);
        drawn_ = false;
    }
    const bool terminal = terminal_;
    // Keeps Report from redrawing the line just cleared; restored below.
    terminal_ = false;
    // Set before Report, which then writes "end" instead of "continue".
    finished_ = true;
    if (machine_ != nullptr)
        Report("done",
               duration_ > 0 ? std::min(1.0, static_cast<double>(mediaTime_) / static_cast<double>(duration_))
                             : -1,
               -1);
    terminal_ = terminal;
}
