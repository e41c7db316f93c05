// Crash states of a recording whose movie header is kept current. The writer keeps a journal of every
// write and flush of a real recording (graph stand-in, the fixture streams); the file is rebuilt as a
// crash would leave it after each write: with every write through it on disk, with that write torn at
// each 512-byte sector boundary it crosses, and with every write since the last flush lost but this one
// (whole or torn) on disk. Each state must open in ffprobe and decode a prefix of the source, at least as
// long as what the file held at its last flush, and lose at most a refresh interval and a group of
// pictures of what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "es_push_source.h"
#include "filter/isommf.h"
#include "host/source_media_type.h"
#include "platform/graph/filter_graph.h"
#include "support/memory_file_sink.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace {

constexpr std::uint64_t kSector = 512;
constexpr int kRepeats = 3;  // the fixtures (2 s, a key frame a second) three times over: five refreshes
constexpr DWORD kRefreshSeconds = 1;

const char* FlavourName(std::uint32_t fileType) {
    return fileType == kFile3gpp ? "3gpp" : "mp4";
}

std::vector<std::uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(QVM_FIXTURES) + "/streams/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The fixture repeated: a longer recording of real encoder output.
LoadedStream RepeatedStream(const std::string& name, EsFormat format) {
    const std::vector<std::uint8_t> one = ReadFixture(name);
    LoadedStream s;
    for (int i = 0; i < kRepeats; ++i) s.bytes.insert(s.bytes.end(), one.begin(), one.end());
    s.info.format = format;
    const EsResult r = ReadEsBytes(s.bytes, s, EsOptions{});
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return s;
}

void Save(const std::vector<std::uint8_t>& bytes, const std::string& path) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct FrameHashes {
    std::vector<std::string> video, audio;
};

// What ffmpeg decodes of `path`, frame by frame per stream (stream 0 video, 1 audio).
FrameHashes Decode(const std::string& path) {
    std::istringstream lines(
        RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0 -f framemd5 - 2>/dev/null"));
    FrameHashes h;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::string hash = line.substr(line.rfind(',') + 1);
        (std::stoi(line.substr(0, line.find(','))) == 0 ? h.video : h.audio).push_back(hash);
    }
    return h;
}

bool IsPrefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A crash state: the journal's first `applied` operations on disk, then `extraBytes` bytes of operation
// `extra` (a write after them; none when extraBytes is 0).
struct CrashState {
    std::size_t applied = 0;
    std::size_t extra = 0;
    std::size_t extraBytes = 0;
    std::size_t durable = 0;  // operations through the last flush among the applied ones
    std::string what;
};

void Apply(std::vector<std::uint8_t>& file, const FileOp& op, std::size_t bytes) {
    if (op.kind == FileOp::kSetSize) {
        file.resize(static_cast<std::size_t>(op.offset));
    } else if (op.kind == FileOp::kWrite) {
        const auto at = static_cast<std::size_t>(op.offset);
        if (file.size() < at + bytes) file.resize(at + bytes);
        std::copy(op.bytes.begin(), op.bytes.begin() + static_cast<std::ptrdiff_t>(bytes), file.begin() + at);
    }
}

std::vector<std::uint8_t> Rebuild(const std::vector<FileOp>& ops, const CrashState& s) {
    std::vector<std::uint8_t> file;
    for (std::size_t i = 0; i < s.applied; ++i) Apply(file, ops[i], ops[i].bytes.size());
    if (s.extraBytes > 0) Apply(file, ops[s.extra], s.extraBytes);
    return file;
}

// Every state a crash can leave after each write of the journal.
std::vector<CrashState> CrashStates(const std::vector<FileOp>& ops) {
    std::vector<CrashState> states;
    std::size_t durable = 0;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        const FileOp& op = ops[k];
        if (op.kind == FileOp::kFlush) durable = k + 1;
        if (op.kind != FileOp::kWrite) continue;
        std::vector<std::size_t> tears;
        for (std::uint64_t b = (op.offset / kSector + 1) * kSector; b < op.offset + op.bytes.size(); b += kSector)
            tears.push_back(static_cast<std::size_t>(b - op.offset));
        states.push_back({k + 1, 0, 0, durable, "after write " + std::to_string(k)});
        for (std::size_t t : tears)
            states.push_back({k, k, t, durable, "write " + std::to_string(k) + " torn at " + std::to_string(t)});
        if (durable < k) {
            // What the system had not flushed is lost, except this write.
            states.push_back({durable, k, op.bytes.size(), durable,
                              "unflushed before write " + std::to_string(k) + " lost"});
            for (std::size_t t : tears)
                states.push_back({durable, k, t, durable,
                                  "unflushed lost, write " + std::to_string(k) + " torn at " + std::to_string(t)});
        }
    }
    return states;
}

// The muxer between push sources of the fixture streams and a memory file writer that keeps a journal.
class RobustGraph : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CreateFilterGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
        HRESULT hr = E_FAIL;
        mux = static_cast<CISOMMF*>(CISOMMF::CreateInstance(nullptr, &hr));
        ASSERT_NE(mux, nullptr);
        mux->NonDelegatingAddRef();
        sink = new MemoryFileSink();
        ASSERT_EQ(graph->AddFilter(mux, OLESTR("muxer")), S_OK);
        ASSERT_EQ(graph->AddFilter(sink, OLESTR("writer")), S_OK);
    }
    void TearDown() override {
        for (EsPushSource* s : sources) s->Release();
        if (graph != nullptr) graph->Release();
        if (sink != nullptr) sink->Release();
        if (mux != nullptr) mux->NonDelegatingRelease();
    }
    void AddSource(LoadedStream stream) {
        CMediaType type;
        ASSERT_TRUE(SourceMediaType(stream.info, MeasureRates(stream.frames), &type));
        auto* source = new EsPushSource(std::move(stream), type);
        sources.push_back(source);
        ASSERT_EQ(graph->AddFilter(source, nullptr), S_OK);
        mux->GetPinCount();
        ASSERT_EQ(graph->ConnectDirect(source->Output(), mux->FindInputPin(false, 0), nullptr), S_OK);
    }
    void Record() {
        ASSERT_EQ(graph->ConnectDirect(&mux->OutputPin(), &sink->pin, nullptr), S_OK);
        sink->pin.file.KeepJournal();
        IMediaControl* control = nullptr;
        IMediaEventEx* events = nullptr;
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
        EXPECT_TRUE(SUCCEEDED(control->Run()));
        for (LONG code = 0; code != EC_COMPLETE;) {
            LONG_PTR p1 = 0, p2 = 0;
            if (events->GetEvent(&code, &p1, &p2, 60000) != S_OK) {
                ADD_FAILURE() << "no completion";
                break;
            }
            if (code == M4MUX_EC_HEADER_REFRESH_STOPPED) refreshStopped.push_back({p1, p2});
            events->FreeEventParams(code, p1, p2);
        }
        EXPECT_EQ(control->Stop(), S_OK);
        events->Release();
        control->Release();
    }

    IGraphBuilder* graph = nullptr;
    CISOMMF* mux = nullptr;
    MemoryFileSink* sink = nullptr;
    std::vector<EsPushSource*> sources;
    std::vector<std::pair<LONG_PTR, LONG_PTR>> refreshStopped;  // the events' parameters
    ScratchDir scratch{"crash_states"};
};

class CrashStateTest : public RobustGraph, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(CrashStateTest, EveryStateOpensAndKeepsWhatWasFlushed) {
    AddSource(RepeatedStream("h264_high_bframes.264", EsFormat::H264));
    AddSource(RepeatedStream("aac_lc_48k.aac", EsFormat::Aac));
    MuxSettings& settings = mux->Settings();
    settings.fileType = GetParam();
    settings.reserveHeader = 1;
    settings.expectedDuration = 10 * 10000000LL;
    settings.robustHeaderSeconds = kRefreshSeconds;
    Record();

    const std::vector<FileOp> ops = sink->pin.file.Journal();
    const std::string finished = scratch.File("finished.mp4");
    Save(sink->pin.file.Bytes(), finished);
    const FrameHashes source = Decode(finished);
    ASSERT_EQ(source.video.size(), 50u * kRepeats);
    ASSERT_FALSE(source.audio.empty());
    const std::vector<std::uint8_t> whole = sink->pin.file.Bytes();

    // Where each video sample lies, in decoding order: a crash state holds the leading ones whose bytes
    // are there as in the finished file.
    const StreamState& video = mux->FindInputPin(true, 0)->Stream();
    ASSERT_EQ(video.sampleSizes.Count(), source.video.size());
    const double frameSeconds = 1.0 / 25;

    // What each flushed state decodes: a later crash must keep at least that much.
    std::map<std::size_t, std::size_t> kept;
    std::size_t refreshes = 0;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        if (ops[k].kind != FileOp::kFlush) continue;
        const std::string path = scratch.File("flushed.mp4");
        Save(Rebuild(ops, {k + 1, 0, 0, k + 1, ""}), path);
        kept[k + 1] = Decode(path).video.size();
        ++refreshes;
    }
    kept[0] = 0;
    ASSERT_GE(refreshes, 2u * (kRepeats * 2 - 1)) << "a refresh at every key frame but the first, two flushes each";

    const std::vector<CrashState> states = CrashStates(ops);
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    double worstLoss = 0;
    std::string worstState;
    auto check = [&](int worker) {
        const std::string path = scratch.File("state" + std::to_string(worker) + ".mp4");
        for (std::size_t i; (i = next.fetch_add(1)) < states.size();) {
            const CrashState& s = states[i];
            const std::vector<std::uint8_t> file = Rebuild(ops, s);
            Save(file, path);
            const FrameHashes got = Decode(path);
            std::size_t written = 0;
            while (written < video.sampleSizes.Count()) {
                const std::uint64_t at = video.sampleOffsets.Get(written);
                const std::uint64_t size = video.sampleSizes.Get(written);
                if (at + size > file.size() ||
                    !std::equal(file.begin() + static_cast<std::ptrdiff_t>(at),
                                file.begin() + static_cast<std::ptrdiff_t>(at + size),
                                whole.begin() + static_cast<std::ptrdiff_t>(at)))
                    break;
                ++written;
            }
            std::string fault;
            const std::size_t floor = kept.at(s.durable);
            if (!IsPrefix(got.video, source.video) || !IsPrefix(got.audio, source.audio)) {
                fault = "decodes frames that are not the source's";
            } else if (got.video.size() < floor) {
                fault = "decodes " + std::to_string(got.video.size()) + " pictures, its flushed state " +
                        std::to_string(floor);
            } else if (floor > 0 && RunCommand("ffprobe -v error -show_entries format=nb_streams -of csv=p=0 '" +
                                               path + "' 2>/dev/null") != "2\n") {
                fault = "does not open in ffprobe with both streams";
            }
            const double loss = written > got.video.size()
                                    ? static_cast<double>(written - got.video.size()) * frameSeconds
                                    : 0.0;
            std::lock_guard<std::mutex> hold(mutex);
            if (!fault.empty()) failures.push_back(s.what + ": " + fault);
            if (floor > 0 && loss > worstLoss) {
                worstLoss = loss;
                worstState = s.what;
            }
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w) workers.emplace_back(check, w);
    for (std::thread& t : workers) t.join();

    for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 10); ++i) ADD_FAILURE() << failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << states.size() << " states failed";
    // A refresh at every key frame after the interval: what a crash loses is the pictures since the last
    // refresh, at most the interval and one group of pictures (a second) on.
    EXPECT_LE(worstLoss, kRefreshSeconds + 1.0 + frameSeconds) << worstState;
    std::printf("[ crash states ] %s: %zu states of %zu journal operations checked, %zu flushes; worst loss %.2f s "
                "of written pictures (%s)\n",
                FlavourName(GetParam()), states.size(), ops.size(), refreshes, worstLoss, worstState.c_str());
}

INSTANTIATE_TEST_SUITE_P(Flavours, CrashStateTest, ::testing::Values(kFileMp4, kFile3gpp),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return std::string(FlavourName(info.param));
                         });

// A reserve too small for the headers of the whole recording: refreshes stop with the event, the file on
// disk keeps describing what the last header that fitted did, and the final header goes behind the media
// data with the slots hidden, so the finished file is whole.
TEST_F(RobustGraph, AReserveThatFillsUpStopsRefreshesAndTheHeaderGoesAtTheEnd) {
    AddSource(RepeatedStream("h264_high_bframes.264", EsFormat::H264));
    AddSource(RepeatedStream("aac_lc_48k.aac", EsFormat::Aac));
    MuxSettings& settings = mux->Settings();
    settings.reserveHeader = 1;
    settings.expectedDuration = 10000000LL;  // a header for 1 s of the 6 s recorded
    settings.robustHeaderSeconds = kRefreshSeconds;
    Record();

    ASSERT_EQ(refreshStopped.size(), 1u);
    const auto [needed, slot] = refreshStopped[0];
    EXPECT_GT(needed, slot);
    LONGLONG until = 0, left = -1;
    ASSERT_EQ(mux->GetInfo(M4MuxInfoRecoverableUntil, &until), S_OK);
    ASSERT_EQ(mux->GetInfo(M4MuxInfoReserveLeft, &left), S_OK);
    EXPECT_GE(until, 6 * 10000000LL - 400000) << "once finished, the file describes the whole recording";
    EXPECT_GE(left, 0);
    EXPECT_LT(left, slot);

    const std::string path = scratch.File("full_reserve.mp4");
    Save(sink->pin.file.Bytes(), path);
    const FrameHashes got = Decode(path);
    EXPECT_EQ(got.video.size(), 50u * kRepeats);
    EXPECT_EQ(RunCommand("ffprobe -v trace -i '" + path +
                         "' 2>&1 | grep -o \"type:'\\(moov\\|mdat\\|free\\)'\" | head -4"),
              "type:'free'\ntype:'free'\ntype:'mdat'\ntype:'moov'\n")
        << "one free box over the slots, the media data's free box, then the media data and the header";

    // Every flushed state of the recording keeps what the one before held; before Stop, the last header
    // that fitted describes a second or more and less than the whole.
    const std::vector<FileOp> ops = sink->pin.file.Journal();
    std::vector<std::size_t> pictures;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        if (ops[k].kind != FileOp::kFlush) continue;
        const std::string state = scratch.File("flushed.mp4");
        Save(Rebuild(ops, {k + 1, 0, 0, k + 1, ""}), state);
        pictures.push_back(Decode(state).video.size());
    }
    ASSERT_GE(pictures.size(), 4u);
    EXPECT_TRUE(std::is_sorted(pictures.begin(), pictures.end()));
    const std::size_t beforeStop = pictures[pictures.size() - 3];  // Stop flushes twice
    EXPECT_GE(beforeStop, 25u);
    EXPECT_LT(beforeStop, 50u * kRepeats);
    EXPECT_EQ(pictures.back(), 50u * kRepeats);
}

}  // namespace
