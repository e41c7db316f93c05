// What the filter takes it keeps: a connection it accepts becomes a track, and every sample the intake
// accepts reaches the file, however the streams end.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

#include "pins/stream_classifier.h"
#include "support/mux_rig.h"
#include "support/test_sample.h"
#include "unit/pins/intake_support.h"

namespace {

using namespace intake_test;
using Bytes = std::vector<std::uint8_t>;

// The NAL units of an Annex B access unit, without their start codes.
std::vector<Bytes> NalUnits(const Bytes& au) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) starts.push_back(i + 3);
    std::vector<Bytes> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
        while (end > starts[k] && au[end - 1] == 0) --end;
        units.emplace_back(au.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           au.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

void PutLength(Bytes& b, std::size_t n, std::uint32_t size) {
    for (std::uint32_t i = size; i-- > 0;) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// The fixture's access units as an AVC1 source delivers them: each NAL unit behind a big-endian length of
// `size` bytes, the parameter sets only in the format block's sequence header (2-byte lengths).
struct LengthPrefixed {
    Bytes sequenceHeader;
    std::vector<Bytes> samples;
};
LengthPrefixed ToLengthPrefixed(const std::vector<Bytes>& units, std::uint32_t size) {
    LengthPrefixed out;
    bool haveSets = false;
    for (const Bytes& au : units) {
        Bytes sample;
        for (const Bytes& nal : NalUnits(au)) {
            const int type = nal[0] & 0x1F;
            if (type == 7 || type == 8) {
                if (!haveSets) {
                    PutLength(out.sequenceHeader, nal.size(), 2);
                    out.sequenceHeader.insert(out.sequenceHeader.end(), nal.begin(), nal.end());
                }
                continue;
            }
            PutLength(sample, nal.size(), size);
            sample.insert(sample.end(), nal.begin(), nal.end());
        }
        haveSets = haveSets || !out.sequenceHeader.empty();
        out.samples.push_back(sample);
    }
    return out;
}

// The AVC1 subtype with an MPEG2VIDEOINFO whose dwFlags give the NAL length size.
CMediaType Avc1Type(const Bytes& sequenceHeader, std::uint32_t lengthSize) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    const GUID subtype = FourccSubtype(Fourcc("AVC1"));
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    Bytes block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + sequenceHeader.size(), 0);
    MPEG2VIDEOINFO info{};
    info.hdr.dwBitRate = 1000000;
    info.hdr.AvgTimePerFrame = kFrame;
    info.hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.hdr.bmiHeader.biWidth = 160;
    info.hdr.bmiHeader.biHeight = 120;
    info.cbSequenceHeader = static_cast<DWORD>(sequenceHeader.size());
    info.dwFlags = lengthSize;
    std::memcpy(block.data(), &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    std::copy(sequenceHeader.begin(), sequenceHeader.end(), block.begin() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return mt;
}

CMediaType AacType() {
    return MakeType(MEDIATYPE_Audio, FourccSubtype(0x00FF));
}

// What a run left in the file for one stream: each sample's bytes and time, and the parameter sets.
struct Track {
    std::vector<Bytes> samples;
    std::vector<std::uint64_t> pts;
    std::vector<Bytes> sps;
    std::vector<Bytes> pps;
};
Track TrackOf(MuxRig& rig, const CISOMMIPin* pin) {
    const StreamState& s = pin->Stream();
    Track t;
    for (std::uint32_t i = 0; i < s.sampleSizes.Count(); ++i) {
        t.samples.push_back(rig.File().Read(s.sampleOffsets.Get(i), s.sampleSizes.Get(i)));
        t.pts.push_back(s.samplePresentationTimes.Get(i));
    }
    if (s.kind == StreamKind::kH264) {
        for (int i = 0; i < s.avc.spsCount; ++i)
            t.sps.emplace_back(s.avc.sps[i].bytes, s.avc.sps[i].bytes + s.avc.sps[i].nalLength);
        for (int i = 0; i < s.avc.ppsCount; ++i)
            t.pps.emplace_back(s.avc.pps[i].bytes, s.avc.pps[i].bytes + s.avc.pps[i].nalLength);
    }
    return t;
}

// One input's samples, each a frame long from 0.
struct Feed {
    CMediaType type;
    std::vector<Bytes> samples;
    REFERENCE_TIME step = kFrame;
};

// Connects the feeds (in order), runs the filter, delivers every feed's samples and then ends the
// streams (`stop` false) or stops the filter with the samples still queued. Null when a connection was
// refused.
struct Outcome {
    bool connected = false;
    std::vector<Track> tracks;
    std::vector<std::size_t> accepted;  // samples whose Receive answered S_OK, per feed
    LONG_PTR videoDropped = 0;  // video samples the dropped-samples event named
};
Outcome RunFeeds(MuxRig& rig, const std::vector<Feed>& feeds, bool stop) {
    Outcome o;
    std::vector<CISOMMIPin*> pins;
    for (const Feed& f : feeds) {
        CISOMMIPin* pin = rig.Connect(f.type);
        if (pin == nullptr) return o;
        pins.push_back(pin);
    }
    o.connected = true;
    EXPECT_EQ(rig.ConnectOutput(), S_OK);
    EXPECT_EQ(rig.Start(), S_OK);
    for (std::size_t k = 0; k < feeds.size(); ++k) {
        std::size_t accepted = 0;
        for (std::size_t i = 0; i < feeds[k].samples.size(); ++i) {
            const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i) * feeds[k].step;
            TestSample sample(feeds[k].samples[i], start, start + feeds[k].step);
            if (pins[k]->Receive(&sample) == S_OK) ++accepted;
        }
        o.accepted.push_back(accepted);
    }
    if (!stop) {
        for (CISOMMIPin* pin : pins) EXPECT_EQ(pin->EndOfStream(), S_OK);
    }
    EXPECT_EQ(rig.Stop(), S_OK);
    for (CISOMMIPin* pin : pins) o.tracks.push_back(TrackOf(rig, pin));
    for (const GraphEvent& e : rig.graph.Events())
        if (e.code == M4MUX_EC_SAMPLES_DROPPED) o.videoDropped += e.param1;
    return o;
}

std::vector<Bytes> FixtureUnits() {
    return H264AccessUnits(ReadFixtureFile("streams/h264_high_bframes.264"));
}

struct KeepCase {
    const char* name;
    std::function<std::vector<Feed>()> feeds;
    bool stop;  // stopped with the queues full instead of ended
    // Checks the outcome; `annexB` is the video track the fixture's Annex B stream gives.
    std::function<void(const Outcome&, const Track& annexB)> check;
};

std::ostream& operator<<(std::ostream& os, const KeepCase& c) {
    return os << c.name;
}

class IntakeKeeps : public ::testing::TestWithParam<KeepCase> {};

TEST_P(IntakeKeeps, WhatIsAcceptedIsWritten) {
    const KeepCase& c = GetParam();
    MuxRig reference;
    const Outcome annexB = RunFeeds(reference, {{VideoType("H264"), FixtureUnits()}}, false);
    ASSERT_TRUE(annexB.connected);
    ASSERT_EQ(annexB.tracks[0].samples.size(), FixtureUnits().size());
    MuxRig rig;
    c.check(RunFeeds(rig, c.feeds(), c.stop), annexB.tracks[0]);
}

// Length-prefixed H.264 is stored exactly as the same pictures in Annex B are.
void SameAsAnnexB(const Outcome& o, const Track& annexB) {
    ASSERT_TRUE(o.connected);
    ASSERT_EQ(o.tracks.size(), 1u);
    EXPECT_EQ(o.tracks[0].samples, annexB.samples);
    EXPECT_EQ(o.tracks[0].pts, annexB.pts);
    EXPECT_EQ(o.tracks[0].sps, annexB.sps);
    EXPECT_EQ(o.tracks[0].pps, annexB.pps);
}

void Refused(const Outcome& o, const Track&) {
    EXPECT_FALSE(o.connected);
}

// Every sample that Receive accepted is in the track.
void AllAcceptedKept(const Outcome& o, const Track&) {
    ASSERT_TRUE(o.connected);
    for (std::size_t k = 0; k < o.tracks.size(); ++k) {
        EXPECT_EQ(o.tracks[k].samples.size(), o.accepted[k]) << "input " << k;
    }
}

CMediaType WithoutFormat(CMediaType mt) {
    mt.SetFormatType(&GUID_NULL);
    mt.ResetFormatBuffer();
    return mt;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntakeKeeps,
    testing::Values(
        KeepCase{"AVC1 with 4-byte lengths",
                 [] {
                     const LengthPrefixed l = ToLengthPrefixed(FixtureUnits(), 4);
                     return std::vector<Feed>{{Avc1Type(l.sequenceHeader, 4), l.samples}};
                 },
                 false, SameAsAnnexB},
        KeepCase{"AVC1 with 2-byte lengths",
                 [] {
                     const LengthPrefixed l = ToLengthPrefixed(FixtureUnits(), 2);
                     return std::vector<Feed>{{Avc1Type(l.sequenceHeader, 2), l.samples}};
                 },
                 false, SameAsAnnexB},
        KeepCase{"an unknown video subtype is refused",
                 [] { return std::vector<Feed>{{VideoType("XVID"), {Idr()}}}; }, false, Refused},
        KeepCase{"MPEG-1 audio packets are refused",
                 [] { return std::vector<Feed>{{MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet), {Bytes(9)}}}; },
                 false, Refused},
        KeepCase{"H.264 without a format block is refused",
                 [] { return std::vector<Feed>{{WithoutFormat(VideoType("H264")), {Idr()}}}; }, false, Refused},
        // Two H.264 streams one after the other (160x120 High, then 96x72 Main): the second would be
        // decoded with the first's parameters, so it ends the stream, and the track is the first stream,
        // its parameter sets the first's.
        KeepCase{"H.264 whose SPS changes to another size and profile",
                 [] {
                     std::vector<Bytes> units = FixtureUnits();
                     for (const Bytes& u : H264AccessUnits(ReadFixtureFile("h264/main_bframes.264")))
                         units.push_back(u);
                     return std::vector<Feed>{{VideoType("H264"), units}};
                 },
                 false,
                 [](const Outcome& o, const Track& annexB) {
                     ASSERT_TRUE(o.connected);
                     EXPECT_EQ(o.accepted[0], annexB.samples.size());
                     EXPECT_EQ(o.tracks[0].samples, annexB.samples);
                     EXPECT_EQ(o.tracks[0].sps, annexB.sps);
                     EXPECT_EQ(o.tracks[0].pps, annexB.pps);
                 }},
        // x265 --interlace tff: every field picture its own access unit, 50 a second, each at its time.
        KeepCase{"HEVC field pictures through the frame parser",
                 [] {
                     return std::vector<Feed>{{VideoType("HEVC"),
                                               HevcAccessUnits(ReadFixtureFile("hevc/fields_tff.265")), 200000}};
                 },
                 false,
                 [](const Outcome& o, const Track&) {
                     ASSERT_TRUE(o.connected);
                     const std::size_t fields = HevcAccessUnits(ReadFixtureFile("hevc/fields_tff.265")).size();
                     ASSERT_EQ(o.tracks[0].samples.size(), fields);
                     for (std::size_t i = 0; i < fields; ++i) EXPECT_EQ(o.tracks[0].pts[i], i * 200000u) << i;
                     EXPECT_EQ(o.videoDropped, 0);  // the end of stream drained the parser
                 }},
        // The video's second key frame ends its run; the worker then waits for audio that never comes,
        // so the pictures after it are still queued when the filter stops.
        KeepCase{"stopped while the video queue holds pictures",
                 [] {
                     return std::vector<Feed>{{VideoType("H264"), FixtureUnits()}, {AacType(), {}}};
                 },
                 true, AllAcceptedKept},
        KeepCase{"stopped while both queues hold samples",
                 [] {
                     std::vector<Bytes> audio(120, Bytes(200, 0x21));
                     return std::vector<Feed>{{VideoType("H264"), FixtureUnits()}, {AacType(), audio, 213333}};
                 },
                 true, AllAcceptedKept},
        // The frame parser hands on an access unit once the next one begins: at a stop without the
        // stream's end the last is still inside it, and the application is told of it.
        KeepCase{"HEVC through the frame parser stopped without its end",
                 [] {
                     return std::vector<Feed>{{VideoType("HEVC"),
                                               HevcAccessUnits(ReadFixtureFile("hevc/fields_tff.265")), 200000}};
                 },
                 true,
                 [](const Outcome& o, const Track&) {
                     ASSERT_TRUE(o.connected);
                     EXPECT_EQ(o.tracks[0].samples.size() + static_cast<std::size_t>(o.videoDropped), o.accepted[0]);
                 }}));

}  // namespace
