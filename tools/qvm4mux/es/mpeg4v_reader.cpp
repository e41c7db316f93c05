// MPEG-4 Visual elementary streams: one sample per VOP, carrying the configuration headers that precede
// it; times from the VOP time fields and the VOL's time resolution.
#include <algorithm>
#include <map>

#include "es/annexb_scanner.h"
#include "es/bits.h"
#include "es/es_stream.h"
#include "es/frame_out.h"
#include "es/video_timing.h"

namespace {

struct Vol {
    std::uint32_t resolution = 0, incrementBits = 1, fixedIncrement = 0, width = 0, height = 0;
};

// Fills `out` only from a header that parses whole: a later layer header starts from nothing.
bool ParseVol(const std::uint8_t* p, std::size_t n, Vol* out) {
    Vol v;
    Bits b(p, n);
    b.flag();  // random_accessible_vol
    b.u(8);    // video_object_type_indication
    std::uint32_t verid = 1;
    if (b.flag()) {
        verid = b.u(4);
        b.u(3);
    }
    if (b.u(4) == 15) b.skip(16);  // extended pixel aspect ratio
    if (b.flag()) {                // vol_control_parameters
        b.skip(3);
        if (b.flag()) b.skip(79);  // vbv parameters
    }
    const std::uint32_t shape = b.u(2);
    if (shape == 3 && verid != 1) b.skip(4);
    if (!b.flag()) return false;  // marker
    v.resolution = b.u(16);
    if (!b.flag() || v.resolution == 0) return false;
    while ((1u << v.incrementBits) < v.resolution) ++v.incrementBits;
    if (b.flag()) v.fixedIncrement = b.u(static_cast<int>(v.incrementBits));
    // Only rectangular video states its picture size, which the file's track needs; a layer header without
    // one (or with an empty one) is not taken, whether the stream's own or bytes that merely look like it.
    if (shape != 0 || !b.flag()) return false;
    v.width = b.u(13);
    if (!b.flag()) return false;
    v.height = b.u(13);
    if (!b.ok() || v.width == 0 || v.height == 0) return false;
    *out = v;
    return true;
}

// The most of the bytes after a start code its header parsers look at.
constexpr std::size_t kHeaderBytes = 64 * 1024;

bool IsHeaderCode(std::uint8_t c) {
    return c <= 0x2F || c == 0xB0 || c == 0xB3 || c == 0xB5;
}

// Picture `i` of decoding order at `fps`.
void StampByIndex(EsFrame& f, std::uint64_t i, double fps) {
    f.pts = static_cast<std::int64_t>(static_cast<double>(i) * 10000000.0 / fps + 0.5);
    f.duration = static_cast<std::int64_t>(static_cast<double>(i + 1) * 10000000.0 / fps + 0.5) - f.pts;
}

// A picture at VOP time `tick` whose successor in presentation order is at `next`.
void StampByTicks(EsFrame& f, std::int64_t tick, std::int64_t next, std::int64_t origin,
                  std::uint32_t resolution) {
    auto to100ns = [&](std::int64_t t) { return (t - origin) * 10000000LL / resolution; };
    f.pts = to100ns(tick);
    f.duration = to100ns(next) - f.pts;
}

// The first scan's times, from all the VOP times at once: they decide the origin, the usual distance
// between pictures and the presentation order. Records for a second scan what it needs.
EsResult StampAll(EsStream& s, const Vol& vol, const EsOptions& o, std::vector<EsFrame>& frames,
                  const std::vector<std::int64_t>& ticks, EsTiming& timing) {
    EsResult r;
    const std::int64_t origin = *std::min_element(ticks.begin(), ticks.end());
    std::int64_t step = vol.fixedIncrement;
    if (step == 0) {
        // The most common distance between consecutive presentation times.
        std::vector<std::int64_t> sorted = ticks;
        std::sort(sorted.begin(), sorted.end());
        std::map<std::int64_t, int> hist;
        for (std::size_t i = 1; i < sorted.size(); ++i)
            if (sorted[i] > sorted[i - 1]) ++hist[sorted[i] - sorted[i - 1]];
        int best = 0;
        for (auto [d, c] : hist)
            if (c > best) best = c, step = d;
    }
    if (o.fps > 0 || step == 0) {
        // Times from the caller's (or the default) frame rate, in decoding order.
        const double fps = o.fps > 0 ? o.fps : 25.0;
        if (!(o.fps > 0))
            r.warning = "the stream carries no frame rate; assuming 25 frames per second (use --fps)";
        else if (step != 0)
            r.warning = "the stream states its own frame rate; --fps replaces it";
        timing.byIndex = true;
        timing.fps = fps;
        for (std::size_t i = 0; i < frames.size(); ++i) StampByIndex(frames[i], i, fps);
        s.info.frameDuration = static_cast<std::int64_t>(10000000.0 / fps + 0.5);
    } else {
        if (const FrameRate rate{step * 10000000LL, vol.resolution}; !RateInBounds(rate)) {
            r.error = RateOutOfBounds(rate);
            return r;
        }
        s.info.timingFromStream = true;
        timing.origin = origin;
        timing.step = step;
        std::vector<std::size_t> idx(frames.size());
        for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        std::stable_sort(idx.begin(), idx.end(),
                         [&](std::size_t a, std::size_t c) { return ticks[a] < ticks[c]; });
        std::vector<std::int64_t> next(frames.size());
        for (std::size_t k = 0; k < idx.size(); ++k)
            next[idx[k]] = k + 1 < idx.size() ? ticks[idx[k + 1]] : ticks[idx[k]] + step;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            timing.offsets.Append(next[i] - ticks[i] - step);
            StampByTicks(frames[i], ticks[i], next[i], origin, vol.resolution);
        }
        s.info.frameDuration = step * 10000000LL / vol.resolution;
    }
    r.ok = true;
    return r;
}

}  // namespace

EsResult ReadMpeg4Visual(ByteWindow& w, EsStream& s, const EsOptions& o, FrameOut& out) {
    EsResult r;
    HeldWindow held(w);
    Vol vol;
    bool haveVol = false, sampleHasVop = false;
    std::uint64_t sampleStart = 0;
    std::int64_t timeBase = 0, lastTimeBase = 0;
    // The first scan's pictures and their VOP times in resolution units, decoding order.
    std::vector<EsFrame> frames;
    std::vector<std::int64_t> ticks;
    EsFrame open;
    std::int64_t openTick = 0;
    const PackedInts none;
    PackedInts::Reader gaps(out.Replaying() ? out.Replay().offsets : none);
    std::uint64_t count = 0;
    if (out.WantsBytes()) held.Hold(0);

    auto close = [&](std::uint64_t end) {
        if (!sampleHasVop) return;
        open.size = FrameSize(end - open.offset);
        sampleHasVop = false;
        ++count;
        if (!out.Replaying()) {
            frames.push_back(open);
            ticks.push_back(openTick);
            return;
        }
        const EsTiming& t = out.Replay();
        if (t.byIndex)
            StampByIndex(open, count - 1, t.fps);
        else
            StampByTicks(open, openTick, openTick + t.step + gaps.Next(), t.origin, vol.resolution);
        out.Put(open, held.Holds(open.offset));
        if (out.WantsBytes()) held.Hold(end);
    };
    for (std::uint64_t i = 0, from = 0; !out.Stopped() && FindStartCode(held, from, &i);) {
        from = i + 1;
        std::size_t n = 0;
        const std::uint8_t* at = held.Span(i, &n, 4 + kHeaderBytes);
        const std::uint8_t code = at[3];
        // The header fields after the code.
        const std::uint8_t* fields = at + 4;
        n = std::min(n - 4, kHeaderBytes);
        if (code == 0xB6) {
            if (sampleHasVop) {
                close(i);
                sampleStart = i;
            }
            if (!haveVol) continue;
            Bits vb(fields, n);
            const std::uint32_t type = vb.u(2);
            std::int64_t modulo = 0;
            while (vb.flag() && vb.ok()) ++modulo;
            vb.flag();
            const std::int64_t inc = vb.u(static_cast<int>(vol.incrementBits));
            if (!vb.ok()) continue;
            std::int64_t t;
            if (type != 2) {
                lastTimeBase = timeBase;
                timeBase += modulo;
                t = timeBase * vol.resolution + inc;
            } else {
                t = (lastTimeBase + modulo) * vol.resolution + inc;
            }
            open = EsFrame{};
            open.offset = sampleStart;
            open.sync = type == 0;
            openTick = t;
            sampleHasVop = true;
        } else if (IsHeaderCode(code)) {
            if (sampleHasVop) {
                close(i);
                sampleStart = i;
            }
            if (code >= 0x20 && code <= 0x2F && !haveVol) haveVol = ParseVol(fields, n, &vol);
            if (code == 0xB3) {
                // A group of VOPs restarts the seconds count at its time code.
                Bits gb(fields, n);
                const std::int64_t hours = gb.u(5), minutes = gb.u(6);
                gb.flag();
                const std::int64_t seconds = gb.u(6);
                if (gb.ok()) timeBase = seconds + 60 * (minutes + 60 * hours);
            }
            from = i + 4;
        }
    }
    if (out.Stopped()) return r;
    close(w.Size());
    if (count == 0) {
        r.error = haveVol ? "no MPEG-4 Visual pictures found"
                          : "no MPEG-4 Visual object layer header with a picture size found";
        return r;
    }
    s.info.width = vol.width;
    s.info.height = vol.height;
    if (out.Replaying()) {
        r.ok = true;
        return r;
    }
    r = StampAll(s, vol, o, frames, ticks, out.Record());
    for (const EsFrame& f : frames) out.Put(f, false);
    return r;
}
