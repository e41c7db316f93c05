// Whole graphs natively: push sources deliver real H.264 and AAC streams through the graph stand-in to
// the muxer and a file writer; the file is checked with ffprobe and against the sources' decoded frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "dump/box_walk.h"
#include "es_push_source.h"
#include "filter/isommf.h"
#include "host/source_media_type.h"
#include "iso/box_reader.h"
#include "pins/stream_classifier.h"
#include "platform/graph/filter_graph.h"
#include "support/memory_file_sink.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace {

std::string FixturePath(const std::string& name) {
    return std::string(QVM_FIXTURES) + "/" + name;
}

// The stream is passed to the parser twice, as the bytes to read and as the object to fill, so
// bytes and format are set first. A parse error is recorded with EXPECT and the stream is still
// returned, so the calling test goes on and ends as failed.
LoadedStream LoadStream(const std::string& name, EsFormat format) {
    LoadedStream s;
    std::ifstream in(FixturePath(name), std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), {});
    s.info.format = format;
    const EsResult r = ReadEsBytes(s.bytes, s, EsOptions{});
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return s;
}

// Builds the video type by hand from the parsed stream: a bare VIDEOINFOHEADER with no parameter
// sets behind it. SetFormat copies the block, so the local header may go out of scope.
CMediaType H264TypeOf(const EsTrackInfo& info) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    const GUID subtype = FourccSubtype(Fourcc("H264"));
    mt.SetSubtype(&subtype);
    VIDEOINFOHEADER vih{};
    vih.dwBitRate = 2000000;
    vih.AvgTimePerFrame = info.frameDuration;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = static_cast<LONG>(info.width);
    vih.bmiHeader.biHeight = static_cast<LONG>(info.height);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    return mt;
}

// Builds the audio type as one block, a WAVEFORMATEX with the stream's audioConfig bytes directly
// behind it.
CMediaType AacTypeOf(const EsTrackInfo& info) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    const GUID subtype = FourccSubtype(0x00FF);  // MEDIASUBTYPE_RAW_AAC1
    mt.SetSubtype(&subtype);
    std::vector<BYTE> format(sizeof(WAVEFORMATEX) + info.audioConfig.size());
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = 0x00FF;
    wfx.nChannels = static_cast<WORD>(info.channels);
    wfx.nSamplesPerSec = info.sampleRate;
    wfx.wBitsPerSample = 16;
    // Bits to bytes: 128000 bits per second would give 16000 here.
    wfx.nAvgBytesPerSec = info.avgBitrate / 8;
    // cbSize counts just the bytes behind the structure, so it has to match the configuration
    // copied in below; otherwise a reader of the format takes too few or too many.
    wfx.cbSize = static_cast<WORD>(info.audioConfig.size());
    std::memcpy(format.data(), &wfx, sizeof wfx);
    std::copy(info.audioConfig.begin(), info.audioConfig.end(), format.begin() + sizeof wfx);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat(format.data(), static_cast<ULONG>(format.size()));
    return mt;
}

// The frame hashes of one stream of `path`, without the timing columns (raw streams and MP4 count time
// differently).
std::vector<std::string> FrameHashes(const std::string& path, const std::string& map) {
    // Error output is dropped, so a failed ffmpeg run shows only as an empty or short list. Two
    // failed runs would compare equal, which is why a caller needs a check of its own on the count
    // or the decode.
    std::istringstream lines(
        RunCommand("ffmpeg -nostdin -v error -i '" + path + "' " + map + " -f framemd5 - 2>/dev/null"));
    std::vector<std::string> hashes;
    for (std::string line; std::getline(lines, line);) {
        // framemd5 puts its own header in lines that begin with '#'; the remaining lines describe
        // one frame each.
        if (line.empty() || line[0] == '#') continue;
        // Keeps what follows the last comma: "0, 0, 0, 1, 4608, ab12" becomes " ab12". The leading
        // space stays, which does no harm as both lists are cut the same way.
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

// Holds a graph with the muxer and an in-memory writer already in it. A test adds its sources,
// changes the muxer's settings if it needs to, and then calls Run, which connects the output and
// returns the finished file. The fixture keeps its own references beside the graph's, so its
// pointers stay valid until TearDown.
class GraphMuxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CreateFilterGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
        HRESULT hr = E_FAIL;
        mux = static_cast<CISOMMF*>(CISOMMF::CreateInstance(nullptr, &hr));
        ASSERT_NE(mux, nullptr);
        // A new base-class object starts with a reference count of zero. Without this reference
        // the graph would hold the only ones, and releasing the graph would destroy the muxer
        // before TearDown is done with it.
        mux->NonDelegatingAddRef();
        sink = new MemoryFileSink();
        ASSERT_EQ(graph->AddFilter(mux, OLESTR("muxer")), S_OK);
        ASSERT_EQ(graph->AddFilter(sink, OLESTR("writer")), S_OK);
    }
    // Runs even when an ASSERT in SetUp stopped half way, so pointers that were not yet set have
    // to be tested for null.
    void TearDown() override {
        for (EsPushSource* s : sources) s->Release();
        if (graph != nullptr) graph->Release();  // disconnects and lets its filters go
        if (sink != nullptr) sink->Release();
        if (mux != nullptr) mux->NonDelegatingRelease();
    }
    void AddSource(LoadedStream stream, const CMediaType& type) {
        auto* source = new EsPushSource(std::move(stream), type);
        sources.push_back(source);
        ASSERT_EQ(graph->AddFilter(source, nullptr), S_OK);
        mux->GetPinCount();
        // The lookup has the same arguments for each source. The pin of an earlier source is
        // connected by then, so a second source has to be given a different one for the connection
        // to succeed.
        ASSERT_EQ(graph->ConnectDirect(source->Output(), mux->FindInputPin(false, 0), nullptr), S_OK);
    }
    // A picture and a sound source with the media types the host gives their streams, for a file of `type`.
    void AddStreams(LoadedStream video, LoadedStream audio, std::uint32_t type) {
        // Both types are worked out before the streams are moved into their sources, since a
        // moved-from stream no longer has its frames to measure. A failed ASSERT leaves this
        // helper, not the test that called it.
        CMediaType videoType, audioType;
        ASSERT_TRUE(SourceMediaType(video.info, MeasureRates(video.frames), &videoType));
        ASSERT_TRUE(SourceMediaType(audio.info, MeasureRates(audio.frames), &audioType));
        AddSource(std::move(video), videoType);
        AddSource(std::move(audio), audioType);
        mux->Settings().fileType = type;
    }
    // Runs the graph to completion and stops it; the file as the writer holds it.
    std::vector<std::uint8_t> Run() {
        // The output is connected last, once the sources are in place and the settings are made.
        EXPECT_EQ(graph->ConnectDirect(&mux->OutputPin(), &sink->pin, nullptr), S_OK);
        IMediaControl* control = nullptr;
        IMediaEventEx* events = nullptr;
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
        EXPECT_TRUE(SUCCEEDED(control->Run()));
        LONG code = 0;
        // Waits at most 60 seconds. If the graph does not finish in that time the call does not
        // return S_OK and the code is not EC_COMPLETE, so a hang ends as a failure.
        EXPECT_EQ(events->WaitForCompletion(60000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        // The graph is stopped before the sink's bytes are taken, so that no filter is still
        // delivering into them.
        EXPECT_EQ(control->Stop(), S_OK);
        events->Release();
        control->Release();
        return sink->pin.file.Bytes();
    }
    std::string Save(const std::vector<std::uint8_t>& file, const std::string& name) {
        const std::string path = scratch.File(name);
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete on disk before a tool is started on the returned path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        return path;
    }

    IGraphBuilder* graph = nullptr;
    CISOMMF* mux = nullptr;
    MemoryFileSink* sink = nullptr;
    std::vector<EsPushSource*> sources;
    // Destroyed with the fixture, after TearDown, so saved files can be probed throughout the
    // test.
    ScratchDir scratch{"graph"};
};

TEST_F(GraphMuxTest, H264AndAacDecodeAsTheirSources) {
    LoadedStream video = LoadStream("streams/h264_high_bframes.264", EsFormat::H264);
    LoadedStream audio = LoadStream("streams/aac_lc_48k.aac", EsFormat::Aac);
    // The counts are taken now because the streams are moved into their sources below.
    const std::size_t videoFrames = video.frames.size();
    const std::size_t audioFrames = audio.frames.size();
    ASSERT_EQ(videoFrames, 50u);
    // The type is read from a second load of the stream. The order in which arguments are
    // evaluated is not fixed, so reading video.info in the call that moves video could find it
    // already emptied.
    AddSource(std::move(video), H264TypeOf(LoadStream("streams/h264_high_bframes.264", EsFormat::H264).info));
    AddSource(std::move(audio), AacTypeOf(LoadStream("streams/aac_lc_48k.aac", EsFormat::Aac).info));
    const std::string path = Save(Run(), "graph_h264_aac.mp4");

    // Error messages are merged into the output, so a single complaint from the decoder makes the
    // text non-empty and fails the check.
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1"), "")
        << "decodes cleanly";
    // Counts decoded frames, not packets. The expected text also fixes the track order: video
    // comes first because its source was added first.
    EXPECT_EQ(
        RunCommand(
            "ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 '" +
            path + "'"),
        "h264,50\naac," + std::to_string(audioFrames) + "\n");
    const double duration =
        std::stod(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"));
    // The tolerance of 50 ms is a little over two AAC frames of 1024 samples at 48 kHz, which last
    // 21.3 ms each.
    EXPECT_NEAR(duration, 2.0, 0.05);

    const std::vector<std::string> sourceVideo =
        FrameHashes(FixturePath("streams/h264_high_bframes.264"), "");
    // Shows that the source really was decoded; the comparison that follows would also hold for
    // two empty lists.
    ASSERT_EQ(sourceVideo.size(), videoFrames);
    EXPECT_EQ(FrameHashes(path, "-map 0:v"), sourceVideo);
    const std::vector<std::string> sourceAudio = FrameHashes(FixturePath("streams/aac_lc_48k.aac"), "");
    ASSERT_FALSE(sourceAudio.empty());
    EXPECT_EQ(FrameHashes(path, "-map 0:a"), sourceAudio);
    // Two inputs come to an end, but the writer must be told just once.
    EXPECT_EQ(sink->pin.endOfStreams.load(), 1);
}

TEST_F(GraphMuxTest, ReservedHeaderGoesInFront) {
    LoadedStream video = LoadStream("streams/h264_high_bframes.264", EsFormat::H264);
    // Taken before the stream is moved in the next call.
    const CMediaType type = H264TypeOf(video.info);
    AddSource(std::move(video), type);
    mux->Settings().reserveHeader = 1;
    // In units of 100 ns this is 2 s, the length expected of the same video in the test above.
    // Both settings are made before the graph runs.
    mux->Settings().expectedDuration = 20000000;
    const std::string path = Save(Run(), "graph_h264_reserved.mp4");
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1"), "");
    // The movie header comes before the media data: a player can start without seeking to the end.
    const std::string order = RunCommand("ffprobe -v trace -i '" + path +
                                         "' 2>&1 | grep -o \"type:'\\(moov\\|mdat\\)'\" | head -2");
    // grep prints one match per line and head keeps the first two, so the text gives the order in
    // which the two boxes are met; a header at the end would turn the lines round.
    EXPECT_EQ(order, "type:'moov'\ntype:'mdat'\n");
    EXPECT_EQ(FrameHashes(path, "-map 0:v"), FrameHashes(FixturePath("streams/h264_high_bframes.264"), ""));
}

// Audio that starts after the video keeps its distance from the video: a track without a filler frame for
// its codec is delayed by its edit list; stereo PCM is preceded by silence from the video's start. Either
// way the source's sound ends where the video start plus the delay plus its own length says, and it is
// unchanged.
struct LateAudioCase {
    const char* fixture;
    EsFormat format;
    std::uint32_t fileType;
    bool filled;  // silence written before the first real sample
};

// Adds only the parameter: each case gets a graph, muxer and sink of its own from SetUp.
class LateAudio : public GraphMuxTest, public ::testing::WithParamInterface<LateAudioCase> {};

// strtod stops at the first character that is not part of a number, so an entry that occurs once
// per packet yields the first packet's value: "0.500000\n0.521333\n" gives 0.5. Empty output gives
// 0.
double ProbeNumber(const std::string& path, const std::string& select, const std::string& entry) {
    return std::strtod(RunCommand("ffprobe -v error -select_streams " + select + " -show_entries " + entry +
                                  " -of csv=p=0 '" + path + "'")
                           .c_str(),
                       nullptr);
}

// The decoded sound as 16-bit mono or stereo samples, as ffmpeg's decoder gives it.
std::string DecodedPcm(const std::string& path) {
    return RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -f s16le - 2>/dev/null");
}

TEST_P(LateAudio, KeepsItsDistanceFromTheVideo) {
    const LateAudioCase& c = GetParam();
    constexpr std::int64_t kDelay = 5000000;  // 0.5 s
    LoadedStream video = LoadStream("streams/h264_high_bframes.264", EsFormat::H264);
    LoadedStream audio = LoadStream(std::string("streams/") + c.fixture, c.format);
    std::int64_t sourceLength = 0;
    // Shifts the whole sound by the delay and adds up its length, which the expected end is worked
    // out from below.
    for (EsFrame& f : audio.frames) {
        f.pts += kDelay;
        sourceLength += f.duration;
    }
    // One audio frame is the tolerance of the time checks; it is read before the stream is moved
    // away.
    const std::int64_t frame = audio.frames.front().duration;
    AddStreams(std::move(video), std::move(audio), c.fileType);
    const std::string path =
        Save(Run(), std::string("graph_late_") + c.fixture + "_" + std::to_string(c.fileType) + ".mp4");

    // Where the first picture and the first sound are shown, and where the last sound ends.
    const double videoStart = ProbeNumber(path, "v", "frame=best_effort_timestamp_time");
    // The first packet will do for sound. For the pictures a decoded frame is asked for, because a
    // stream with B-frames stores its packets in decoding order.
    const double audioStart = ProbeNumber(path, "a", "packet=pts_time");
    const std::string lastPacket = RunCommand(
        "ffprobe -v error -select_streams a -show_entries "
        "packet=pts_time,duration_time -of csv=p=0 '" +
        path + "' | tail -1");
    double lastPts = 0, lastDuration = 0;
    ASSERT_EQ(std::sscanf(lastPacket.c_str(), "%lf,%lf", &lastPts, &lastDuration), 2) << lastPacket;
    const double audioEnd = lastPts + lastDuration;
    const double delay = static_cast<double>(kDelay) / 1e7;
    const double tolerance = static_cast<double>(frame) / 1e7;
    // With filled silence the track itself starts with the video, so the distance is 0; otherwise
    // it is the 0.5 s delay. The end checked next is the same in both cases.
    EXPECT_NEAR(audioStart - videoStart, c.filled ? 0.0 : delay, tolerance) << "audio track start";
    EXPECT_NEAR(audioEnd - videoStart, delay + static_cast<double>(sourceLength) / 1e7, tolerance)
        << "end of the source's sound";

    // The source's sound is all there, at the end of the track, behind any silence.
    const std::string source = DecodedPcm(FixturePath(std::string("streams/") + c.fixture));
    const std::string muxed = DecodedPcm(path);
    ASSERT_FALSE(source.empty());
    // Must hold before the subtractions below, which would wrap round if the muxed sound were the
    // shorter one.
    ASSERT_GE(muxed.size(), source.size());
    // Compares the tail only, so whatever precedes the source's samples is allowed here and
    // checked separately. The true-or-false form keeps raw samples out of a failure message.
    EXPECT_TRUE(muxed.compare(muxed.size() - source.size(), source.size(), source) == 0);
    if (c.filled) {
        const std::size_t silence = muxed.size() - source.size();
        // 2 bytes per sample, 2 channels and 48000 samples make 192000 bytes per second, so a
        // delay of 0.5 s is 96000 bytes.
        EXPECT_NEAR(static_cast<double>(silence) / (2.0 * 2 * 48000), delay, tolerance) << "silence";
        // The first non-zero byte may lie later than the silence if the source itself begins
        // quietly, hence "at least".
        EXPECT_GE(muxed.find_first_not_of('\0'), silence) << "the gap is silent";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LateAudio,
    ::testing::Values(LateAudioCase{"aac_lc_48k.aac", EsFormat::Aac, kFileMp4, false},
                      LateAudioCase{"aac_lc_48k.aac", EsFormat::Aac, kFilePsp, false},
                      LateAudioCase{"pcm_s16le_48k.wav", EsFormat::PcmWav, kFileMp4, true},
                      LateAudioCase{"pcm_s16le_48k.wav", EsFormat::PcmWav, kFilePsp, true}));

// The header durations of every track as the box walk of `qvm4mux dump` reads them back.
struct TrackHeader {
    std::string handler;
    std::uint64_t duration = 0;  // tkhd, movie timescale
    std::uint64_t edits = 0;     // sum of the elst segment durations
    // Tells a track without an edit list from one whose edits add up to zero.
    bool hasEdits = false;
};
// Movie and track durations share the movie timescale, so they can be compared without conversion.
struct MovieHeader {
    std::uint64_t timescale = 0;
    std::uint64_t duration = 0;
    std::vector<TrackHeader> tracks;
};

// Refers to the caller's bytes without copying them, so the vector must outlive this object and
// stay unchanged during the walk.
class MemorySource : public BoxSource {
  public:
    explicit MemorySource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::uint64_t Length() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) override {
        // Written as a subtraction so that a huge offset or length cannot overflow a sum. With 100
        // bytes, offset 90 and length 20, 20 is more than the 10 left and the read is refused. The
        // offset is tested first so that the subtraction cannot wrap.
        if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), length, out);
        return true;
    }

  private:
    const std::vector<std::uint8_t>& bytes_;
};

// Collects header values while the walk reports boxes in file order. A tkhd starts a new track,
// and the hdlr and elst values that follow go to the latest one, so the result relies on tkhd
// coming before them in its track.
class HeaderReader : public DumpOutput {
  public:
    MovieHeader header;
    void Start() override {}
    void OpenBox(const BoxLine& box) override {
        type_ = box.type;
        if (box.type == FourCC("tkhd")) header.tracks.emplace_back();
        for (const BoxField& f : box.fields) {
            if (box.type == FourCC("mvhd") && f.key == "timescale") header.timescale = std::stoull(f.value);
            if (box.type == FourCC("mvhd") && f.key == "duration") header.duration = std::stoull(f.value);
            // Fields met before the first tkhd belong to no track. The mvhd checks stand above
            // this line because no track exists yet when that box arrives.
            if (header.tracks.empty()) continue;
            if (box.type == FourCC("tkhd") && f.key == "duration")
                header.tracks.back().duration = std::stoull(f.value);
            if (box.type == FourCC("hdlr") && f.key == "handler_type") header.tracks.back().handler = f.value;
        }
    }
    void BeginEntries(int, const std::vector<const char*>&, std::uint64_t) override {}
    void Entry(int, std::uint64_t, const std::vector<std::string>& values) override {
        // Entry is not told which box its values belong to; the type remembered by OpenBox
        // decides.
        if (type_ != FourCC("elst") || header.tracks.empty() || values.empty()) return;
        // The first value is the segment's duration. An empty edit for a delay and the edit for
        // the media are added together, as the track header is expected to cover both.
        header.tracks.back().edits += std::stoull(values[0]);
        header.tracks.back().hasEdits = true;
    }
    void EndEntries(int, std::uint64_t, std::uint64_t, std::uint64_t) override {}
    void Note(int, std::uint64_t, const std::string&) override {}
    void CloseBox(int) override {}

  private:
    std::uint32_t type_ = 0;
};

// A walk that does not finish is recorded as a failure, and the values gathered up to then are
// still returned.
MovieHeader ReadHeader(const std::vector<std::uint8_t>& file) {
    MemorySource source(file);
    HeaderReader reader;
    WalkSettings settings;
    settings.full = true;
    EXPECT_EQ(WalkBoxes(source, settings, reader), WalkResult::Done);
    return reader.header;
}

// A track that starts after the other one: its header lasts its start delay and its media together, as
// its edits do, so that it reaches where its last sample ends in movie time; the movie lasts as long as
// its longest track. Where the pictures start late, the sound before the first picture is left out and
// the rest of it starts less than a frame after the picture.
enum class Late { kNone, kVideo, kAudio };
struct DelayCase {
    std::uint32_t fileType;
    Late late;
};

class DelayedTrack : public GraphMuxTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayedTrack, HeaderCoversItsDelayAndMedia) {
    const DelayCase& c = GetParam();
    constexpr std::int64_t kDelay = 5000000;  // 0.5 s
    constexpr double kAacFrame = 1024.0 / 48000;
    LoadedStream video = LoadStream("streams/h264_high_bframes.264", EsFormat::H264);
    LoadedStream audio = LoadStream("streams/aac_lc_48k.aac", EsFormat::Aac);
    // The conditional picks one of the two streams itself, not a copy, so the shift reaches the
    // frames that are moved into the source below.
    if (c.late != Late::kNone)
        for (EsFrame& f : (c.late == Late::kVideo ? video : audio).frames) f.pts += kDelay;
    AddStreams(std::move(video), std::move(audio), c.fileType);
    const std::vector<std::uint8_t> file = Run();
    const std::string path = Save(file, "graph_delay_" + std::to_string(c.fileType) + "_" +
                                            std::to_string(static_cast<int>(c.late)) + ".mp4");

    const MovieHeader movie = ReadHeader(file);
    // The timescale is a divisor further down.
    ASSERT_GT(movie.timescale, 0u);
    ASSERT_EQ(movie.tracks.size(), 2u);
    std::uint64_t longest = 0;
    for (const TrackHeader& t : movie.tracks) {
        const bool sound = t.handler == "soun";
        const std::string select = sound ? "a" : "v";
        longest = std::max(longest, t.duration);
        // A track without an edit list has no sum to compare; its duration is still held against
        // ffprobe's figures below.
        if (t.hasEdits) {
            EXPECT_EQ(t.duration, t.edits) << t.handler << ": tkhd against the edits";
        }
        const double seconds = static_cast<double>(t.duration) / static_cast<double>(movie.timescale);

        // ffprobe's start and length of the stream end where the header does.
        const double start = ProbeNumber(path, select, "stream=start_time");
        const double length = ProbeNumber(path, select, "stream=duration");
        if (sound && c.late == Late::kAudio) {
            EXPECT_NEAR(start, static_cast<double>(kDelay) / 1e7, 1e-3) << "late sound starts at its delay";
        } else if (sound && c.late == Late::kVideo) {
            EXPECT_GE(start, 0.0);
            // The sound keeps its own frame grid. If it starts at 0, a picture at 0.5 s falls 23.4
            // frames in, so the first whole frame after it is number 24 at 0.512 s, 12 ms behind
            // the picture.
            EXPECT_LT(start, kAacFrame) << "sound starts within a frame of the late picture";
        } else {
            EXPECT_NEAR(start, 0.0, 1e-6) << t.handler << " start";
        }
        EXPECT_NEAR(start + length, seconds, 1e-3) << t.handler << " end";
        // Every sample presents inside the track.
        std::istringstream packets(RunCommand("ffprobe -v error -select_streams " + select +
                                              " -show_entries packet=pts_time,duration_time -of csv=p=0 '" +
                                              path + "'"));
        double latest = 0;
        for (std::string line; std::getline(packets, line);) {
            double pts = 0, duration = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration), 2) << line;
            // The largest end is kept, not the last: with B-frames the packet stored last need not
            // be the one shown last.
            latest = std::max(latest, pts + duration);
        }
        // Without packets the value would stay 0 and the upper limit below would pass unnoticed.
        EXPECT_GT(latest, 1.0) << t.handler;
        EXPECT_LE(latest, seconds + 1e-3) << t.handler << ": a sample presents after the track's end";
    }
    EXPECT_EQ(movie.duration, longest) << "mvhd lasts as long as the longest track";
}

// Both tables are indexed by number, so their order must follow the file type constants and the
// Late enumerators; Late::kVideo is 1 and gives "late_video". A new file type needs an entry here,
// made of letters, digits and underscores as test names require.
std::string DelayCaseName(const ::testing::TestParamInfo<DelayCase>& info) {
    static const char* const kTypes[] = {"", "3gpp", "psp", "mp4", "ipod", "xavcs", "360"};
    static const char* const kLate[] = {"together", "late_video", "late_audio"};
    return std::string(kTypes[info.param.fileType]) + "_" + kLate[static_cast<int>(info.param.late)];
}

// Six file types with three delays each make 18 cases.
std::vector<DelayCase> DelayCases() {
    std::vector<DelayCase> all;
    for (std::uint32_t type : {kFile3gpp, kFilePsp, kFileMp4, kFileIpod, kFileXavcs, kFile360})
        for (Late late : {Late::kNone, Late::kVideo, Late::kAudio}) all.push_back({type, late});
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryFlavour, DelayedTrack, ::testing::ValuesIn(DelayCases()), DelayCaseName);

}  // namespace
