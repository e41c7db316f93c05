// The file as Pause starts it and Stop finishes it: top-level layout per flavour, the media-data size,
// the movie header in front or behind, the free box, the file size, and a failing output.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pins/stream_classifier.h"
#include "support/annexb_units.h"
#include "support/mux_rig.h"
#include "support/test_sample.h"
#include "unit/filter/failing_new.h"

namespace {

// Drives the mux filter through a test rig, then parses the bytes its sink received as MP4 boxes.
// Inputs are connected before the output; then the filter starts, samples are pushed, each stream
// is ended and Stop completes the file, with FinaliseTest holding the helpers for these steps.
// Tests that need the end of the media read bytesWritten after EndOfStream and before Stop,
// because Stop may still append the movie header. Tests with two inputs feed them from two threads
// and join before Stop. The last group repeats this with large allocations failing during Stop.
constexpr REFERENCE_TIME kFrame = 400000;
constexpr std::uint64_t k4GiB = 0x100000000ull;

CMediaType H264Type() {
    return MakeType(MEDIATYPE_Video, FourccSubtype(Fourcc("H264")));
}
CMediaType AacType() {
    return MakeType(MEDIATYPE_Audio, FourccSubtype(0x00FF));
}
CMediaType MpegAudioType() {
    return MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload);
}

// The fixture is read and split once, on first use, and kept until the program ends, so references
// into it stay valid while samples are pushed.
const std::vector<std::vector<std::uint8_t>>& Pictures() {
    static const auto units = H264AccessUnits(ReadFixtureFile("streams/h264_high_bframes.264"));
    return units;
}

std::vector<std::string> TopLevelTypes(const std::vector<std::uint8_t>& file) {
    std::vector<std::string> types;
    for (const BoxSpan& b : Boxes(file)) types.push_back(b.type);
    return types;
}

class FinaliseTest : public ::testing::Test {
  protected:
    MuxSettings& Settings() { return rig.filter->Settings(); }
    // The only input, the output, running.
    CISOMMIPin* Start(const CMediaType& type) {
        CISOMMIPin* pin = rig.Connect(type);
        // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value;
        // a failed connection therefore hands null to the caller.
        EXPECT_NE(pin, nullptr);
        EXPECT_EQ(rig.ConnectOutput(), S_OK);
        EXPECT_EQ(rig.Start(), S_OK);
        return pin;
    }
    // The first `n` pictures of the fixture, 25 fps from `t0`.
    void PushPictures(CISOMMIPin* pin, std::size_t n, REFERENCE_TIME t0 = 0) {
        for (std::size_t i = 0; i < n; ++i) {
            // The pictures start again from the first when the fixture runs out, while the times
            // go on rising with i, so a test can push more pictures than the fixture holds.
            const std::vector<std::uint8_t>& unit = Pictures()[i % Pictures().size()];
            const REFERENCE_TIME t = t0 + static_cast<REFERENCE_TIME>(i) * kFrame;
            TestSample s(unit, t, t + kFrame, i % 25 == 0);
            ASSERT_EQ(pin->Receive(&s), S_OK);
        }
    }
    // Frames last 240000 units of 100 ns, that is 24 ms, and hold 100 equal bytes: eight frames
    // from 0 end at 1920000.
    void PushAudio(CISOMMIPin* pin, std::size_t n, REFERENCE_TIME t0 = 0) {
        for (std::size_t i = 0; i < n; ++i) {
            const REFERENCE_TIME t = t0 + static_cast<REFERENCE_TIME>(i) * 240000;
            TestSample s(std::vector<std::uint8_t>(100, static_cast<std::uint8_t>(i)), t, t + 240000);
            ASSERT_EQ(pin->Receive(&s), S_OK);
        }
    }
    std::vector<std::uint8_t> FinishedFile() {
        EXPECT_EQ(rig.Stop(), S_OK);
        return rig.File().Bytes();
    }

    MuxRig rig;
};

struct LayoutCase {
    std::uint32_t fileType;
    bool uuidBox;
    std::vector<std::string> head;  // the boxes in front of mdat
    // Counts everything in front of the mdat header, the free box included: a 28-byte ftyp and an
    // 8-byte free box give 36.
    std::uint64_t mdatOffset;
};

class LayoutTest : public FinaliseTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, LeadingBoxesThenMediaThenMovieHeader) {
    Settings().fileType = GetParam().fileType;
    Settings().writeUuidBox = GetParam().uuidBox ? 1 : 0;
    CISOMMIPin* pin = Start(H264Type());
    PushPictures(pin, 10);
    ASSERT_EQ(pin->EndOfStream(), S_OK);
    // Taken before Stop: at this point the count is the end of the media, which must also be the
    // end of mdat and the start of moov.
    const std::int64_t mediaEnd = rig.filter->RunState().filterLocked.bytesWritten;
    const std::vector<std::uint8_t> file = FinishedFile();

    const std::vector<BoxSpan> boxes = Boxes(file);
    std::vector<std::string> expected = GetParam().head;
    // The free box sits directly in front of mdat in each flavour, where its 8 bytes can become
    // part of a 64-bit mdat header, as the test past 4 GiB shows.
    expected.insert(expected.end(), {"free", "mdat", "moov"});
    EXPECT_EQ(TopLevelTypes(file), expected);
    ASSERT_EQ(boxes.size(), expected.size());
    const BoxSpan& mdat = boxes[boxes.size() - 2];
    EXPECT_EQ(mdat.offset, GetParam().mdatOffset);
    EXPECT_EQ(mdat.End(), static_cast<std::uint64_t>(mediaEnd)) << "the size covers the media data";
    EXPECT_EQ(boxes.back().offset, static_cast<std::uint64_t>(mediaEnd));
    EXPECT_EQ(rig.File().Size(), mediaEnd + boxes.back().size);
    // The first sample's bytes start right behind the mdat header.
    EXPECT_EQ(pin->Stream().sampleOffsets.Get(0), mdat.Body());
}

// The uuid switch moves mdat from 36 to 80 for type 3, so that box takes 44 bytes. Type 2 gets a
// uuid box even with the switch off.
INSTANTIATE_TEST_SUITE_P(Flavours, LayoutTest,
                         ::testing::Values(LayoutCase{1, false, {"ftyp"}, 44},
                                           LayoutCase{3, false, {"ftyp"}, 36},
                                           LayoutCase{3, true, {"ftyp", "uuid"}, 80},
                                           LayoutCase{2, false, {"ftyp", "uuid"}, 184}));

TEST_F(FinaliseTest, PspProfileCarriesTheCodecsAndTheDateIsKept) {
    Settings().fileType = kFilePsp;
    CISOMMIPin* video = rig.Connect(H264Type());
    CISOMMIPin* audio = rig.Connect(AacType());
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Start(), S_OK);
    // Audio goes in from a second thread while this one pushes the video. The join below comes
    // before Stop, so both streams have ended when the file is completed.
    std::thread audioThread([&] {
        PushAudio(audio, 8);
        audio->EndOfStream();
    });
    PushPictures(video, 5);
    video->EndOfStream();
    audioThread.join();
    const std::vector<std::uint8_t> file = FinishedFile();

    ASSERT_GT(file.size(), 200u);
    const std::uint8_t mp4a[8] = {'m', 'p', '4', 'a', 0x00, 0x00, 0x02, 0x0F};
    // The codec entries are looked up at fixed offsets from the start of the file, audio at 96 and
    // video at 140. The size check above keeps both ranges inside the file.
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 96, file.begin() + 104),
              std::vector<std::uint8_t>(mp4a, mp4a + 8));
    const AvcConfig& avc = video->Stream().avc;
    // The last three bytes depend on the stream, so they come from the configuration the pin
    // holds; the next check ties its profile to the fixture.
    const std::uint8_t avc1[8] = {'a', 'v', 'c', '1', 0x01, avc.avcProfile, avc.avcConstraints, avc.avcLevel};
    EXPECT_EQ(avc.avcProfile, 100u) << "High profile, from the fixture's SPS";
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 140, file.begin() + 148),
              std::vector<std::uint8_t>(avc1, avc1 + 8));
    EXPECT_GE(Settings().modificationTime.year, 2024) << "the clock's date stays in the settings";
}

TEST_F(FinaliseTest, MediaPast4GiBGetsTheLargeHeader) {
    CISOMMIPin* pin = Start(H264Type());
    // The sink's file is sparse: the media land past 4 GiB without 4 GiB being written.
    const std::int64_t leading = rig.filter->RunState().filterLocked.bytesWritten;
    // Moves the write position after Start has written the leading boxes and before the first
    // sample, so that every sample offset lies above 4 GiB.
    rig.filter->SetBytesWritten(static_cast<std::int64_t>(k4GiB) + 1000);
    PushPictures(pin, 10);
    ASSERT_EQ(pin->EndOfStream(), S_OK);
    const std::uint64_t mediaEnd =
        static_cast<std::uint64_t>(rig.filter->RunState().filterLocked.bytesWritten);
    ASSERT_EQ(rig.Stop(), S_OK);

    // Only the needed parts are read, since the whole file would take more than 4 GiB of memory.
    const std::vector<std::uint8_t> head = rig.File().Read(0, static_cast<std::size_t>(leading));
    ASSERT_EQ(leading, 44) << "ftyp 28, free 8, mdat 8";
    // A box size of 1 says that a 64-bit size follows the type. The free box at 28 and the short
    // mdat header at 36 together give the 16 bytes this form needs, so the media stay where they
    // are. The size counts from the new header's start, hence mediaEnd - 28.
    EXPECT_EQ(ReadBE(head, 28, 4), 1u) << "the free box became the 64-bit mdat header";
    EXPECT_EQ(std::string(head.begin() + 32, head.begin() + 36), "mdat");
    EXPECT_EQ(ReadBE(head, 36, 8), mediaEnd - 28);

    const std::vector<std::uint8_t> tail = rig.File().Read(mediaEnd, 8);
    const std::uint64_t moovSize = ReadBE(tail, 0, 4);
    EXPECT_EQ(std::string(tail.begin() + 4, tail.end()), "moov");
    EXPECT_EQ(rig.File().Size(), mediaEnd + moovSize);
    std::vector<std::uint8_t> moov = rig.File().Read(mediaEnd, static_cast<std::size_t>(moovSize));
    BoxSpan co64;
    // Box positions here are relative to the moov buffer, but the offset stored in co64 counts
    // from the start of the file. Version, flags and entry count take 8 bytes in front of the
    // first 64-bit offset.
    ASSERT_TRUE(FindPath(moov, Boxes(moov).front(), {"trak", "mdia", "minf", "stbl", "co64"}, co64));
    EXPECT_EQ(ReadBE(moov, co64.Body() + 8, 8), pin->Stream().sampleOffsets.Get(0));
    EXPECT_GT(pin->Stream().sampleOffsets.Get(0), k4GiB);
}

TEST_F(FinaliseTest, ReservedAreaHoldsTheHeaderAndAFreeBox) {
    Settings().reserveHeader = 1;
    Settings().expectedDuration = 20000000;  // 2 s
    CISOMMIPin* pin = Start(H264Type());
    const std::uint32_t reserved = rig.filter->RunState().filterLocked.reservedHeaderSize;
    PushPictures(pin, 20);
    ASSERT_EQ(pin->EndOfStream(), S_OK);
    const std::int64_t mediaEnd = rig.filter->RunState().filterLocked.bytesWritten;
    const std::vector<std::uint8_t> file = FinishedFile();

    // The first free box is what the movie header leaves of the reserved area; the second is the
    // small one in front of mdat.
    EXPECT_EQ(TopLevelTypes(file), (std::vector<std::string>{"ftyp", "moov", "free", "free", "mdat"}));
    const std::vector<BoxSpan> boxes = Boxes(file);
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[1].offset, 28u);
    EXPECT_EQ(boxes[1].size + boxes[2].size, reserved) << "the free box covers the rest of the reserved area";
    EXPECT_EQ(static_cast<std::int64_t>(file.size()), mediaEnd) << "the file ends with the media";
    EXPECT_EQ(boxes[4].End(), static_cast<std::uint64_t>(mediaEnd));
}

TEST_F(FinaliseTest, ReservedAreaTooSmallLeavesTheMediaIntact) {
    Settings().reserveHeader = 1;
    // One unit is 100 ns, while the 150 pictures of 40 ms each last 6 s, so the tables outgrow the
    // reserved area.
    Settings().expectedDuration = 1;  // far too short for what comes
    CISOMMIPin* pin = Start(H264Type());
    const std::uint32_t reserved = rig.filter->RunState().filterLocked.reservedHeaderSize;
    PushPictures(pin, 150);
    ASSERT_EQ(pin->EndOfStream(), S_OK);
    const std::int64_t mediaEnd = rig.filter->RunState().filterLocked.bytesWritten;
    const std::vector<std::uint8_t> file = FinishedFile();

    EXPECT_EQ(TopLevelTypes(file), (std::vector<std::string>{"ftyp", "free", "free", "mdat", "moov"}));
    const std::vector<BoxSpan> boxes = Boxes(file);
    ASSERT_EQ(boxes.size(), 5u);
    // The reserved area stays as one free box of its full size, and the movie header goes behind
    // the media instead.
    EXPECT_EQ(boxes[1].size, reserved);
    EXPECT_GT(boxes[4].size, reserved) << "the header did not fit";
    EXPECT_EQ(boxes[4].offset, static_cast<std::uint64_t>(mediaEnd));
    // Every sample still holds its bytes: the first picture's payload starts with its first NAL's length.
    const StreamState& s = pin->Stream();
    for (std::uint32_t i = 0; i < s.sampleOffsets.Count(); ++i) {
        const std::uint64_t at = s.sampleOffsets.Get(i);
        ASSERT_GE(at, boxes[3].Body());
        // A sample begins with the 4-byte length of its first NAL, so that length plus 4 cannot
        // exceed the sample's size. A header or zeros written over the media could break one of
        // these two checks.
        EXPECT_LE(ReadBE(file, at, 4) + 4, s.sampleSizes.Get(i)) << "sample " << i;
        EXPECT_NE(ReadBE(file, at, 4), 0u) << "sample " << i;
    }
}

TEST_F(FinaliseTest, FailedWriteIsReportedAndNotified) {
    CISOMMIPin* pin = Start(H264Type());
    PushPictures(pin, 5);
    ASSERT_EQ(pin->EndOfStream(), S_OK);
    // Writes fail only from here on: the media are already stored, and the error comes from the
    // writing that Stop does.
    rig.sink->pin.stream.failWrites = true;
    EXPECT_EQ(rig.Stop(), STG_E_MEDIUMFULL);
    int aborts = 0;
    for (const GraphEvent& e : rig.graph.Events()) {
        if (e.code != EC_ERRORABORT) continue;
        ++aborts;
        EXPECT_EQ(static_cast<HRESULT>(e.param1), STG_E_MEDIUMFULL);
    }
    EXPECT_EQ(aborts, 1);
}

TEST_F(FinaliseTest, OnlyAStartedFileIsFinished) {
    CISOMMIPin* pin = rig.Connect(H264Type());
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    EXPECT_EQ(rig.Stop(), S_OK);
    EXPECT_EQ(rig.sink->pin.stream.writes, 0) << "no Pause, no file";

    ASSERT_EQ(rig.Start(), S_OK);
    PushPictures(pin, 5);
    ASSERT_EQ(pin->EndOfStream(), S_OK);
    const std::vector<std::uint8_t> file = FinishedFile();
    // Equal bytes alone would not reveal a rewrite with the same content, so the number of writes
    // is compared as well.
    const int writes = rig.sink->pin.stream.writes;
    EXPECT_EQ(rig.Stop(), S_OK);
    EXPECT_EQ(rig.sink->pin.stream.writes, writes) << "a second Stop leaves the file alone";
    EXPECT_EQ(rig.File().Bytes(), file);
}

TEST_F(FinaliseTest, LaterTrackGetsAStartDelay) {
    CISOMMIPin* video = rig.Connect(H264Type());
    CISOMMIPin* audio = rig.Connect(MpegAudioType());
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Start(), S_OK);
    std::thread audioThread([&] {
        PushAudio(audio, 20, 4000000);  // 0.4 s after the video
        audio->EndOfStream();
    });
    PushPictures(video, 25);
    video->EndOfStream();
    audioThread.join();
    const std::vector<std::uint8_t> file = FinishedFile();

    EXPECT_EQ(video->Stream().firstStartTime, 0);
    EXPECT_EQ(audio->Stream().firstStartTime, 4000000);
    const std::vector<BoxSpan> top = Boxes(file);
    ASSERT_EQ(top.back().type, "moov");
    const std::vector<BoxSpan> traks = Children(file, top.back(), "trak");
    ASSERT_EQ(traks.size(), 2u);
    BoxSpan elst;
    EXPECT_FALSE(FindPath(file, traks[0], {"edts", "elst"}, elst)) << "the first track starts the movie";
    ASSERT_TRUE(FindPath(file, traks[1], {"edts", "elst"}, elst));
    // Version and flags come first in the body, then the entry count at 4, the first entry's
    // duration at 8 and its media time at 12. These positions are those of the version 0 layout
    // with its 32-bit fields.
    EXPECT_GE(ReadBE(file, elst.Body() + 4, 4), 2u) << "an empty edit, then the media";
    EXPECT_EQ(ReadBE(file, elst.Body() + 8, 4), 36000u) << "0.4 s at the movie timescale 90000";
    EXPECT_EQ(ReadBE(file, elst.Body() + 12, 4), 0xFFFFFFFFu) << "media_time -1: empty";
}

}  // namespace

namespace {

// A movie header built while memory runs short: 20,000 pictures, whose tables need the header to grow
// past 64 KiB, and a few or as many audio frames of varying sizes. The failures start above the 64 KiB the test's file
// takes its chunks in.
struct HeaderMemoryCase {
    const char* name;
    std::size_t audioFrames;
    std::size_t failFrom;  // allocations of at least this many bytes fail while Stop runs; 0: none
    HRESULT stop;
    std::vector<std::string> handlers;  // of the tracks the header describes, in order
    std::int64_t leftOut;               // parameter 2 of the header event; -1: no event
};

class HeaderMemory : public FinaliseTest, public ::testing::WithParamInterface<HeaderMemoryCase> {};

// Lets gtest show the case by its name when a check fails; without this operator it would print
// the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const HeaderMemoryCase& c) {
    return os << c.name;
}

TEST_P(HeaderMemory, TracksThatCannotBeDescribedAreLeftOutAndReported) {
    const HeaderMemoryCase& c = GetParam();
    CISOMMIPin* video = rig.Connect(H264Type());
    ASSERT_NE(video, nullptr);
    rig.filter->GetPinCount();
    CISOMMIPin* audio = rig.Connect(MpegAudioType());
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Start(), S_OK);
    // Each input from a thread of its own, as separate sources feed them.
    std::thread videoSource([&] {
        // The sizes of 20,000 samples at four bytes each already take 80,000 bytes, more than the
        // 65,536 that a single allocation can still get in the failing cases.
        PushPictures(video, 20000);
        EXPECT_EQ(video->EndOfStream(), S_OK);
    });
    // Frames of differing sizes, so that the track has a size table.
    for (std::size_t i = 0; i < c.audioFrames; ++i) {
        const REFERENCE_TIME t = static_cast<REFERENCE_TIME>(i) * 240000;
        TestSample frame(std::vector<std::uint8_t>(100 + i % 7, 0x55), t, t + 240000);
        ASSERT_EQ(audio->Receive(&frame), S_OK);
    }
    EXPECT_EQ(audio->EndOfStream(), S_OK);
    videoSource.join();
    // Set only after both inputs have ended, so that the failures hit Stop and not the pushing of
    // samples. Stop's result is kept and checked after they are switched off again, because
    // reading the file back needs large allocations itself.
    failing_new::FailFrom(c.failFrom);
    const HRESULT stopped = rig.Stop();
    failing_new::FailFrom(0);
    EXPECT_EQ(stopped, c.stop);

    const std::vector<std::uint8_t> file = rig.File().Bytes();
    std::vector<std::string> handlers;
    for (const BoxSpan& top : Boxes(file)) {
        // Without a moov box the list stays empty, just as with a moov box that has no tracks; the
        // last case accepts either.
        if (top.type != "moov") continue;
        for (const BoxSpan& trak : Children(file, top, "trak")) {
            BoxSpan hdlr;
            ASSERT_TRUE(FindPath(file, trak, {"mdia", "hdlr"}, hdlr));
            handlers.emplace_back(reinterpret_cast<const char*>(file.data() + hdlr.Body() + 8), 4);
        }
    }
    EXPECT_EQ(handlers, c.handlers);
    std::int64_t leftOut = -1;
    for (const GraphEvent& e : rig.graph.Events()) {
        if (e.code != M4MUX_EC_HEADER_WRITE_FAILED) continue;
        EXPECT_EQ(static_cast<HRESULT>(e.param1), E_OUTOFMEMORY);
        leftOut = static_cast<std::int64_t>(e.param2);
    }
    EXPECT_EQ(leftOut, c.leftOut);
}

// The limit of 65537 lets requests of exactly 64 KiB through. With 20 audio frames only the video
// is left out and Stop still succeeds; with 20,000 of each no track can be described, and Stop
// returns E_OUTOFMEMORY.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderMemory,
    testing::Values(HeaderMemoryCase{"enough memory", 20, 0, S_OK, {"vide", "soun"}, -1},
                    HeaderMemoryCase{"the video's tables do not fit", 20, 65537, S_OK, {"soun"}, 1},
                    HeaderMemoryCase{"no track's tables fit", 20000, 65537, E_OUTOFMEMORY, {}, 2}));

}  // namespace
