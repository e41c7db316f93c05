// MPEG-4 Visual elementary streams: one sample per VOP, carrying the configuration headers that precede
// it; times from the VOP time fields and the VOL's time resolution.
#include <algorithm>
#include <map>

#include "es/annexb_scanner.h"
#include "es/bits.h"
#include "es/es_stream.h"

namespace {

struct Vol {
    std::uint32_t resolution = 0, incrementBits = 1, fixedIncrement = 0, width = 0, height = 0;
};

bool ParseVol(const std::uint8_t* p, std::size_t n, Vol* v) {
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
    v->resolution = b.u(16);
    if (!b.flag() || v->resolution == 0) return false;
    while ((1u << v->incrementBits) < v->resolution) ++v->incrementBits;
    if (b.flag()) v->fixedIncrement = b.u(static_cast<int>(v->incrementBits));
    if (shape == 0) {
        if (!b.flag()) return false;
        v->width = b.u(13);
        if (!b.flag()) return false;
        v->height = b.u(13);
    }
    return b.ok();
}

// The most of the bytes after a start code its header parsers look at.
constexpr std::size_t kHeaderBytes = 64 * 1024;

bool IsHeaderCode(std::uint8_t c) {
    return c <= 0x2F || c == 0xB0 || c == 0xB3 || c == 0xB5;
}

}  // namespace

EsResult ReadMpeg4Visual(ByteWindow& w, EsStream& s, const EsOptions& o) {
    EsResult r;
    Vol vol;
    bool haveVol = false, sampleHasVop = false;
    std::uint64_t sampleStart = 0;
    std::int64_t timeBase = 0, lastTimeBase = 0;
    std::vector<std::int64_t> ticks;  // VOP times in resolution units, decoding order

    auto close = [&](std::uint64_t end) {
        if (!sampleHasVop) return;
        s.frames.back().size = FrameSize(end - s.frames.back().offset);
        sampleHasVop = false;
    };
    for (std::uint64_t i = 0, from = 0; FindStartCode(w, from, &i);) {
        from = i + 1;
        std::size_t held = 0;
        const std::uint8_t* at = w.Span(i, &held, 4 + kHeaderBytes);
        const std::uint8_t code = at[3];
        // The header fields after the code.
        const std::uint8_t* fields = at + 4;
        const std::size_t n = std::min(held - 4, kHeaderBytes);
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
            EsFrame f;
            f.offset = sampleStart;
            f.sync = type == 0;
            s.frames.push_back(f);
            ticks.push_back(t);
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
    close(w.Size());
    if (s.frames.empty()) {
        r.error = haveVol ? "no MPEG-4 Visual pictures found" : "no MPEG-4 Visual object layer header found";
        return r;
    }
    s.info.width = vol.width;
    s.info.height = vol.height;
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
        for (std::size_t i = 0; i < s.frames.size(); ++i) {
            s.frames[i].pts = static_cast<std::int64_t>(i * 10000000.0 / fps + 0.5);
            s.frames[i].duration =
                static_cast<std::int64_t>((i + 1) * 10000000.0 / fps + 0.5) - s.frames[i].pts;
        }
        s.info.frameDuration = static_cast<std::int64_t>(10000000.0 / fps + 0.5);
    } else {
        s.info.timingFromStream = true;
        auto to100ns = [&](std::int64_t t) { return (t - origin) * 10000000LL / vol.resolution; };
        std::vector<std::size_t> idx(s.frames.size());
        for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        std::stable_sort(idx.begin(), idx.end(),
                         [&](std::size_t a, std::size_t c) { return ticks[a] < ticks[c]; });
        for (std::size_t k = 0; k < idx.size(); ++k) {
            EsFrame& f = s.frames[idx[k]];
            f.pts = to100ns(ticks[idx[k]]);
            const std::int64_t next = k + 1 < idx.size() ? ticks[idx[k + 1]] : ticks[idx[k]] + step;
            f.duration = to100ns(next) - f.pts;
        }
        s.info.frameDuration = step * 10000000LL / vol.resolution;
    }
    r.ok = true;
    return r;
}
