/*
 * Checks how the muxer filter goes on with an earlier recording: a finished MP4 file whose movie
 * header is read back, or an interrupted one rebuilt from a side file of sample records. The
 * filter decides this while its output connects, so tests connect the inputs and choose the mode
 * with SetInfo before they connect the output to an in-memory file. They then read the filter's
 * run state and sample lists, and some record samples straight through the engine to see what the
 * next flush writes. A refusal must leave the stored file and the side file byte for byte as they
 * were.
 */
#include "filter/continuation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/sample_recorder.h"
#include "filter/isommf.h"
#include "iso/file_head.h"
#include "support/event_graph.h"
#include "support/memory_file_sink.h"
#include "support/peer_filters.h"
#include "support/stored_movie_builder.h"

namespace {

using stored_movie::FinishedFile;

// The format block ends in the sequence header, in which each parameter set follows its own 16-bit
// length. The default picture size agrees with the stored movies, so a test changes one argument
// to provoke a mismatch.
CMediaType H264Type(const Bytes& sps, const Bytes& pps, LONG width = 320, LONG height = 240) {
    Bytes sequence = Concat({Bytes().u16(static_cast<std::uint32_t>(sps.size())), sps,
                             Bytes().u16(static_cast<std::uint32_t>(pps.size())), pps});
    const std::size_t head = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    // dwSequenceHeader is a one-element array at the tail of MPEG2VIDEOINFO, so the parameter sets
    // start at its offset and may run past the structure. Taking the larger length keeps the
    // structure complete when the sets are short.
    std::vector<BYTE> block(std::max(sizeof(MPEG2VIDEOINFO), head + sequence.size()));
    MPEG2VIDEOINFO info{};
    info.hdr.rcSource.right = width;
    info.hdr.rcSource.bottom = height;
    info.hdr.AvgTimePerFrame = 333667;
    info.hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.hdr.bmiHeader.biWidth = width;
    info.hdr.bmiHeader.biHeight = height;
    info.cbSequenceHeader = static_cast<DWORD>(sequence.size());
    // Copies info only up to the sequence header; the parameter sets take the place of its last
    // field.
    std::memcpy(block.data(), &info, head);
    std::memcpy(block.data() + head, sequence.data(), sequence.size());
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_H264);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return mt;
}

// cbSize stays 0, so no codec bytes follow the structure. A test provokes a mismatch with the
// stored audio track through the channel count.
CMediaType AacType(WORD channels = 2, DWORD rate = 48000) {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = 0x00FF;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = rate;
    wfx.nBlockAlign = 1;
    wfx.wBitsPerSample = 16;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_QVM4_Aac);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
    return mt;
}

// Widens byte by byte without decoding, so the result is right for ASCII paths only.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A file that cannot be opened gives an empty vector, just like an empty file; a test that must
// tell the two apart also asks std::filesystem::exists.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces earlier content. The stream closes on return, so the filter can open the file straight
// afterwards.
void WriteFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One side-file record of n samples of one track, all `size` bytes long and back to back from `offset`.
struct RecordSpec {
    // 0 is video and 1 is audio.
    std::uint8_t track;
    std::uint32_t n;
    std::uint32_t size;
    std::uint64_t duration;
    std::uint64_t firstTime;
    std::uint64_t offset;
};

// Needs n of at least 1, because the last offset and the first sync flag are used. Example: {0, 3,
// 100, 333667, 0, 1000} gives the offsets 1000, 1100 and 1200, the end offset 1300, the times 0,
// 333667 and 667334, and 667334 as the last decode time. Presentation times equal decode times, so
// nothing is reordered.
std::vector<std::uint8_t> EncodeRecord(const RecordSpec& r) {
    // Audio samples are all sync samples. Video starts with none set, and sync[0] below then marks
    // the first picture of the record.
    std::vector<std::uint32_t> sizes(r.n, r.size), sync(r.n, r.track == 0 ? 0u : 1u);
    std::vector<std::uint64_t> durations(r.n, r.duration), times, offsets;
    for (std::uint32_t i = 0; i < r.n; ++i) {
        times.push_back(r.firstTime + i * r.duration);
        offsets.push_back(r.offset + std::uint64_t{i} * r.size);
    }
    sync[0] = 1;
    SideFileRecordDesc d;
    d.track = r.track;
    d.endOffset = offsets.back() + r.size;
    // The records of a track follow each other in time: firstTime is the decode time reached before.
    d.lastDecodeTime = r.firstTime + (r.n - 1) * r.duration;
    d.lastCompositionTime = d.lastDecodeTime;
    d.compositionBaseline = r.duration;
    d.n = r.n;
    d.sizes = sizes.data();
    d.durations = durations.data();
    d.presentationTimes = times.data();
    d.syncFlags = sync.data();
    d.offsets = offsets.data();
    auto header = EncodeSideFileRecordHeader(d);
    std::vector<std::uint8_t> out(header.begin(), header.end());
    const auto arrays = EncodeSideFileArrays(d);
    out.insert(out.end(), arrays.begin(), arrays.end());
    return out;
}

// The records go to disk in the order given. Recovery works on pairs of a video record and the
// audio record behind it, so list them alternately, video first.
std::vector<std::uint8_t> SideFile(std::initializer_list<RecordSpec> records) {
    std::vector<std::uint8_t> out(std::begin(kSideFileHeader), std::end(kSideFileHeader));
    for (const RecordSpec& r : records) {
        const auto bytes = EncodeRecord(r);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// `length` bytes of media data in which each video sample of `records` holds one NAL unit, framed as the
// muxer stores H.264, in an MP4 file whose media data open before the first one.
std::vector<std::uint8_t> FramedMedia(std::size_t length, std::initializer_list<RecordSpec> records) {
    std::vector<std::uint8_t> media(length);
    const std::vector<std::uint8_t> ftyp = BuildFtyp(FileHeadInfo{});
    std::copy(ftyp.begin(), ftyp.end(), media.begin());
    std::uint64_t first = length;
    for (const RecordSpec& r : records) first = std::min(first, r.offset);
    const std::vector<std::uint8_t> header = BuildMediaDataHeader();
    // The media data header has to end exactly where the first sample starts, at byte 1000 for a
    // first offset of 1000. It is left out when there is no room for it before that sample or the
    // sample lies beyond the media.
    if (first >= header.size() && first <= length)
        std::copy(header.begin(), header.end(), media.begin() + static_cast<std::ptrdiff_t>(first - header.size()));
    for (const RecordSpec& r : records) {
        // Audio samples keep their zero bytes; only video has a framing to imitate.
        if (r.track != 0) continue;
        for (std::uint32_t i = 0; i < r.n; ++i) {
            const std::size_t at = r.offset + std::size_t{i} * r.size;
            // The four-byte length prefix does not count itself: a sample of 100 bytes gets 96.
            // Only the lowest byte is written, so sizes must stay between 5 and 259, and the
            // sample must lie inside the media.
            media[at + 3] = static_cast<std::uint8_t>(r.size - 4);
            // The header byte of an H.264 IDR slice.
            media[at + 4] = 0x65;
        }
    }
    return media;
}

class ContinuationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HRESULT hr = E_FAIL;
        filter = static_cast<CISOMMF*>(CISOMMF::CreateInstance(nullptr, &hr));
        ASSERT_NE(filter, nullptr);
        // The DirectShow base classes create a filter with a reference count of zero, so the
        // fixture takes the one reference that TearDown gives back.
        filter->NonDelegatingAddRef();
        // The process id and the test name keep the directories apart when several test processes
        // run at once.
        dir = std::filesystem::temp_directory_path() /
              ("qvm_continuation_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    // Connected pins hold references to each other, so they are parted first; otherwise the
    // release would not destroy the filter. The directory goes last, because the filter may have
    // the side file open until then. Tests with several cases also call this between them.
    void TearDown() override {
        DisconnectBothSides(&filter->OutputPin());
        for (int i = 0; filter->InputPinAt(i) != nullptr; ++i) DisconnectBothSides(filter->InputPinAt(i));
        filter->NonDelegatingRelease();
        std::filesystem::remove_all(dir);
    }

    // Video goes first, because Video() looks for the first input and Audio() for the second. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void ConnectInputs(const CMediaType& video, const CMediaType& audio) {
        for (const CMediaType* type : {&video, &audio}) {
            auto* source = new PeerSource(*type);
            peers.Keep(source);
            // Counted again for each input, so that the index still fits if the first connection
            // has changed the number of pins.
            const int n = filter->GetPinCount() - 2;
            ASSERT_EQ(source->pin.Connect(filter->GetPin(n), &source->pin.type), S_OK);
        }
    }
    // Connects the output to a file writer that holds `file`; the connection must end with `expected`.
    MemoryFileSink* ConnectOutput(const std::vector<std::uint8_t>& file, HRESULT expected = S_OK) {
        auto* sink = new MemoryFileSink(file);
        // The returned pointer stays valid until the test ends, even if the filter is replaced in
        // between.
        peers.Keep(sink);
        // EXPECT rather than ASSERT, because gtest allows ASSERT only in functions that return
        // void.
        EXPECT_EQ(filter->OutputPin().Connect(&sink->pin, nullptr), expected);
        return sink;
    }
    // Call it before ConnectOutput: the setting is looked at while the output connects.
    void ContinueStream() {
        const DWORD on = 1;
        ASSERT_EQ(filter->SetInfo(M4MuxInfoContinueStream, &on), S_OK);
    }
    void RecoverWith(const std::filesystem::path& side, std::uint64_t mediaLength) {
        // Zeroed, because the path is copied without its terminator and the zeros behind it end
        // the string. The copy has no bounds check, so the path must be shorter than record.path.
        M4MuxContinueRecord record{};
        record.mode = M4MuxContinueSideFile;
        const std::u16string path = Wide(side.string());
        std::copy(path.begin(), path.end(), record.path);
        // The length travels as two 32-bit halves: 5000 becomes low 5000 and high 0.
        record.mediaLengthLow = static_cast<DWORD>(mediaLength);
        record.mediaLengthHigh = static_cast<DWORD>(mediaLength >> 32);
        ASSERT_EQ(filter->SetInfo(M4MuxInfoContinueMode, &record), S_OK);
    }
    // A new filter, and the side file "rec.side" holding `bytes` unless it is not to exist.
    std::filesystem::path RestartWithSideFile(bool exists, const std::vector<std::uint8_t>& bytes) {
        // Removes the whole directory and makes it anew, so a side file of the previous case
        // cannot stand in for one that should be missing.
        TearDown();
        SetUp();
        const auto side = dir / "rec.side";
        if (exists) WriteFile(side, bytes);
        return side;
    }
    // The reference belongs to the current filter and dangles after TearDown, so fetch it again
    // after each restart.
    StreamState& Video() { return filter->FindInputPin(true, 0)->Stream(); }
    StreamState& Audio() { return filter->FindInputPin(true, 1)->Stream(); }
    HRESULT ResumeTime(LONGLONG* t) { return filter->GetInfo(M4MuxInfoResumeTime, t); }

    PeerSet peers;  // released after the filter
    CISOMMF* filter = nullptr;
    std::filesystem::path dir;
};

TEST_F(ContinuationTest, FinishedFileKeepsEverySampleAndContinuesBehindTheFile) {
    // With 43 audio frames per chunk the stored audio ends before the stored video and all of it is kept;
    // with 60 it ends after it, and the frames that end behind the video are cut and the cut told.
    const struct {
        // Two chunks are stored. 2 * 43 = 86 frames last about 1.835 s and fit within the 2.002 s
        // of the 60 pictures. 2 * 60 = 120 frames last 2.56 s; the 93rd ends at 1.984 s and the
        // 94th would end at 2.005 s, so 93 are kept.
        std::uint32_t audioPerChunk;
        std::uint32_t keptAudio;
    } cases[] = {{43, 86}, {60, 93}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audioPerChunk);
        // The fixture has already set up a filter, so each case first replaces it with an unused
        // one.
        TearDown();
        SetUp();
        FinishedFile file;
        file.audioPerChunk = c.audioPerChunk;
        ConnectInputs(H264Type(stored_movie::kSps, stored_movie::kPps), AacType());
        ContinueStream();
        const Bytes stored = file.File();
        ConnectOutput(stored.vec());
        ASSERT_TRUE(filter->RunState().streamLocked.join.active);
        EXPECT_EQ(Video().sampleSizes.Count(), 60u);
        EXPECT_EQ(Audio().sampleSizes.Count(), c.keptAudio);
        // New media data go behind the stored file, which keeps every byte until its new header exists.
        EXPECT_EQ(filter->RunState().filterLocked.bytesWritten, static_cast<std::int64_t>(stored.size()));
        const ContinuedLayout layout = filter->RunState().filterLocked.continued;
        EXPECT_TRUE(layout.finishedFile);
        EXPECT_EQ(layout.mediaDataLead, stored.size());
        // The movie header is the last box of the stored file, so its offset is the file length
        // less its own size.
        EXPECT_EQ(layout.storedMovieOffset, stored.size() - file.Moov().size());
        const std::uint64_t videoEnd = FromTimescaleRounded(60 * 1001, 30000);
        EXPECT_LE(FromTimescaleRounded(c.keptAudio * 1024, 48000), videoEnd);
        // The cut starts at -1, so the 0 expected for 43 frames per chunk must really have been
        // written by GetInfo.
        LONGLONG join = 0, cut = -1;
        ASSERT_EQ(ResumeTime(&join), S_OK);
        EXPECT_EQ(join, static_cast<LONGLONG>(videoEnd));
        ASSERT_EQ(filter->GetInfo(M4MuxInfoContinueCut, &cut), S_OK);
        // The cut is the stored audio's end less the kept audio's end: 2.56 s - 1.984 s = 0.576 s
        // for 60 frames per chunk, and 0 for 43.
        EXPECT_EQ(cut, static_cast<LONGLONG>(FromTimescaleRounded(2 * c.audioPerChunk * 1024, 48000) -
                                             FromTimescaleRounded(c.keptAudio * 1024, 48000)));
    }
}

TEST_F(ContinuationTest, JoinLiesBehindEveryKeptPictureWithBFrames) {
    // Groups of I0 P3 B1 B2 in decoding order: the last kept sample is not the last one presented.
    FinishedFile file;
    file.videoPerChunk = 4;
    file.audioPerChunk = 5;
    // Each pair is a run length and an offset added to the decode time, which advances by 1001 a
    // picture. The first group is presented at 1001, 4004, 2002 and 3003, the second at 5005,
    // 8008, 6006 and 7007. The last sample in the list thus has 7007 while the latest picture has
    // 8008, and a join taken from the last sample would land on that picture.
    file.videoCtts = {{1, 1001}, {1, 3003}, {2, 0}, {1, 1001}, {1, 3003}, {2, 0}};
    ConnectInputs(H264Type(stored_movie::kSps, stored_movie::kPps), AacType());
    ContinueStream();
    ConnectOutput(file.File().vec());
    ASSERT_TRUE(filter->RunState().streamLocked.join.active);
    const StreamState& v = Video();
    // Stops the test here if the count is wrong, since the lines below read the entries 0 to 7.
    ASSERT_EQ(v.samplePresentationTimes.Count(), 8u);
    const std::int64_t join = filter->RunState().streamLocked.join.time;
    const auto lastKept = static_cast<std::int64_t>(v.samplePresentationTimes.Get(7));
    std::int64_t latest = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const auto t = static_cast<std::int64_t>(v.samplePresentationTimes.Get(i));
        EXPECT_LT(t, join);
        latest = std::max(latest, t);
    }
    EXPECT_LT(lastKept, latest);
    // The new first picture is presented one frame after the latest kept one: no gap, no overlap.
    EXPECT_EQ(join - latest, static_cast<std::int64_t>(FromTimescaleRounded(1001, 30000)));
}

// The sample count of each track of the file's movie header, in track order; empty without one.
std::vector<std::uint32_t> TrackSampleCounts(const std::vector<std::uint8_t>& file) {
    std::vector<std::uint32_t> counts;
    // Reads a big-endian number without a bounds check; the loop condition below guarantees the 16
    // bytes that a box header with a 64-bit size needs.
    auto be = [&](std::size_t at, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | file[at + static_cast<std::size_t>(i)];
        return v;
    };
    for (std::size_t at = 0; at + 16 <= file.size();) {
        std::uint64_t size = be(at, 4);
        if (size == 1) size = be(at + 8, 8);  // the media data's 64-bit size
        // Ends the walk at a size that cannot hold a box header or that runs past the file.
        // Without this a size of 0 would never advance.
        if (size < 8 || size > file.size() - at) break;
        if (std::memcmp(&file[at + 4], "moov", 4) == 0) {
            const BoxTree moov = ParseBox(&file[at], static_cast<std::size_t>(size));
            // When the box does not parse, the start value is null and nothing is counted.
            for (const BoxNode* trak = moov ? FindBox(moov->firstChild.get(), FourCC("trak")) : nullptr; trak;
                 trak = trak->next.get()) {
                // The walk goes over all siblings behind the first trak, and other kinds of box
                // may lie among them, so the type is tested each time.
                const BoxNode* stsz = trak->type == FourCC("trak") ? FindBox(trak->firstChild.get(), FourCC("stsz"))
                                                                  : nullptr;
                if (stsz != nullptr) counts.push_back(stsz->sampleCount);
            }
        }
        at += static_cast<std::size_t>(size);
    }
    return counts;
}

TEST_F(ContinuationTest, RunAfterTheContinuedFileIsFinishedWritesAFreshFile) {
    FinishedFile file;
    ConnectInputs(H264Type(stored_movie::kSps, stored_movie::kPps), AacType());
    ContinueStream();
    MemoryFileSink* sink = ConnectOutput(file.File().vec());
    ASSERT_TRUE(filter->RunState().streamLocked.join.active);
    // The sink runs before the filter does, so it is ready when the filter begins to write. No
    // samples are delivered, so a run writes only the boxes themselves. A failed ASSERT leaves the
    // lambda, not the test.
    auto run = [&] {
        sink->Pause();
        sink->Run(0);
        ASSERT_TRUE(SUCCEEDED(filter->Pause()));
        ASSERT_TRUE(SUCCEEDED(filter->Run(0)));
        sink->Stop();
        ASSERT_TRUE(SUCCEEDED(filter->Stop()));
    };
    run();
    // The join belongs to one run only; left active, it would make the next run continue again.
    EXPECT_FALSE(filter->RunState().streamLocked.join.active);
    // Without a new connection the next run records a file of its own: no kept sample, its own leading
    // boxes at the start, and the media data right behind them.
    run();
    const std::vector<std::uint8_t> fresh = sink->pin.file.Bytes();
    for (std::uint32_t count : TrackSampleCounts(fresh)) EXPECT_EQ(count, 0u);
    ASSERT_GE(fresh.size(), 48u);
    std::string layout;
    for (std::size_t at = 0; at + 8 <= fresh.size();) {
        // Takes only the low 16 bits of the box size, which is enough for the small boxes of an
        // empty recording.
        const std::size_t size = (std::size_t{fresh[at + 2]} << 8) | fresh[at + 3];
        layout += std::string(reinterpret_cast<const char*>(&fresh[at + 4]), 4) + " ";
        // Guards against a loop that stands still on a size of 0.
        if (size < 8) break;
        at += size;
    }
    // The walk covers the file to its end, so this also shows that nothing of the longer first
    // file is left behind the new movie header.
    EXPECT_EQ(layout, "ftyp free mdat moov ");
    // The media data are empty and the movie header follows them.
    EXPECT_EQ(filter->RunState().filterLocked.bytesWritten, 28 + 8 + 8);
}

TEST_F(ContinuationTest, FilesThatAreNotContinued) {
    // Each file differs from one that would be continued in a single respect, so that a refusal
    // can be traced to it. This one has a box behind the movie header.
    FinishedFile withUuid;
    withUuid.trailer = Box("uuid", Bytes().zeros(20));
    FinishedFile otherCodec;
    otherCodec.mp4a = Box("ac-3", Bytes().zeros(28));
    std::vector<std::uint8_t> claimsTooMuch = FinishedFile{}.File().vec();
    // The movie header ends the file, so this is the offset of the first, highest byte of its size
    // field.
    const std::size_t moovAt = claimsTooMuch.size() - FinishedFile{}.Moov().size();
    claimsTooMuch[moovAt] = 0x7F;  // the moov's size field now claims about 2 GiB
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        CMediaType video;
        CMediaType audio;
    } cases[] = {
        {"trailing metadata uuid", withUuid.File().vec(), H264Type(stored_movie::kSps, stored_movie::kPps),
         AacType()},
        {"audio codec other than AAC", otherCodec.File().vec(),
         H264Type(stored_movie::kSps, stored_movie::kPps), AacType()},
        {"moov claims more than the file holds", claimsTooMuch,
         H264Type(stored_movie::kSps, stored_movie::kPps), AacType()},
        {"other parameter sets", FinishedFile{}.File().vec(),
         H264Type(Bytes{0x67, 0x42, 0x00, 0x1E}, stored_movie::kPps), AacType()},
        {"other picture size", FinishedFile{}.File().vec(),
         H264Type(stored_movie::kSps, stored_movie::kPps, 640, 480), AacType()},
        {"other channel count", FinishedFile{}.File().vec(), H264Type(stored_movie::kSps, stored_movie::kPps),
         AacType(1)},
        {"not a file of ours", std::vector<std::uint8_t>(64, 0),
         H264Type(stored_movie::kSps, stored_movie::kPps), AacType()},
    };
    // Every case must be refused in the same way, whether the fault is in the stored file or in
    // the types of the new inputs.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ConnectInputs(c.video, c.audio);
        ContinueStream();
        // Refused: the file is neither continued nor written over.
        const MemoryFileSink* sink = ConnectOutput(c.file, M4MUX_E_CANNOT_CONTINUE);
        // Comparing all the bytes shows that the filter wrote nothing before it refused.
        EXPECT_EQ(sink->pin.file.Bytes(), c.file);
        EXPECT_EQ(filter->OutputPin().GetConnected(), nullptr);
        EXPECT_FALSE(filter->RunState().streamLocked.join.active);
        EXPECT_EQ(filter->RunState().filterLocked.bytesWritten, 0);
        // No stored sample may stay in the track lists, or a later recording would describe media
        // it does not hold.
        EXPECT_EQ(Video().sampleSizes.Count(), 0u);
        LONGLONG join = 0;
        // Without a join there is no time to resume at, and the call fails instead of giving 0.
        EXPECT_EQ(ResumeTime(&join), E_FAIL);
    }
}

// Calls the function directly and clears one obstacle after another, so the order of the steps
// matters: each expected code shows which check answers first.
TEST_F(ContinuationTest, ContinueAtConnectChecksItsPreconditions) {
    EXPECT_EQ(ContinueAtConnect(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(ContinueAtConnect(filter, nullptr), E_UNEXPECTED);  // M4MuxInfoContinueStream is 0
    ContinueStream();
    EXPECT_EQ(ContinueAtConnect(filter, nullptr), E_INVALIDARG);  // mode 1 needs the stream
    const DWORD reserve = 1;
    ASSERT_EQ(filter->SetInfo(M4MuxInfoReserveHeader, &reserve), S_OK);
    // The stream is still null, yet the code is no longer E_INVALIDARG: a reserved header is
    // refused before the stream is looked at.
    EXPECT_EQ(ContinueAtConnect(filter, nullptr), E_UNEXPECTED);
    // Mode 1 without the two inputs.
    const DWORD noReserve = 0;
    ASSERT_EQ(filter->SetInfo(M4MuxInfoReserveHeader, &noReserve), S_OK);
    MemoryFile file(FinishedFile{}.File().vec());
    MemoryFileStream stream(filter->GetOwner(), &file);
    EXPECT_EQ(ContinueAtConnect(filter, &stream), M4MUX_E_CANNOT_CONTINUE);
    // An empty stream has nothing to lose: a fresh recording.
    MemoryFile empty(std::vector<std::uint8_t>{});
    MemoryFileStream emptyStream(filter->GetOwner(), &empty);
    // The inputs are still missing, so the test for an empty stream comes before the one that
    // refused the stored file above.
    EXPECT_EQ(ContinueAtConnect(filter, &emptyStream), S_FALSE);
}

TEST_F(ContinuationTest, InterruptedFileTakesOverAllButTheLastPair) {
    const auto side = dir / "rec.side";
    // The media lie back to back: v1 from 1000 to 1300, a1 to 1320, v2 to 1520 and a2 to 1540.
    // Times follow on as well: v2 starts at 3 * 333667 = 1001001 and a2 at 2 * 213333 = 426666.
    const RecordSpec v1{0, 3, 100, 333667, 0, 1000}, a1{1, 2, 10, 213333, 0, 1300};
    const RecordSpec v2{0, 2, 100, 333667, 1001001, 1320}, a2{1, 2, 10, 213333, 426666, 1520};
    WriteFile(side, SideFile({v1, a1, v2, a2}));
    ConnectInputs(H264Type(stored_movie::kSps, stored_movie::kPps), AacType());
    RecoverWith(side, 5000);
    ConnectOutput(FramedMedia(5000, {v1, v2}));
    ASSERT_TRUE(filter->RunState().streamLocked.join.active);
    EXPECT_EQ(Video().sampleSizes.Count(), 3u);
    EXPECT_EQ(Audio().sampleSizes.Count(), 2u);
    // The third picture of v1 starts at 1000 + 2 * 100.
    EXPECT_EQ(Video().sampleOffsets.Get(2), 1200u);
    // New media data start where a1 ends, over the media of the pair that was not taken.
    EXPECT_EQ(filter->RunState().filterLocked.bytesWritten, 1320);
    // Video ends later than audio, at 1001001 against 426666, and the join lies at the later end.
    EXPECT_EQ(filter->RunState().streamLocked.join.time, 3 * 333667);
    // The samples taken over count as flushed already, because their records are in the side file.
    // Otherwise the next flush would write them a second time.
    EXPECT_EQ(filter->Engine().FlushedCount(0), 3u);
    EXPECT_EQ(filter->Engine().FlushedCount(1), 2u);
    // The side file keeps its bytes until the next flush, which writes behind A1 and cuts off the rest.
    const std::size_t behindA1 = 4 + EncodeRecord(v1).size() + EncodeRecord(a1).size();
    EXPECT_EQ(ReadFile(side), SideFile({v1, a1, v2, a2}));
    filter->Engine().SetVideoStream(&Video());
    filter->Engine().SetAudioStream(&Audio());
    // The new samples carry on where the kept ones end: video at time 1001001 and byte 1320, audio
    // at time 426666 and byte 1320 + 100.
    RecordSample(&Video(), 100, 1001001, 333667, 1, 1320);
    RecordSample(&Audio(), 10, 426666, 213333, 1, 1420);
    ASSERT_EQ(filter->Engine().FlushIndex(), S_OK);
    filter->SideFile().Close();
    const std::vector<std::uint8_t> now = ReadFile(side);
    StoredSideFileRecord next, nextAudio;
    ASSERT_TRUE(DecodeSideFileRecord(now.data() + behindA1, now.size() - behindA1, &next));
    EXPECT_EQ(next.track, 0u);
    EXPECT_EQ(next.n, 1u);
    EXPECT_EQ(next.offsets[0], 1320u);
    ASSERT_TRUE(DecodeSideFileRecord(now.data() + behindA1 + next.size, now.size() - behindA1 - next.size,
                                     &nextAudio));
    EXPECT_EQ(nextAudio.track, 1u);
    // The new records hold one sample each and are shorter than v2 and a2, so any bytes left of
    // the old pair would show in the file size.
    EXPECT_EQ(now.size(), behindA1 + next.size + nextAudio.size);
}

// A recovery killed at any point before its first new pair is complete leaves the side file as it found
// it, and one killed later has extended it: repeated interrupted recoveries keep everything that could be
// recovered before them (each used to cut off the pair that confirmed the last one taken).
TEST_F(ContinuationTest, InterruptedRecoveriesLoseNothing) {
    const RecordSpec v1{0, 3, 100, 333667, 0, 1000}, a1{1, 2, 10, 213333, 0, 1300};
    const RecordSpec v2{0, 2, 100, 333667, 1001001, 1320}, a2{1, 2, 10, 213333, 426666, 1520};
    struct Case {
        const char* name;
        int newPairs;  // pairs the new recording completes before it is killed
    } cases[] = {{"killed before its first pair", 0}, {"killed after one pair", 1}, {"killed after two", 2}};
    for (const Case& c : cases) {
        // Carried from one attempt to the next, so a loss in any recovery would add up over the
        // five attempts.
        std::vector<std::uint8_t> left = SideFile({v1, a1, v2, a2});  // what each attempt leaves
        for (int attempt = 0; attempt < 5; ++attempt) {
            SCOPED_TRACE(std::string(c.name) + ", attempt " + std::to_string(attempt));
            const auto side = RestartWithSideFile(true, left);
            ConnectInputs(H264Type(stored_movie::kSps, stored_movie::kPps), AacType());
            RecoverWith(side, 5000);
            ConnectOutput(FramedMedia(5000, {v1, v2}));
            ASSERT_TRUE(filter->RunState().streamLocked.join.active);
            // Never less than the first recovery took: (v1, a1).
            EXPECT_GE(Video().sampleSizes.Count(), 3u);
            EXPECT_GE(Audio().sampleSizes.Count(), 2u);
            // Only here is the count exact: the side file never changes, so each attempt finds
            // what the first one found. With new pairs, later attempts may take more.
            if (c.newPairs == 0) {
                EXPECT_EQ(Video().sampleSizes.Count(), 3u);
            }
            const std::vector<std::uint8_t> before = ReadFile(side);
            filter->Engine().SetVideoStream(&Video());
            filter->Engine().SetAudioStream(&Audio());
            const auto end = static_cast<std::uint64_t>(filter->RunState().filterLocked.bytesWritten);
            const auto join = static_cast<std::uint64_t>(filter->RunState().streamLocked.join.time);
            for (int p = 0; p < c.newPairs; ++p) {
                // One pair fills 100 bytes of video and 10 of audio, so the pairs start 110 bytes
                // apart: at 1320 and 1430 in the first attempt.
                const std::uint64_t at = end + 110u * static_cast<std::uint64_t>(p);
                RecordSample(&Video(), 100, join + 333667u * p, 333667, 1, at);
                RecordSample(&Audio(), 10, join + 213333u * p, 213333, 1, at + 100);
                ASSERT_EQ(filter->Engine().FlushIndex(), S_OK);
            }
            filter->SideFile().Close();  // killed: no Stop
            left = ReadFile(side);
            // Recovery only reads the side file; it is the first flush that changes it.
            if (c.newPairs == 0) {
                EXPECT_EQ(left, before);
            }
        }
    }
}

TEST_F(ContinuationTest, RecoveryThatCannotBeDoneLeavesFileAndSideFileAlone) {
    const std::vector<std::uint8_t> header(std::begin(kSideFileHeader), std::end(kSideFileHeader));
    // The first pair's video reaches past the end of the media file: none of it can be trusted.
    const std::vector<std::uint8_t> pastTheMedia =
        SideFile({{0, 3, 100, 333667, 0, 1000}, {1, 2, 10, 213333, 0, 1300}, {0, 1, 100, 1, 0, 1400}});
    // Ends at byte 1300, exactly behind the three pictures of the first pair, while its audio
    // samples fill 1300 to 1320. The filler does not look like framed H.264 either.
    const std::vector<std::uint8_t> media(1300, 0x5A);
    // A pair that a file of 5000 bytes whose video samples are in place would take.
    const RecordSpec v1{0, 3, 100, 333667, 0, 1000};
    // The third record belongs to the next pair and stands behind the complete one, which is
    // therefore not the last in the file.
    const std::vector<std::uint8_t> goodPair =
        SideFile({v1, {1, 2, 10, 213333, 0, 1300}, {0, 1, 100, 333667, 1001001, 1320}});
    // Each case lacks one thing that recovery needs. An empty stream does not help when the side
    // file holds records or foreign data, because starting afresh would destroy them.
    struct Case {
        const char* name;
        bool sideExists;
        std::vector<std::uint8_t> side;
        // Becomes the content of the media file, and its size is the media length passed to
        // RecoverWith.
        std::vector<std::uint8_t> stream;
        bool audio;
    } cases[] = {
        {"side file missing", false, {}, media, true},
        {"side file empty", true, {}, media, true},
        {"side file header only", true, header, media, true},
        {"side file of another format", true, {'R', 'I', 'F', 'F', 0, 0, 0, 0}, media, true},
        {"another format, stream empty", true, {'R', 'I', 'F', 'F'}, {}, true},
        {"records past the media", true, pastTheMedia, media, true},
        {"records, stream empty", true, pastTheMedia, {}, true},
        {"records of another file", true, goodPair, std::vector<std::uint8_t>(5000), true},
        {"video input only", true, goodPair, FramedMedia(5000, {v1}), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto side = RestartWithSideFile(c.sideExists, c.side);
        if (c.audio) {
            ConnectInputs(H264Type(stored_movie::kSps, stored_movie::kPps), AacType());
        } else {
            auto* source = new PeerSource(H264Type(stored_movie::kSps, stored_movie::kPps));
            peers.Keep(source);
            // Takes the same free input as ConnectInputs does, but leaves the audio input
            // unconnected.
            ASSERT_EQ(source->pin.Connect(filter->GetPin(filter->GetPinCount() - 2), &source->pin.type), S_OK);
        }
        RecoverWith(side, c.stream.size());
        const MemoryFileSink* sink = ConnectOutput(c.stream, M4MUX_E_CANNOT_CONTINUE);
        EXPECT_EQ(sink->pin.file.Bytes(), c.stream);
        // A refused recovery must not create a missing side file either.
        EXPECT_EQ(std::filesystem::exists(side), c.sideExists);
        if (c.sideExists) {
            EXPECT_EQ(ReadFile(side), c.side);
        }
        EXPECT_FALSE(filter->RunState().streamLocked.join.active);
        // The side file is closed again, so the caller can open or move it after the refusal.
        EXPECT_FALSE(filter->SideFile().IsOpen());
    }
}

// The counterpart of the refusals above: the stream is empty and the side file holds no record, so
// a new recording may take over both.
TEST_F(ContinuationTest, NothingToLoseStartsAFreshSideFile) {
    const std::vector<std::uint8_t> header(std::begin(kSideFileHeader), std::end(kSideFileHeader));
    struct Case {
        const char* name;
        bool sideExists;
        std::vector<std::uint8_t> side;
    } cases[] = {{"no side file", false, {}}, {"empty side file", true, {}}, {"header only", true, header}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto side = RestartWithSideFile(c.sideExists, c.side);
        ConnectInputs(H264Type(stored_movie::kSps, stored_movie::kPps), AacType());
        RecoverWith(side, 0);
        ConnectOutput({});
        EXPECT_FALSE(filter->RunState().streamLocked.join.active);
        // The filter has reset the mode itself, so the recording counts as a new one and not as a
        // continuation.
        EXPECT_EQ(filter->Settings().continueStream, 0u);
        EXPECT_TRUE(filter->SideFile().IsOpen());
        // All three cases end with the bare header, whether it had to be written or was there
        // before.
        EXPECT_EQ(ReadFile(side), header);
    }
}

// A record pair describes only media the writer has committed: the filter asks for the commit before the
// pair, and a writer that cannot commit gets no pair (and the graph an event) rather than one that may
// place samples in bytes the disk lacks.
TEST_F(ContinuationTest, RecordPairsFollowTheWritersCommit) {
    struct Case {
        const char* name;
        // What the writer's stream answers when asked to commit. E_NOTIMPL means that it has no
        // such operation, and the pair is written all the same.
        HRESULT commit;
        bool written;
    } cases[] = {{"committed", S_OK, true},
                 {"a writer without a flush", E_NOTIMPL, true},
                 {"commit failed", STG_E_MEDIUMFULL, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto side = RestartWithSideFile(false, {});
        EventGraph graph;
        ASSERT_EQ(filter->JoinFilterGraph(&graph, OLESTR("muxer")), S_OK);
        ConnectInputs(H264Type(stored_movie::kSps, stored_movie::kPps), AacType());
        RecoverWith(side, 0);
        MemoryFileSink* sink = ConnectOutput({});
        ASSERT_TRUE(filter->SideFile().IsOpen());
        // Set after the connection, so that it acts on the flush under test.
        sink->pin.stream.commitResult = c.commit;
        filter->Engine().SetVideoStream(&Video());
        filter->Engine().SetAudioStream(&Audio());
        RecordSample(&Video(), 100, 0, 333667, 1, 48);
        RecordSample(&Audio(), 10, 0, 213333, 1, 148);
        // A failed commit does not fail the flush; it shows only in the missing pair and in the
        // event.
        ASSERT_EQ(filter->Engine().FlushIndex(), S_OK);
        EXPECT_EQ(sink->pin.stream.commits, 1);
        const std::vector<std::uint8_t> bytes = ReadFile(side);
        // The file header takes 4 bytes. Each record has 48 bytes of header and, for its one
        // sample, 4 + 8 + 8 + 4 + 8 = 32 bytes of arrays, so a written pair makes 164 in all.
        EXPECT_EQ(bytes.size(), c.written ? 4u + 2 * (48u + 32u) : 4u);
        const std::vector<GraphEvent> events = graph.Events();
        ASSERT_EQ(events.size(), c.written ? 0u : 1u);
        for (const GraphEvent& e : events) EXPECT_EQ(e.code, M4MUX_EC_SIDE_FILE_WRITE_FAILED);
        // The filter keeps the graph pointer without a reference, and graph ends with this
        // iteration while the filter lives on, so it has to leave the graph first.
        filter->JoinFilterGraph(nullptr, nullptr);
    }
}

TEST_F(ContinuationTest, SideFileThatCannotBeCreated) {
    ConnectInputs(H264Type(stored_movie::kSps, stored_movie::kPps), AacType());
    // The parent directory does not exist, so the file cannot be created there.
    RecoverWith(dir / "missing" / "rec.side", 0);
    ConnectOutput({});  // the connection succeeds all the same
    EXPECT_FALSE(filter->SideFile().IsOpen());
    std::uint32_t size = 1;
    std::uint64_t value = 0;
    SideFileRecordDesc record;
    record.n = 1;
    // With one sample each array is a single value, so fields of the same type can share a
    // variable.
    record.sizes = record.syncFlags = &size;
    record.durations = record.presentationTimes = record.offsets = &value;
    // Calls the callback itself three times: each record is turned away with the same code, so a
    // failed open is not forgotten after the first flush.
    for (int flush = 0; flush < 3; ++flush)
        EXPECT_EQ(CISOMMF::EngineSideFileCallback(filter, &record), E_HANDLE);
}

// Records are written in pairs, so a flush that has video but no audio must not leave half a pair
// behind.
TEST_F(ContinuationTest, FlushWithTheAudioTrackEmptyWritesNothing) {
    const auto side = dir / "rec.side";
    ConnectInputs(H264Type(stored_movie::kSps, stored_movie::kPps), AacType());
    RecoverWith(side, 0);
    ConnectOutput({});
    ASSERT_TRUE(filter->SideFile().IsOpen());
    filter->Engine().SetVideoStream(&Video());
    filter->Engine().SetAudioStream(&Audio());
    for (std::uint32_t i = 0; i < 5; ++i)
        RecordSample(&Video(), 100, i * 400000, 400000, i == 0, 48 + i * 100);
    EXPECT_EQ(filter->Engine().FlushIndex(), E_POINTER);
    // Only the 4 bytes of the file header are there.
    EXPECT_EQ(std::filesystem::file_size(side), 4u);
}

}  // namespace
