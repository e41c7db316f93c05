/*
 * Turns the order counts of pictures arriving in decoding order into presentation times at a
 * constant frame rate. On a first scan Add gathers one sequence, Flush ranks and stamps it, and
 * Finish flushes the last one and records the final rate. A replay needs only that rate and the
 * recorded offsets, so Add stamps each picture at once.
 */
#include <algorithm>
#include <cstdio>

#include "es/video_timing.h"

// Both ends are computed from the rank itself, so rounding does not accumulate and a picture ends
// where the next rank begins. With num 10010000000 and den 30000, ranks 0, 1 and 2 start at 0,
// 333666 and 667333.
void StampRank(EsFrame& f, std::int64_t k, const FrameRate& rate) {
    auto at = [&](std::int64_t n) { return n * rate.num / rate.den; };
    f.pts = at(k);
    f.duration = at(k + 1) - f.pts;
}

std::string RateOutOfBounds(const FrameRate& rate) {
    const double fps = rate.num > 0 && rate.den > 0
                           ? 10000000.0 * static_cast<double>(rate.den) / static_cast<double>(rate.num)
                           : 0.0;
    char text[160];
    std::snprintf(text, sizeof text,
                  "the stream states a frame rate of %g frames per second, outside %g to %g (use --fps)", fps,
                  kLeastFps, kMostFps);
    return text;
}

FrameRate ChooseRate(EsStream& s, const FrameRate* streamRate, const EsOptions& o, EsResult& r) {
    if (streamRate != nullptr && !RateInBounds(*streamRate) && !(o.fps > 0)) {
        r.error = RateOutOfBounds(*streamRate);
        return FrameRate{};
    }
    if (o.fps > 0) {
        if (streamRate) r.warning = "the stream states its own frame rate; --fps replaces it";
    } else if (streamRate) {
        s.info.timingFromStream = true;
    } else {
        r.warning = "the stream carries no frame rate; assuming 25 frames per second (use --fps)";
    }
    const FrameRate rate = PickRate(streamRate, o);
    s.info.frameDuration = rate.num / rate.den;
    return rate;
}

void VideoClock::Add(const EsFrame& frame, PictureOrder order, bool held, const FrameRate& rate) {
    if (out_.Replaying()) {
        EsFrame f = frame;
        const auto index = static_cast<std::int64_t>(index_++);
        // The index counts through the whole stream, so adding the recorded offset gives back the
        // stream-wide rank. The rate is the one Finish recorded; the argument is ignored here.
        StampRank(f, index + offsets_.Next(), out_.Replay().rate);
        out_.Put(f, held);
        return;
    }
    // Sequences follow one another in decoding order, so ranking each alone ranks the whole stream.
    if (!sequence_.empty() && order.sequence != sequenceId_) Flush(rate);
    sequenceId_ = order.sequence;
    sequence_.push_back({frame, order.order});
}

void VideoClock::Flush(const FrameRate& rate) {
    const std::size_t n = sequence_.size();
    std::vector<std::uint32_t> byOrder(n);
    for (std::size_t i = 0; i < n; ++i) byOrder[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(byOrder.begin(), byOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
        return sequence_[a].order < sequence_[b].order;
    });
    // The inverse of byOrder: order counts 0, 8, 4, 2 in decoding order give ranks 0, 3, 2, 1 and
    // offsets 0, 2, 0, -2.
    std::vector<std::int64_t> rank(n);
    for (std::size_t k = 0; k < n; ++k) rank[byOrder[k]] = static_cast<std::int64_t>(k);
    // Earlier sequences were already handed on with times at the older rate, so a change of rate
    // marks the record as not exact.
    if (stamped_ && !(rate == stampedRate_)) out_.Record().exact = false;
    stamped_ = true;
    stampedRate_ = rate;
    for (std::size_t i = 0; i < n; ++i) {
        EsFrame& f = sequence_[i].frame;
        out_.Record().offsets.Append(rank[i] - static_cast<std::int64_t>(i));
        StampRank(f, static_cast<std::int64_t>(index_ + rank[i]), rate);
        out_.Put(f, false);
    }
    index_ += n;
    sequence_.clear();
}

void VideoClock::Finish(const FrameRate& rate) {
    if (out_.Replaying()) return;
    if (!sequence_.empty()) Flush(rate);
    if (stamped_ && !(rate == stampedRate_)) out_.Record().exact = false;
    out_.Record().rate = rate;
}
