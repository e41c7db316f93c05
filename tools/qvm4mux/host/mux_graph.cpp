/*
 * Runs one mux as a DirectShow graph: our source filters, or the system's splitters for container
 * inputs, feed the muxer, and the muxer feeds a file writer. RunMuxGraph configures and connects
 * them in that order, starts the graph and then sleeps between events while it watches for
 * completion, faults, a stop request and an output that no longer moves. RunObjects owns what the
 * run creates and releases it in a fixed order. Media time and byte counts are taken before that
 * release, and an output worth nothing is deleted after it, when its handles are closed.
 */
#include "host/mux_graph.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

#include "host/continue_report.h"
#include "host/es_source.h"
#include "host/file_writer.h"
#include "host/input_file.h"
#include "host/mux_setup.h"
#include "host/stop_request.h"
#include "host/wide_text.h"
#ifdef _WIN32
#include "container/system_split.h"
#endif
#include "platform/com_ptr.h"
#include "qvm4muxer.h"

namespace {

// After every source has ended its stream, how long the output may stand still before the multiplexer
// is taken not to end its own.
constexpr auto kDrainLimit = std::chrono::seconds(10);

// The cast to DWORD comes first because unsigned long may have 64 bits: a negative HRESULT would
// be sign-extended to 16 digits and overrun the field. E_FAIL gives "0x80004005", which with its
// terminator takes 11 of the 16 characters.
std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(hr)));
    return text;
}

// The calling thread's COM apartment for the run.
class ComScope {
  public:
    // CoInitialize also succeeds, with S_FALSE, on a thread that is already initialised, and that
    // call needs its CoUninitialize too. The scope must outlive every interface pointer of the
    // run, so it is declared before RunObjects.
    ComScope() : hr_(CoInitialize(nullptr)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    HRESULT hr() const { return hr_; }

  private:
    HRESULT hr_;
};

// The first pin of `filter` with the direction that is unconnected, or none.
ComPtr<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    // A pin counts as free when ConnectedTo fails. The pins are enumerated afresh on each call, so
    // a pin taken by the previous connection is passed over and one added since is found.
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Out()))) return {};
    for (;;) {
        ComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, pin.Out(), &fetched) != S_OK || fetched != 1) return {};
        PIN_DIRECTION dir{};
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted && FAILED(pin->ConnectedTo(peer.Out())))
            return pin;
    }
}

// Everything made for one run, released in an order that lets every filter go: the graph first (it holds
// references to every filter), then our own references.
struct RunObjects {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ComPtr<IBaseFilter> muxer;
    ComPtr<IQVM4MUXER> muxControl;
    std::vector<CEsSource*> sources;  // one reference each
    std::vector<const MuxInput*> read;  // the input of each source
    CFileWriter* writer = nullptr;    // one reference
    HANDLE sourceEnded = nullptr;     // set by each source as its delivering thread ends
#ifdef _WIN32
    // The system's filters for each container file that gives streams through them.
    std::vector<std::pair<std::string, std::unique_ptr<SystemSplit>>> splits;
    // Gives the one SystemSplit of a container file, made empty on first request, so that several
    // streams of one file share a splitter. The caller fills it when its source is still null. The
    // entries are held by unique_ptr, so a returned pointer stays valid when the vector grows.
    SystemSplit* SplitOf(const std::string& path) {
        for (auto& [of, split] : splits)
            if (of == path) return split.get();
        return splits.emplace_back(path, std::make_unique<SystemSplit>()).second.get();
    }
#endif
    ~RunObjects() {
        // Control and events are interfaces of the graph manager, and a reference left in either
        // would keep it alive past graph.Reset() below.
        control.Reset();
        events.Reset();
#ifdef _WIN32
        splits.clear();
#endif
        graph.Reset();
        muxControl.Reset();
        muxer.Reset();
        // These drop our own references, after the graph has let go of its. The event is closed
        // last because the sources signal it as their threads end.
        for (CEsSource* s : sources) s->Release();
        if (writer != nullptr) writer->Release();
        if (sourceEnded != nullptr) CloseHandle(sourceEnded);
    }
};

// The longest input's media duration.
std::int64_t MediaDuration(const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    // 0 when there are no inputs or none has a known length.
    std::int64_t longest = 0;
    for (const auto& in : inputs) longest = std::max(longest, in->summary.duration);
    return longest;
}

// The latest media time the muxer reports, or -1 when there is no muxer interface or it gives no
// answer. RunMuxGraph relies on that after a failed setup: -1 counts as no media taken.
std::int64_t StreamTime(IQVM4MUXER* control) {
    REFERENCE_TIME t = -1;
    if (control == nullptr || FAILED(control->GetStreamTime(M4MuxStreamTimeLatest, &t))) return -1;
    return t;
}

// The media time the file on disk plays to (M4MuxInfoRecoverableUntil), or -1 when unknown.
std::int64_t SafeUntil(IQVM4MUXER* control) {
    ComPtr<IQVM4MuxInfo> info;
    LONGLONG t = -1;
    // Tests in this order so that a null control is never queried and info is used only once it
    // has been obtained.
    if (control == nullptr || FAILED(QueryInto(control, IID_IQVM4MuxInfo, &info)) ||
        FAILED(info->GetInfo(M4MuxInfoRecoverableUntil, &t)))
        return -1;
    return t;
}

// What M4MUX_EC_FLAVOUR_CANNOT_CARRY says the file type leaves out of the file.
std::string UncarriedText(const std::string& type, LONG_PTR lost) {
    // Each bit adds one part, joined as a phrase: all three give "colour description, mastering
    // display and content light level", and two are joined by "and" alone.
    std::vector<std::string> parts;
    if (lost & M4MuxUncarriedColour) parts.push_back("colour description");
    if (lost & M4MuxUncarriedMasteringDisplay) parts.push_back("mastering display");
    if (lost & M4MuxUncarriedLightLevel) parts.push_back("content light level");
    std::string list;
    for (std::size_t i = 0; i < parts.size(); ++i)
        list += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return "the " + type + " file type has no room for the video's " + list +
           " in its track; players that read the stream itself still find them there";
}

// The side file the run writes: a fresh one, or the recovered one that the new records extend.
std::string SideFileName(const MuxOptions& o) {
    // Also used for messages, so that they name the file really being written when a recovery goes
    // on with an existing one.
    return o.resume.recover.empty() ? o.resume.sideFile : o.resume.recover;
}

void ReportRecovery(IBaseFilter* muxer, const MuxOptions& options, const RecoveryKept& kept) {
    // The message needs the time at which the new recording joins, which the muxer knows once its
    // output is connected. Without that answer nothing is printed, and the run goes on.
    ComPtr<IQVM4MuxInfo> info;
    LONGLONG join = 0;
    if (FAILED(QueryInto(muxer, IID_IQVM4MuxInfo, &info)) || FAILED(info->GetInfo(M4MuxInfoResumeTime, &join)))
        return;
    std::printf("qvm4mux: %s\n", RecoveryText(options, kept, join).c_str());
}

// How much of the stored media an append left out so that the new recording joins without an overlap;
// -1 when the muxer does not say.
std::int64_t AppendCut(IBaseFilter* muxer, const MuxOptions& options) {
    ComPtr<IQVM4MuxInfo> info;
    LONGLONG cut = -1, join = 0;
    // A cut of 0 means that nothing had to be left out and -1 that it is unknown; both stay
    // silent. The value is returned even when quiet or JSON output suppresses the message, because
    // it goes into the result.
    if (FAILED(QueryInto(muxer, IID_IQVM4MuxInfo, &info)) || FAILED(info->GetInfo(M4MuxInfoContinueCut, &cut)) ||
        FAILED(info->GetInfo(M4MuxInfoResumeTime, &join)))
        return -1;
    if (cut > 0 && !options.quiet && !options.json)
        std::printf("qvm4mux: %s\n", AppendCutText(options, cut, join).c_str());
    return cut;
}

}  // namespace

// The steps that can fail sit in the run lambda, which leaves by way of fail() with the reason in
// result.error. Whatever the point of failure, control then comes back to one place that closes
// the writer, releases the objects and decides what becomes of the files. The inputs are borrowed
// by the source filters and must outlive the call.
MuxRunResult RunMuxGraph(const MuxOptions& options, const std::vector<std::unique_ptr<MuxInput>>& inputs,
                         Progress& progress) {
    MuxRunResult result;
    ComScope com;
    if (FAILED(com.hr())) {
        result.error = "cannot initialise COM (" + HrText(com.hr()) + ")";
        return result;
    }
    bool opened = false;
    bool started = false;
    unsigned long sideFileError = 0;
    const WideString outputPath = WideFromUtf8(options.output);
    const WideString sidePath = WideFromUtf8(options.resume.sideFile);
    std::uint64_t sideLength = 0;
    // Asked before the muxer can create the side file, so that the cleanup at the end deletes one
    // made by this run and not one that was there before.
    const bool sideExisted =
        !options.resume.sideFile.empty() && FileLength(options.resume.sideFile, &sideLength);
    auto fail = [&](const std::string& what) {
        result.error = what;
        return false;
    };

    // The run proper; returns false with result.error set. The objects are released before the output
    // is closed, so that a failed run can remove the file it created.
    auto run = [&](RunObjects& o) -> bool {
        HRESULT hr = CoCreateInstance(CLSID_QVM4Muxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      o.muxer.OutVoid());
        if (FAILED(hr))
            return fail("cannot create the Quorvelan MPEG-4 Muxer (is qvm4muxer.ax registered?) (" +
                        HrText(hr) + ")");
        MeasuredRates measured;
        for (const auto& in : inputs) (in->video ? measured.video : measured.audio) = in->summary.rates;
        std::string what;
        // The settings go in before any pin is connected. On refusal, what names the setting for
        // the message.
        hr = ConfigureMuxer(o.muxer.get(), options, measured, &what);
        if (FAILED(hr)) return fail("the muxer refused " + what + " (" + HrText(hr) + ")");
        // The result is not tested: StreamTime and SafeUntil answer -1 for a null interface.
        QueryInto(o.muxer.get(), IID_IQVM4MUXER, &o.muxControl);

        hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              o.graph.OutVoid());
        if (FAILED(hr)) return fail("cannot create the filter graph manager (" + HrText(hr) + ")");
        if (FAILED(hr = QueryInto(o.graph.get(), IID_IMediaControl, &o.control)) ||
            FAILED(hr = QueryInto(o.graph.get(), IID_IMediaEvent, &o.events)))
            return fail("the filter graph manager lacks IMediaControl or IMediaEvent (" + HrText(hr) + ")");

        for (const auto& in : inputs) {
            // A stream from a system splitter gets no source of ours, so sources and read hold
            // just the other inputs, in the order of inputs and with matching indexes.
            if (in->splitOutput >= 0) continue;
            CEsSource* source =
                CEsSource::Create(in->stream, in->summary.largest, *in->file, in->replay.get(), in->type,
                                  options.realtime);
            if (source == nullptr) return fail(in->path + ": cannot create its source filter");
            // Stored before AddFilter, so that RunObjects releases the source even when the graph
            // refuses it.
            o.sources.push_back(source);
            o.read.push_back(in.get());
            const WideString name = WideFromUtf8(in->video ? "Video source" : "Audio source");
            if (FAILED(hr = o.graph->AddFilter(source, name.c_str())))
                return fail(in->path + ": cannot add its source to the graph (" + HrText(hr) + ")");
        }
        if (FAILED(hr = o.graph->AddFilter(o.muxer.get(), OLESTR("Quorvelan MPEG-4 Muxer"))))
            return fail("cannot add the muxer to the graph (" + HrText(hr) + ")");
        o.writer = CFileWriter::Create();
        if (o.writer == nullptr) return fail("cannot create the file writer");
        if (FAILED(hr = o.writer->Open(outputPath, OutputMode(options))))
            return fail(options.output + ": cannot create: " + SystemErrorText(HRESULT_CODE(hr)));
        // From here on a failure may have left an output file behind. Before this point the
        // cleanup must not delete anything at that path.
        opened = true;
        // A real-time run, one with a side file and one that continues a recovery all count as
        // recordings. For them write buffering is off and the file is synced on close; other runs
        // buffer, and sync only when the options ask for it.
        const bool recording = options.realtime || !options.resume.sideFile.empty() || !options.resume.recover.empty();
        o.writer->BufferWrites(!recording);
        o.writer->SyncOnClose(recording || options.sync);
        if (FAILED(hr = o.graph->AddFilter(o.writer, OLESTR("File writer"))))
            return fail("cannot add the file writer to the graph (" + HrText(hr) + ")");

        // Here i counts all inputs and read just those with a source of ours. For a video file, a
        // splitter's audio and an audio file, inputs 0 and 2 take sources[0] and sources[1], while
        // input 1 takes a splitter pin.
        for (std::size_t i = 0, read = 0; i < inputs.size(); ++i) {
            const MuxInput& input = *inputs[i];
            ComPtr<IPin> in = FreePin(o.muxer.get(), PINDIR_INPUT);
            if (!in) return fail(input.path + ": the muxer offers no free input pin");
            IPin* out = nullptr;
            if (input.splitOutput < 0) {
                out = &o.sources[read++]->Pin();
            } else {
#ifdef _WIN32
                std::string why;
                SystemSplit* split = o.SplitOf(input.splitFrom);
                if (!split->source && !SplitWithSystem(o.graph.get(), o.muxer.get(),
                                                       WideFromUtf8(input.splitFrom), split, &why))
                    return fail(input.path + ": " + why);
                // The output's index was settled before this run, so it is checked against what
                // the splitter offers now.
                if (static_cast<std::size_t>(input.splitOutput) >= split->outputs.size())
                    return fail(input.path + ": the system's splitter no longer offers this stream");
                out = split->outputs[static_cast<std::size_t>(input.splitOutput)].pin.get();
#endif
            }
            // ConnectDirect puts no other filter in between: the muxer either takes this exact
            // type or refuses the input.
            hr = o.graph->ConnectDirect(out, in.get(), &input.type);
            if (FAILED(hr))
                return fail(input.path + ": the muxer refused the " + EsFormatName(input.stream.info.format) +
                            " connection (" + HrText(hr) + ")");
        }
        ComPtr<IPin> muxOut = FreePin(o.muxer.get(), PINDIR_OUTPUT);
        if (!muxOut) return fail("the muxer has no output pin");
        // What the side file offers is read before the muxer takes it over and cuts what it does not take.
        const VideoFraming framing = InputFraming(inputs);
        const RecoveryKept kept = ReadRecoveryKept(options, framing);
        // The output is connected after all the inputs. For a resumed run this is where the muxer
        // takes over the side file, so a refusal to continue shows up here, and the resume time
        // and the cut are asked for afterwards.
        hr = o.graph->ConnectDirect(muxOut.get(), o.writer->GetPin(0), nullptr);
        if (hr == M4MUX_E_CANNOT_CONTINUE) return fail(RefusalText(options, inputs));
        if (FAILED(hr)) return fail("cannot connect the muxer to the file writer (" + HrText(hr) + ")");
        if (!options.resume.recover.empty() && !options.quiet) ReportRecovery(o.muxer.get(), options, kept);
        if (options.resume.append) result.continueCut = AppendCut(o.muxer.get(), options);

        // An auto-reset event shared by the sources. Two ends close together may give a single
        // wake, which is enough because the loop asks each source whether it has finished. It is
        // handed over before Run, since a short input could end at once.
        o.sourceEnded = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (o.sourceEnded == nullptr) return fail("cannot create an event");
        for (CEsSource* source : o.sources) source->Pin().SetEndEvent(o.sourceEnded);
        hr = o.control->Run();
        if (hr == E_OUTOFMEMORY)
            return fail(
                "the graph did not run: not enough memory for the muxer's sample queues, whose sizes "
                "follow --video-bitrate and --audio-bitrate (" +
                HrText(hr) + ")");
        if (FAILED(hr)) return fail("the graph did not run (" + HrText(hr) + ")");
        // Tells the cleanup that the graph really ran; without it the output is not worth keeping.
        started = true;

        progress.StartMuxing(MediaDuration(inputs));
        const bool splitInputs =
            std::any_of(inputs.begin(), inputs.end(), [](const auto& in) { return in->splitOutput >= 0; });
        // The run sleeps until something happens (a graph event, a stop request, a source's end) or the
        // next progress report or the drain limit is due.
        OAEVENT graphEvent = 0;
        if (FAILED(hr = o.events->GetEventHandle(&graphEvent)))
            return fail("the filter graph manager gives no event handle (" + HrText(hr) + ")");
        const HANDLE wakes[] = {reinterpret_cast<HANDLE>(graphEvent), StopEvent(), o.sourceEnded};
        // Since when every input has ended and the output has stood still (the epoch: not so).
        std::chrono::steady_clock::time_point stillSince{};
        std::uint64_t lastBytes = 0;
        bool done = false;
        std::string problem;
        while (!done && problem.empty()) {
            if (StopRequested()) {
                result.stopped = true;
                break;
            }
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // Emptied completely, because the graph's event handle stays signalled while events
            // are queued and the wait below would return at once.
            while (problem.empty() && o.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                // The parameters may own memory, which is freed here. After this p1 and p2 are
                // used as plain numbers and not as pointers.
                o.events->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE) {
                    done = true;
                } else if ((code == M4MUX_EC_SIDE_FILE_WRITE_FAILED || code == M4MUX_EC_SIDE_FILE_UNAVAILABLE) &&
                           sideFileError == 0) {
                    // Said at once: the recording goes on, but is no longer protected.
                    sideFileError = p1 != 0 ? static_cast<unsigned long>(p1) : 1;
                    std::fprintf(stderr, "qvm4mux: %s: cannot write the side file: %s\n",
                                 SideFileName(options).c_str(), SystemErrorText(sideFileError).c_str());
                } else if (code == M4MUX_EC_FLAVOUR_CANNOT_CARRY) {
                    if (!options.quiet)
                        std::fprintf(stderr, "qvm4mux: warning: %s\n", UncarriedText(options.type, p1).c_str());
                } else if (code == M4MUX_EC_HEADER_REFRESH_STOPPED && !options.quiet) {
                    std::fprintf(stderr,
                                 "qvm4mux: %s: the reserved header is full (%ld bytes needed, %ld a slot): the "
                                 "file on disk plays to its last refresh, and the final header goes at the end\n",
                                 options.output.c_str(), static_cast<long>(p1), static_cast<long>(p2));
                } else if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_ERRORABORTEX) {
                    problem = "the graph stopped on an error (" + HrText(static_cast<HRESULT>(p1)) + ")";
                }
            }
            // Asked on each pass, and only when the file is being refreshed on disk; otherwise
            // there is no such time to show.
            if (options.robustSeconds > 0) progress.SafeUntil(SafeUntil(o.muxControl.get()));
            progress.Update(o.writer->FurthestByte(), StreamTime(o.muxControl.get()));
            // A system splitter's end is not seen here: the muxer ends its output after it.
            bool ended = !splitInputs;
            for (std::size_t i = 0; i < o.sources.size(); ++i) {
                const MuxInput& in = *o.read[i];
                const HRESULT failure = o.sources[i]->Pin().Failure();
                // The sources report a failed frame read as STG_E_READFAULT. The readable reason
                // is kept by whatever supplied the frames: the replay when there is one, else the
                // file.
                if (failure == STG_E_READFAULT)
                    problem = in.path +
                              ": cannot read a frame: " + (in.replay ? in.replay->Error() : in.file->Error());
                else if (FAILED(failure))
                    problem = in.path + ": delivery to the muxer failed (" + HrText(failure) + ")";
                // Stays false when any input comes from a system splitter, so the drain limit does
                // not apply to such runs and they end on the muxer's completion event.
                ended = ended && o.sources[i]->Pin().Finished();
            }
            const std::uint64_t bytes = o.writer->FurthestByte();
            const auto now = std::chrono::steady_clock::now();
            // Any new byte restarts the clock: it is cleared here and, if the inputs have ended,
            // set again to now on the next line. Output that still grows, however slowly, is
            // therefore not cut off as long as it moves within the limit.
            if (!ended || bytes != lastBytes) stillSince = {};
            if (ended && stillSince == decltype(stillSince){}) stillSince = now;
            lastBytes = bytes;
            if (!done && stillSince != decltype(stillSince){} && now - stillSince >= kDrainLimit)
                problem = "the muxer did not end its output after every input ended";
            if (done || !problem.empty()) break;
            // Without a progress report or a drain limit due, the thread sleeps until one of the
            // three handles is signalled.
            DWORD timeout = INFINITE;
            if (const auto due = progress.UntilDue()) timeout = static_cast<DWORD>(due->count());
            if (stillSince != decltype(stillSince){}) {
                // Rounded up, so that the wait does not end a fraction of a millisecond early and
                // spin. If the output has stood still for 4 s, 6000 ms are left; the clamp to 0
                // keeps a negative value from turning into a huge DWORD.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(stillSince + kDrainLimit - now);
                timeout =
                    std::min<DWORD>(timeout, static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0)));
            }
            WaitForMultipleObjects(static_cast<DWORD>(std::size(wakes)), wakes, FALSE, timeout);
        }
        hr = o.control->Stop();
        // The writer is asked before problem is looked at, because a failed write can also surface
        // as a graph error, and its message names the operation and the cause.
        const FileWriterFault fault = o.writer->Fault();
        if (!fault.operation.empty())
            return fail(options.output + ": cannot " + fault.operation + ": " + SystemErrorText(fault.error));
        if (!problem.empty()) return fail(problem);
        if (FAILED(hr)) return fail("the graph did not stop cleanly (" + HrText(hr) + ")");
        // A requested stop arrives here as well: it counts as success, with result.stopped set.
        return true;
    };

    bool ok = false;
    std::int64_t mediaTaken = -1;
    std::uint64_t sampleBytes = 0;
    {
        RunObjects objects;
        ok = run(objects);
        // Taken while the muxer still exists and after run has returned; the end of this block
        // releases it.
        mediaTaken = StreamTime(objects.muxControl.get());
        if (objects.writer != nullptr) {
            sampleBytes = objects.writer->SampleBytes();
            const HRESULT closed = objects.writer->Close();
            result.bytes = objects.writer->FurthestByte();
            // A failure to close is reported only for a run that was fine until then, so that it
            // does not replace the earlier reason.
            if (ok && FAILED(closed)) {
                const FileWriterFault fault = objects.writer->Fault();
                ok = fail(options.output + ": cannot " + fault.operation + ": " +
                          SystemErrorText(fault.error));
            }
        }
    }
    result.ok = ok;
    result.mediaTime = mediaTaken;
    // A run that failed, or was stopped, before the multiplexer took any media leaves no file behind.
    if ((!ok || result.stopped) && opened) {
        // Three conditions together: the graph ran, the muxer reports media past time 0, and
        // sample bytes reached the writer. A stop after 2 s of recorded media keeps the file,
        // while one that comes before the first sample does not.
        result.fileKept = started && mediaTaken > 0 && sampleBytes > 0;
        // An output that this run was continuing held media beforehand and is left in place even
        // when nothing was added.
        if (!result.fileKept && !options.resume.ContinuesOutput()) {
            DeleteFileW(outputPath.c_str());
            // The side file of media that was never kept protects nothing.
            if (!options.resume.sideFile.empty() && !sideExisted) DeleteFileW(sidePath.c_str());
        }
    }
    // The media itself was written, so complete is set, but the run still counts as failed because
    // the protection asked for was lost. An earlier failure keeps its own message.
    if (ok && sideFileError != 0) {
        result.ok = false;
        result.complete = true;
        result.error = options.output + " is complete but was not protected: its side file " +
                       SideFileName(options) + " could not be written";
    }
    return result;
}
