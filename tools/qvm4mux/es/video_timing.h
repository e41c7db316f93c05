// Presentation times of a video stream from per-picture order counts: pictures of one coded sequence are
// ranked by their order count, and rank k of the whole stream plays at k frame durations.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "es/es_stream.h"

struct PictureOrder {
    std::int64_t sequence = 0;  // increments at every IDR / IRAP that starts a coded sequence
    std::int64_t order = 0;     // order count inside the sequence
};

// Frame duration in exact 100-ns units: num / den.
struct FrameRate {
    std::int64_t num = 400000;  // 25 frames per second
    std::int64_t den = 1;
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

// Fills pts and duration of `frames` (decoding order) from their picture orders.
inline void AssignPresentationTimes(std::vector<EsFrame>& frames, const std::vector<PictureOrder>& orders,
                                    const FrameRate& rate) {
    std::vector<std::size_t> idx(frames.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
        if (orders[a].sequence != orders[b].sequence) return orders[a].sequence < orders[b].sequence;
        return orders[a].order < orders[b].order;
    });
    auto at = [&](std::int64_t k) { return k * rate.num / rate.den; };
    for (std::size_t k = 0; k < idx.size(); ++k) {
        EsFrame& f = frames[idx[k]];
        f.pts = at(static_cast<std::int64_t>(k));
        f.duration = at(static_cast<std::int64_t>(k) + 1) - f.pts;
    }
}

// Stamps `s.frames` at the stream's own frame rate (`streamRate`, null when the stream states none), at
// the caller's --fps (which wins), or at 25 frames per second with a warning in `r`.
inline void StampVideo(EsStream& s, const std::vector<PictureOrder>& orders, const FrameRate* streamRate,
                       const EsOptions& o, EsResult& r) {
    FrameRate rate;
    if (o.fps > 0) {
        rate = FrameRateFromFps(o.fps);
        if (streamRate) r.warning = "the stream states its own frame rate; --fps replaces it";
    } else if (streamRate) {
        rate = *streamRate;
        s.info.timingFromStream = true;
    } else {
        r.warning = "the stream carries no frame rate; assuming 25 frames per second (use --fps)";
    }
    s.info.frameDuration = rate.num / rate.den;
    AssignPresentationTimes(s.frames, orders, rate);
}
