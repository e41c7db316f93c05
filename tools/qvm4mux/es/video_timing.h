// Presentation times of a video stream from per-picture order counts: pictures of one coded sequence are
// ranked by their order count, and rank k of the whole stream plays at k frame durations.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "es/frame_out.h"

struct PictureOrder {
    std::int64_t sequence = 0;  // increments at every IDR / IRAP that starts a coded sequence
    std::int64_t order = 0;     // order count inside the sequence
};

inline FrameRate FrameRateFromFps(double fps) {
    // Common NTSC rates are kept exact.
    for (double base : {24.0, 30.0, 60.0, 120.0}) {
        if (fps > 0 && std::abs(fps - base * 1000.0 / 1001.0) < 0.005)
            return {static_cast<std::int64_t>(10000000LL * 1001), static_cast<std::int64_t>(base * 1000)};
    }
    const std::int64_t den = 1000;
    return {static_cast<std::int64_t>(10000000.0 * den / fps + 0.5), den};
}

// The frame rates a video may have, its own as the caller's --fps: outside them a picture lasts days or
// nothing at all, and its times overflow.
constexpr double kLeastFps = 0.001;
constexpr double kMostFps = 1000.0;
inline bool RateInBounds(const FrameRate& rate) {
    if (rate.num <= 0 || rate.den <= 0) return false;
    const double fps = 10000000.0 * static_cast<double>(rate.den) / static_cast<double>(rate.num);
    return fps >= kLeastFps && fps <= kMostFps;
}
// The refusal of a stream whose own rate lies outside them.
std::string RateOutOfBounds(const FrameRate& rate);
// `rate` when it lies within those bounds, else null.
inline const FrameRate* Bounded(const FrameRate* rate) {
    return rate != nullptr && RateInBounds(*rate) ? rate : nullptr;
}

// The caller's --fps (which wins), else the stream's own rate (`streamRate`, null when it states none),
// else 25 frames per second.
inline FrameRate PickRate(const FrameRate* streamRate, const EsOptions& o) {
    if (o.fps > 0) return FrameRateFromFps(o.fps);
    return streamRate != nullptr ? *streamRate : FrameRate{};
}

// The times of the picture of presentation rank `k` at `rate`.
void StampRank(EsFrame& f, std::int64_t k, const FrameRate& rate);

// The rate of the whole stream, once read: PickRate's, with the stream's frame duration and timing
// source in `s.info` and a warning in `r` where the rate was not the stream's own. A rate of the stream's
// own outside the bounds above, with no --fps to replace it, is an error in `r`.
FrameRate ChooseRate(EsStream& s, const FrameRate* streamRate, const EsOptions& o, EsResult& r);

// Gives the pictures of a scan, in decoding order, their presentation times and hands them on. The first
// scan holds one coded sequence at a time (its order counts rank it) and records each picture's rank
// minus its decoding index; a second scan reads that back and hands each picture on at once.
class VideoClock {
  public:
    explicit VideoClock(FrameOut& out)
        : out_(out), offsets_(out.Replaying() ? out.Replay().offsets : empty_) {}

    // The next picture, its times not yet set; `held`: its bytes are in the window (a second scan hands it
    // on at once); `rate`: the frame rate as the stream has told it so far.
    void Add(const EsFrame& frame, PictureOrder order, bool held, const FrameRate& rate);
    // After the last picture: `rate` is the one the whole stream gives (ChooseRate).
    void Finish(const FrameRate& rate);
    std::uint64_t Pictures() const { return index_ + sequence_.size(); }

  private:
    struct Pending {
        EsFrame frame;
        std::int64_t order = 0;
    };
    // Ranks and hands on the open sequence at `rate`.
    void Flush(const FrameRate& rate);

    FrameOut& out_;
    const PackedInts empty_;
    PackedInts::Reader offsets_;
    std::vector<Pending> sequence_;  // the first scan's open coded sequence, 40 bytes a picture
    std::int64_t sequenceId_ = 0;
    std::uint64_t index_ = 0;  // decoding index of the next picture handed on
    bool stamped_ = false;     // some sequence was stamped, at stampedRate_
    FrameRate stampedRate_;
};
