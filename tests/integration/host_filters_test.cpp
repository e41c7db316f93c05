// The host's own filters in a graph of the stand-in graph manager: the sources deliver every frame of a
// stream with the encoder's media type, times and sync flags; the file writer puts byte-offset samples
// where their start time says and serves IStream over the same file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "es/es_stream.h"
#include "es_push_source.h"
#include "host/es_source.h"
#include "host/file_writer.h"
#include "host/input_file.h"
#include "host/source_media_type.h"
#include "host/wide_text.h"
#include "platform/com_ptr.h"
#include "qvm4muxer.h"
#include "support/peer_filters.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Reads a fixture and splits it into frames. The format has to be set before ReadEsBytes, which is
// handed `s` with that format in it. Failures are EXPECTs, because a fatal ASSERT cannot be used
// in a function that returns a value, so a failed load still returns what was filled in.
LoadedStream LoadStream(const std::string& name) {
    LoadedStream s;
    std::string error;
    const std::string path = std::string(QVM_FIXTURES) + "/streams/" + name;
    EXPECT_TRUE(ReadInputFile(path, &s.bytes, &error)) << error;
    s.info.format = DetectEsFormat(s.bytes, path);
    EXPECT_TRUE(ReadEsBytes(s.bytes, s, {}).ok);
    return s;
}

// Gives 0 for an empty list. The sources are created with this value, and one test uses it to
// prove that its oversized frame exists.
std::uint32_t Largest(const std::vector<EsFrame>& frames) {
    std::uint32_t largest = 0;
    for (const EsFrame& f : frames) largest = std::max(largest, f.size);
    return largest;
}

// A copy of one sample, kept because the sample's own buffer goes back to the allocator for reuse
// once it is released.
struct Received {
    std::vector<std::uint8_t> bytes;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false;
};

// Takes whatever it is offered and keeps every sample.
class RecordingPin : public CBaseInputPin {
  public:
    RecordingPin(CBaseFilter* f, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin("recorder", f, lock, phr, OLESTR("In")) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    // The base class checks the sample first. Any result but S_OK, success codes such as S_FALSE
    // included, goes back to the sender unchanged and nothing is recorded.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* s) override {
        HRESULT hr = CBaseInputPin::Receive(s);
        if (hr != S_OK) return hr;
        Received r;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // Copies the actual data length, not the buffer's capacity, so the tests can compare sizes
        // exactly.
        r.bytes.assign(p, p + s->GetActualDataLength());
        s->GetTime(&r.start, &r.stop);
        r.sync = s->IsSyncPoint() == S_OK;
        // Samples arrive on the source's thread while the test runs on its own. The copy is made
        // before locking, so the mutex covers only the change to the vector.
        std::lock_guard<std::mutex> hold(mutex);
        samples.push_back(std::move(r));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndOfStream() override {
        // The graph reports completion only after its renderers do, so this event is what ends
        // WaitForCompletion in the tests. Without it they would wait out their 10 seconds. The
        // second parameter identifies the filter by its IBaseFilter pointer.
        m_pFilter->NotifyEvent(EC_COMPLETE, S_OK,
                               reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
        return S_OK;
    }
    std::mutex mutex;
    std::vector<Received> samples;
};

class Recorder : public CBaseFilter {
  public:
    Recorder() : CBaseFilter("recorder", nullptr, &lock, CLSID_NULL), pin(this, &lock, &hr) {
        // The base class starts its reference count at zero. This takes the first reference, which
        // the ComPtr around `new Recorder` then owns.
        NonDelegatingAddRef();
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    // `lock` and `hr` must stay declared before `pin`. Members are initialised in declaration
    // order, so a later `hr` would overwrite with S_OK an error that the pin's constructor had
    // stored there.
    CCritSec lock;
    HRESULT hr = S_OK;
    RecordingPin pin;
};

class HostFilters : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.OutVoid()),
                  S_OK);
        ASSERT_EQ(QueryInto(graph.get(), IID_IMediaControl, &control), S_OK);
        ASSERT_EQ(QueryInto(graph.get(), IID_IMediaEvent, &events), S_OK);
    }
    // googletest calls this even when SetUp failed, so `control` may be null. The interfaces are
    // released here because the fixture's members are destroyed only after TearDown, which would
    // be after CoUninitialize.
    void TearDown() override {
        if (control) control->Stop();
        control.Reset();
        events.Reset();
        graph.Reset();
        CoUninitialize();
    }
    // Runs the stream's source into a recorder: every frame, its bytes, times and sync flag.
    void ExpectEveryFrameDelivered(const LoadedStream& stream) {
        CMediaType type;
        ASSERT_TRUE(SourceMediaType(stream.info, MeasureRates(stream.frames), &type));
        // Declared before `source`, so it is destroyed after it and is still there while the
        // source is being released.
        MemoryInput input(stream.bytes);
        ComPtr<CEsSource> source(
            CEsSource::Create(stream, Largest(stream.frames), input, nullptr, type, false));
        ComPtr<Recorder> sink(new Recorder);
        ASSERT_EQ(graph->AddFilter(source.get(), OLESTR("source")), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.get(), OLESTR("sink")), S_OK);
        ASSERT_EQ(graph->ConnectDirect(&source->Pin(), &sink->pin, &type), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
        LONG code = 0;
        // The limit turns a stalled graph into a failed test instead of a hang.
        ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        // Delivery has ended once the graph is stopped, which is why the samples are read below
        // without taking the pin's mutex.
        control->Stop();
        // Fatal, because the loop below indexes both lists with the same `i`.
        ASSERT_EQ(sink->pin.samples.size(), stream.frames.size());
        for (std::size_t i = 0; i < stream.frames.size(); ++i) {
            const EsFrame& f = stream.frames[i];
            const Received& r = sink->pin.samples[i];
            ASSERT_EQ(r.start, f.pts) << i;
            ASSERT_EQ(r.stop, f.pts + f.duration) << i;
            ASSERT_EQ(r.sync, f.sync) << i;
            // The frame must be an unchanged slice of the input. The size is compared as well,
            // because std::equal covers only the bytes received and a truncated sample would
            // otherwise match.
            ASSERT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(),
                                   stream.bytes.begin() + static_cast<long>(f.offset)) &&
                        r.bytes.size() == f.size)
                << i;
        }
        // Leaves the graph empty, so a test can call this again for its next stream.
        graph->RemoveFilter(source.get());
        graph->RemoveFilter(sink.get());
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ScratchDir scratch{"qvm4mux_filters"};
    // Initialised from `scratch`, so it must stay declared after it.
    const fs::path& dir = scratch.Path();
};

TEST_F(HostFilters, SourceDeliversEveryFrameAsTheReaderSplitIt) {
    for (const char* name : {"h264_high_bframes.264", "hevc_main_bframes.265", "mpeg4_visual.m4v",
                             "aac_lc_48k.aac", "pcm_s16le_48k.wav"}) {
        SCOPED_TRACE(name);
        ExpectEveryFrameDelivered(LoadStream(name));
    }
}

// A frame beyond what the scan's window holds is read from the input straight into its buffer.
TEST_F(HostFilters, SourceReadsAFrameLargerThanTheWindowFromTheInput) {
    LoadedStream stream;
    // This stream is put together in memory, so its format is stated here instead of being
    // detected as in LoadStream.
    stream.info.format = EsFormat::H264;
    const LoadedStream one = LoadStream("h264_high_bframes.264");
    stream.bytes = one.bytes;
    // A start code and the header of an H.264 filler data unit (type 12). The filler counts
    // towards the last frame of the first copy, which is how that frame grows past the limit
    // without any change to its picture.
    stream.bytes.insert(stream.bytes.end(), {0, 0, 0, 1, 0x0C});
    // The filler alone is 1000 bytes over the largest request, whatever the size of the picture
    // data before it.
    stream.bytes.insert(stream.bytes.end(), ByteWindow::kLargestRequest + 1000, 0xFF);
    stream.bytes.push_back(0x80);
    // A second copy puts the large frame in the middle, so the frames after it must also arrive
    // with the right bytes.
    stream.bytes.insert(stream.bytes.end(), one.bytes.begin(), one.bytes.end());
    ASSERT_TRUE(ReadEsBytes(stream.bytes, stream, {}).ok);
    // Guards the premise: if the reader split the filler off, the test would pass without reaching
    // the case it is for.
    ASSERT_GT(Largest(stream.frames), ByteWindow::kLargestRequest);
    ExpectEveryFrameDelivered(stream);
}

TEST_F(HostFilters, PacedSourceTakesAsLongAsTheStream) {
    const LoadedStream stream = LoadStream("amr_nb.amr");  // 100 frames of 20 ms
    CMediaType type;
    ASSERT_TRUE(SourceMediaType(stream.info, MeasureRates(stream.frames), &type));
    MemoryInput input(stream.bytes);
    // The last argument is true here and false in the other tests. It makes the source hold frames
    // back to their times instead of sending them as fast as it can.
    ComPtr<CEsSource> source(CEsSource::Create(stream, Largest(stream.frames), input, nullptr, type, true));
    ComPtr<Recorder> sink(new Recorder);
    graph->AddFilter(source.get(), OLESTR("source"));
    graph->AddFilter(sink.get(), OLESTR("sink"));
    ASSERT_EQ(graph->ConnectDirect(&source->Pin(), &sink->pin, &type), S_OK);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    // 99 steps of 20 ms make 1.98 s, and the bound below leaves 10 ms of slack. Only the 10 second
    // wait limits the run from above, so a busy machine does not fail the test.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last frame goes out at its decoding time, 99 frames after the first.
    EXPECT_GE(seconds, 1.97);
    EXPECT_EQ(sink->pin.samples.size(), 100u);
}

// An input that became shorter after its first scan: reads past `end` fail.
class ShortenedInput : public RandomAccessInput {
  public:
    ShortenedInput(const std::vector<std::uint8_t>& bytes, std::uint64_t end) : whole_(bytes), end_(end) {}
    bool ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t n) override {
        // A read may end exactly at `end_`, but one that crosses it fails whole and copies
        // nothing. With an end of 100, 10 bytes at offset 90 succeed and 11 bytes fail.
        return offset + n <= end_ && whole_.ReadAt(offset, to, n);
    }

  private:
    MemoryInput whole_;
    std::uint64_t end_;
};

// A read that fails while the input is read ahead is the source's failure: it stops short of the end,
// without the end of the stream, and the graph still stops.
TEST_F(HostFilters, AnInputThatFailsPartwayEndsTheSourceWithAReadFault) {
    const LoadedStream one = LoadStream("h264_high_bframes.264");
    LoadedStream stream;
    stream.info.format = EsFormat::H264;
    for (int i = 0; i < 110; ++i) stream.bytes.insert(stream.bytes.end(), one.bytes.begin(), one.bytes.end());
    ASSERT_TRUE(ReadEsBytes(stream.bytes, stream, {}).ok);
    // The larger limit below lies a little beyond two chunks, so the stream has to be longer than
    // that for a read to fail.
    ASSERT_GT(stream.bytes.size(), 3 * ByteWindow::kChunk);
    // With 100 the failure comes almost at once. The other limit leaves two whole chunks readable,
    // so the failure comes after reading has got under way.
    for (const std::uint64_t end : {std::uint64_t{100}, std::uint64_t{2 * ByteWindow::kChunk + 12345}}) {
        SCOPED_TRACE(end);
        CMediaType type;
        ASSERT_TRUE(SourceMediaType(stream.info, MeasureRates(stream.frames), &type));
        // The frame list and the media type come from the full stream. Only the source sees the
        // shortened input, so its list names frames that can no longer be read.
        ShortenedInput input(stream.bytes, end);
        ComPtr<CEsSource> source(
            CEsSource::Create(stream, Largest(stream.frames), input, nullptr, type, false));
        ComPtr<Recorder> sink(new Recorder);
        graph->AddFilter(source.get(), OLESTR("source"));
        graph->AddFilter(sink.get(), OLESTR("sink"));
        ASSERT_EQ(graph->ConnectDirect(&source->Pin(), &sink->pin, &type), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // No end of stream is expected, so there is no completion event to wait for and the
        // failure is polled. If the deadline passes first, the check below reports it.
        while (source->Pin().Failure() == S_OK && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(source->Pin().Failure(), STG_E_READFAULT);
        EXPECT_FALSE(source->Pin().Finished());
        control->Stop();
        std::lock_guard<std::mutex> hold(sink->pin.mutex);
        EXPECT_LT(sink->pin.samples.size(), stream.frames.size());
        // With an end of 100, a sample of more than 100 bytes would have to contain data that was
        // never read.
        for (const Received& r : sink->pin.samples) EXPECT_LE(r.bytes.size(), end);
        graph->RemoveFilter(source.get());
        graph->RemoveFilter(sink.get());
    }
}

TEST_F(HostFilters, WriterPutsSamplesAtTheirByteOffsetsAndServesIStream) {
    const std::string path = (dir / "writer.bin").string();
    fs::remove(path);
    ComPtr<CFileWriter> writer(CFileWriter::Create());
    ASSERT_EQ(writer->Open(WideFromUtf8(path), FileWriterMode::Create), S_OK);
    CMediaType stream;
    stream.SetType(&MEDIATYPE_Stream);
    stream.SetSubtype(&GUID_NULL);
    ComPtr<PeerSource> source(new PeerSource(stream));  // created holding the reference taken here
    graph->AddFilter(source.get(), OLESTR("source"));
    graph->AddFilter(writer.get(), OLESTR("writer"));
    ASSERT_EQ(graph->ConnectDirect(&source->pin, writer->GetPin(0), &stream), S_OK);
    // Pausing commits the allocator, which is enough for GetDeliveryBuffer to hand out samples.
    // The test delivers them itself on this thread.
    ASSERT_EQ(control->Pause(), S_OK);
    // Out of order, with a gap: the file is what the offsets say.
    const std::pair<REFERENCE_TIME, std::string> pieces[] = {{6, "WORLD"}, {0, "HELLO,"}, {11, "!"}};
    // The pieces cover bytes 6 to 10, 0 to 5 and 11, so the first one leaves a hole at the start
    // that the second one fills. Together they make the 12 bytes "HELLO,WORLD!".
    for (const auto& [offset, text] : pieces) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(source->pin.GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::copy(text.begin(), text.end(), p);
        s->SetActualDataLength(static_cast<LONG>(text.size()));
        // The times are byte positions with the stop excluded: "WORLD" at 6 runs from 6 to 11.
        REFERENCE_TIME start = offset, stop = offset + static_cast<REFERENCE_TIME>(text.size());
        s->SetTime(&start, &stop);
        EXPECT_EQ(source->pin.Deliver(s), S_OK);
        // Gives the buffer back to the allocator. Holding on to samples could use up its buffers
        // and block a later GetDeliveryBuffer.
        s->Release();
    }
    control->Stop();
    // The upstream pin's IStream view of the same file, still usable once the graph has stopped.
    ComPtr<IStream> io;
    ASSERT_EQ(QueryInto(writer->GetPin(0), IID_IStream, &io), S_OK);
    LARGE_INTEGER to{};
    to.QuadPart = 0;
    ASSERT_EQ(io->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
    char head[13] = {};
    ULONG n = 0;
    EXPECT_EQ(io->Read(head, 12, &n), S_OK);
    EXPECT_EQ(std::string(head, n), "HELLO,WORLD!");
    // Byte 5 is the comma, so the one-byte write below turns the text into "HELLO WORLD!" without
    // changing its length.
    to.QuadPart = 5;
    ASSERT_EQ(io->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(io->Write(" ", 1, &n), S_OK);
    ULARGE_INTEGER size{};
    // Grows the file from 12 to 20 bytes. The 8 added bytes are expected to read as zeros at the
    // end of the test.
    size.QuadPart = 20;
    EXPECT_EQ(io->SetSize(size), S_OK);
    STATSTG stat{};
    ASSERT_EQ(io->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 20u);
    // STATFLAG_NONAME asks for no name, so there is no string for the caller to free.
    EXPECT_EQ(stat.pwcsName, nullptr);
    // Seeking before the start is refused and leaves the pointer.
    to.QuadPart = -100;
    // The write at 5 left the pointer at 6, so this would land at -94.
    EXPECT_NE(io->Seek(to, STREAM_SEEK_CUR, nullptr), S_OK);
    // The stream reference is dropped before the writer closes, and the file is then read back by
    // ordinary means, so the check sees what really reached the disk.
    io.Reset();
    EXPECT_EQ(writer->Close(), S_OK);
    std::ifstream f(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(all, std::string("HELLO WORLD!") + std::string(8, '\0'));
    // Counts only what came in as samples: 5 + 6 + 1 bytes. The byte written through IStream and
    // the growth to 20 are not included.
    EXPECT_EQ(writer->SampleBytes(), 12u);
}

TEST_F(HostFilters, ContinuingKeepsTheExistingFileAndNeedsOne) {
    const std::string path = (dir / "continue.bin").string();
    // The temporary stream is closed at the end of this statement, so all 14 bytes are in the file
    // before the writer opens it.
    std::ofstream(path, std::ios::binary) << "existing media";
    ComPtr<CFileWriter> writer(CFileWriter::Create());
    ASSERT_EQ(writer->Open(WideFromUtf8(path), FileWriterMode::Continue), S_OK);
    // The count starts from the existing size, not from zero. Opening and closing with no samples
    // in between must then leave the file at the same 14 bytes.
    EXPECT_EQ(writer->FurthestByte(), 14u);
    EXPECT_EQ(writer->Close(), S_OK);
    EXPECT_EQ(fs::file_size(path), 14u);
    ComPtr<CFileWriter> other(CFileWriter::Create());
    EXPECT_TRUE(FAILED(other->Open(WideFromUtf8((dir / "absent.bin").string()), FileWriterMode::Continue)));
    // The refused open must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(dir / "absent.bin"));
}

// The media types the sources offer, as encoders of each codec announce them.
TEST(HostMediaTypes, EachCodecHasItsEncoderType) {
    struct Row {
        const char* fixture;
        GUID major, subtype, format;
        WORD tag;  // audio only
    };
    const Row rows[] = {
        {"h264_high_bframes.264", MEDIATYPE_Video, FourccSubtype("H264"), FORMAT_MPEG2Video, 0},
        {"hevc_main_bframes.265", MEDIATYPE_Video, FourccSubtype("HEVC"), FORMAT_VideoInfo2, 0},
        {"mpeg4_visual.m4v", MEDIATYPE_Video, FourccSubtype("DX50"), FORMAT_VideoInfo, 0},
        {"aac_lc_48k.aac", MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1, FORMAT_WaveFormatEx, 0x00FF},
        {"ac3_48k_stereo.ac3", MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, FORMAT_WaveFormatEx, 0x2000},
        {"mp2_48k.mp2", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, FORMAT_WaveFormatEx, 0x0050},
        {"mp3_44k.mp3", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, FORMAT_WaveFormatEx, 0x0050},
        {"amr_nb.amr", MEDIATYPE_Audio, MEDIASUBTYPE_QVM4_RegAudioAmrNb, FORMAT_WaveFormatEx, 0},
        {"pcm_s16le_48k.wav", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 1},
        {"pcm_s16be_48k.aiff", MEDIATYPE_Audio, MEDIASUBTYPE_DVD_LPCM_AUDIO, FORMAT_WaveFormatEx, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        const LoadedStream s = LoadStream(row.fixture);
        CMediaType type;
        ASSERT_TRUE(SourceMediaType(s.info, MeasureRates(s.frames), &type));
        EXPECT_TRUE(type.majortype == row.major);
        EXPECT_TRUE(type.subtype == row.subtype);
        EXPECT_TRUE(type.formattype == row.format);
        // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so the H.264 and HEVC rows share one cast
        // below. Only the plain VIDEOINFOHEADER, which lacks the interlace and aspect fields,
        // keeps its bitmap header at another offset.
        if (row.major == MEDIATYPE_Video) {
            // Width and height sit in the bitmap header of every video format block.
            const BITMAPINFOHEADER* bmi =
                row.format == FORMAT_VideoInfo
                    ? &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader
                    : &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
            EXPECT_EQ(bmi->biWidth, 160);
            EXPECT_EQ(bmi->biHeight, 120);
            continue;
        }
        // The format block is plain bytes, so the structure is copied out of it once the block is
        // known to be large enough.
        WAVEFORMATEX wfx;
        ASSERT_GE(type.cbFormat, sizeof wfx);
        std::memcpy(&wfx, type.pbFormat, sizeof wfx);
        EXPECT_EQ(wfx.wFormatTag, row.tag);
        EXPECT_EQ(wfx.nSamplesPerSec, s.info.sampleRate);
        EXPECT_EQ(wfx.nChannels, s.info.channels);
        // `cbSize` counts only the bytes that follow the structure, so the two together must
        // account for the whole block.
        EXPECT_EQ(type.cbFormat, sizeof wfx + wfx.cbSize);
        // For raw AAC those following bytes are the decoder configuration, which must be the one
        // the reader found.
        if (row.tag == 0x00FF) {
            ASSERT_EQ(wfx.cbSize, s.info.audioConfig.size());
            EXPECT_TRUE(
                std::equal(s.info.audioConfig.begin(), s.info.audioConfig.end(), type.pbFormat + sizeof wfx));
        }
    }
}

// The H.264 sequence header is exactly the reader's parameter sets, each with its 16-bit length.
TEST(HostMediaTypes, H264SequenceHeaderCarriesTheParameterSets) {
    const LoadedStream s = LoadStream("h264_high_bframes.264");
    CMediaType type;
    ASSERT_TRUE(SourceMediaType(s.info, MeasureRates(s.frames), &type));
    const auto* m = reinterpret_cast<const MPEG2VIDEOINFO*>(type.pbFormat);
    // An empty header would let the size and content checks below pass without comparing anything.
    ASSERT_FALSE(s.info.sequenceHeader.empty());
    ASSERT_EQ(m->cbSequenceHeader, s.info.sequenceHeader.size());
    // The field is declared as an array of DWORD but holds a byte string, so it is compared byte
    // by byte.
    const auto* seq = reinterpret_cast<const std::uint8_t*>(m->dwSequenceHeader);
    EXPECT_TRUE(std::equal(s.info.sequenceHeader.begin(), s.info.sequenceHeader.end(), seq));
    // Measured from the field's offset, because sizeof would already include the array's one
    // declared element. The block may be larger than this sum, but not smaller.
    EXPECT_GE(type.cbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + m->cbSequenceHeader);
    EXPECT_EQ(m->dwProfile, 100u);  // High
    // In units of 100 ns: 400000 is 40 ms a frame, or 25 frames a second.
    EXPECT_EQ(m->hdr.AvgTimePerFrame, 400000);
    EXPECT_GT(m->hdr.dwBitRate, 0u);
}

}  // namespace
