// capture_graph: how an application records into an MP4 file with the Quorvelan MPEG-4 Muxer.
//
//   capture_graph OUTPUT.mp4 VIDEO.264 AUDIO.aac
//
// The graph is the one a capture application builds:
//
//   [video encoder] ---+
//                      +--> [Quorvelan MPEG-4 Muxer] --> [File Writer] --> OUTPUT.mp4
//   [audio encoder] ---+
//
// Here the two "encoders" are the elementary-stream sources of the qvm4mux host, which deliver an H.264
// and an AAC file with the media types a hardware or software encoder would offer (docs/APPLICATIONS.md
// lists what the muxer accepts). The steps, in the order the muxer needs them:
//   1. create the muxer and choose the file type and metadata while it is stopped (IQVM4MUXER,
//      IQVM4MuxInfo);
//   2. add the sources, the muxer and the writer to a filter graph and connect them; the writer must offer
//      IStream on its input pin, because the muxer writes the movie header last, at the start of the file;
//   3. Run, wait for EC_COMPLETE (the sources ended their streams), Stop: the muxer finishes the file when
//      the graph stops, before Stop returns.
// The writer is the system's File Writer (CLSID_FileWriter), named with IFileSinkFilter::SetFileName.
// Wine's File Writer offers no IStream, so where the muxer refuses it the example says so and uses the
// host's own writer instead.
//
// Exits with 0 after printing what was written; 1 with a message naming the failed step.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/es_source.h"
#include "host/file_writer.h"
#include "host/mux_inputs.h"
#include "host/progress.h"
#include "host/wide_text.h"
#include "platform/com_ptr.h"
#include "qvm4muxer.h"

namespace {

int Fail(const char* step, HRESULT hr) {
    std::fprintf(stderr, "capture_graph: %s failed (hr 0x%08lX)\n", step, static_cast<unsigned long>(hr));
    return 1;
}

// The first pin of `filter` in direction `wanted`.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Out()))) return {};
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Out(), nullptr) == S_OK) {
        PIN_DIRECTION direction{};
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
    }
    return {};
}

// The muxer's next unconnected input pin (it adds one each time an input is connected).
ComPtr<IPin> FreeInput(IBaseFilter* muxer) {
    ComPtr<IEnumPins> pins;
    if (FAILED(muxer->EnumPins(pins.Out()))) return {};
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Out(), nullptr) == S_OK) {
        PIN_DIRECTION direction{};
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT &&
            FAILED(pin->ConnectedTo(peer.Out())))
            return pin;
    }
    return {};
}

// Step 1: the file type, the tags and the reserved header room, all set while the muxer is stopped.
HRESULT ConfigureMuxer(IBaseFilter* muxer) {
    ComPtr<IQVM4MUXER> control;
    ComPtr<IQVM4MuxInfo> info;
    HRESULT hr = muxer->QueryInterface(IID_PPV_ARGS(control.Out()));
    if (SUCCEEDED(hr)) hr = muxer->QueryInterface(IID_PPV_ARGS(info.Out()));
    if (SUCCEEDED(hr)) hr = control->SetFileType(M4MuxFileTypeMp4);
    M4MuxTagsRecord tags = {};
    std::strcpy(tags.title, "capture_graph example");
    std::strcpy(tags.artist, "Quorvelan");
    if (SUCCEEDED(hr)) hr = info->SetInfo(M4MuxInfoTags, &tags);
    const DWORD reserve = 1;  // the movie header goes to the front of the file
    if (SUCCEEDED(hr)) hr = info->SetInfo(M4MuxInfoReserveHeader, &reserve);
    return hr;
}

// Step 2, the writer: the system's File Writer when the muxer accepts it, otherwise the host's writer.
// Returns the writer filter added to the graph and connected to the muxer's output.
HRESULT AddWriter(IGraphBuilder* graph, IPin* muxerOutput, const WideString& path, ComPtr<IBaseFilter>* writer,
                  CFileWriter** hostWriter) {
    HRESULT hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(writer->Out()));
    if (SUCCEEDED(hr)) {
        ComPtr<IFileSinkFilter> sink;
        hr = (*writer)->QueryInterface(IID_PPV_ARGS(sink.Out()));
        if (SUCCEEDED(hr)) hr = sink->SetFileName(path.c_str(), nullptr);
        if (SUCCEEDED(hr)) hr = graph->AddFilter(writer->get(), L"File Writer");
        ComPtr<IPin> input = FirstPin(writer->get(), PINDIR_INPUT);
        if (SUCCEEDED(hr)) hr = input ? graph->ConnectDirect(muxerOutput, input.get(), nullptr) : E_NOINTERFACE;
        if (SUCCEEDED(hr)) {
            std::printf("writer: the system File Writer, named through IFileSinkFilter::SetFileName\n");
            return S_OK;
        }
        std::printf("writer: the system File Writer was refused (hr 0x%08lX): it offers no IStream here "
                    "(Wine's does not); using the host's file writer instead\n",
                    static_cast<unsigned long>(hr));
        graph->RemoveFilter(writer->get());
        writer->Reset();
    } else {
        std::printf("writer: no system File Writer (hr 0x%08lX); using the host's file writer\n",
                    static_cast<unsigned long>(hr));
    }
    *hostWriter = CFileWriter::Create();
    if (*hostWriter == nullptr) return E_OUTOFMEMORY;
    hr = (*hostWriter)->Open(path, FileWriterMode::Create);
    if (SUCCEEDED(hr)) hr = graph->AddFilter(*hostWriter, L"Host file writer");
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(muxerOutput, (*hostWriter)->GetPin(0), nullptr);
    return hr;
}

int Record(const std::string& output, const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    ComPtr<IBaseFilter> muxer;
    HRESULT hr = CoCreateInstance(CLSID_QVM4Muxer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(muxer.Out()));
    if (FAILED(hr)) return Fail("creating the muxer (is qvm4muxer.ax registered?)", hr);
    if (FAILED(hr = ConfigureMuxer(muxer.get()))) return Fail("setting the file type and tags", hr);

    ComPtr<IGraphBuilder> graph;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(graph.Out()));
    if (FAILED(hr)) return Fail("creating the filter graph manager", hr);
    if (FAILED(hr = graph->AddFilter(muxer.get(), L"Quorvelan MPEG-4 Muxer"))) return Fail("adding the muxer", hr);

    // The graph holds its own references; ours are dropped once the graph is gone.
    std::vector<ComPtr<IBaseFilter>> sources;
    for (const auto& input : inputs) {
        CEsSource* source =
            CEsSource::Create(input->stream, input->summary.largest, *input->file, input->replay.get(), input->type,
                              true);
        if (source == nullptr) return Fail("creating a source", E_OUTOFMEMORY);
        sources.emplace_back(source);
        if (FAILED(hr = graph->AddFilter(source, input->video ? L"Video encoder" : L"Audio encoder")))
            return Fail("adding a source", hr);
        ComPtr<IPin> muxerInput = FreeInput(muxer.get());
        if (!muxerInput) return Fail("finding a free muxer input", E_UNEXPECTED);
        if (FAILED(hr = graph->ConnectDirect(&source->Pin(), muxerInput.get(), &input->type)))
            return Fail(input->video ? "connecting the video source" : "connecting the audio source", hr);
    }

    ComPtr<IPin> muxerOutput = FirstPin(muxer.get(), PINDIR_OUTPUT);
    ComPtr<IBaseFilter> writer;
    CFileWriter* hostWriter = nullptr;
    hr = muxerOutput ? AddWriter(graph.get(), muxerOutput.get(), WideFromUtf8(output), &writer, &hostWriter)
                     : E_UNEXPECTED;
    const std::unique_ptr<CFileWriter, void (*)(CFileWriter*)> hostWriterRef(hostWriter, [](CFileWriter* w) {
        w->Close();
        w->Release();
    });
    if (FAILED(hr)) return Fail("connecting the writer", hr);

    // Step 3: run until the sources have ended and the muxer has passed the end on, then stop.
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    if (FAILED(hr = graph->QueryInterface(IID_PPV_ARGS(control.Out()))) ||
        FAILED(hr = graph->QueryInterface(IID_IMediaEvent, events.OutVoid())))
        return Fail("getting IMediaControl and IMediaEvent", hr);
    if (FAILED(hr = control->Run())) return Fail("running the graph", hr);
    LONG code = 0;
    hr = events->WaitForCompletion(60000, &code);
    const HRESULT stopped = control->Stop();
    if (FAILED(hr) || code != EC_COMPLETE) return Fail("waiting for the end of the streams", FAILED(hr) ? hr : code);
    if (FAILED(stopped)) return Fail("stopping the graph", stopped);

    ComPtr<IQVM4MUXER> muxControl;
    REFERENCE_TIME duration = -1;
    if (SUCCEEDED(muxer->QueryInterface(IID_PPV_ARGS(muxControl.Out()))))
        muxControl->GetStreamTime(M4MuxStreamTimeLatest, &duration);
    std::printf("wrote %s: %zu streams, %.3f s\n", output.c_str(), inputs.size(),
                static_cast<double>(duration) / 1e7);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: capture_graph OUTPUT.mp4 VIDEO.264 AUDIO.aac\n");
        return 2;
    }
    MuxOptions options;
    options.output = argv[1];
    options.inputs = {argv[2], argv[3]};
    options.quiet = true;
    std::vector<std::unique_ptr<MuxInput>> inputs;
    std::vector<std::string> warnings;
    std::string error;
    Progress quiet(false, nullptr);
    if (!LoadInputs(options, quiet, [](const std::string&) {}, &inputs, &warnings, &error)) {
        std::fprintf(stderr, "capture_graph: %s\n", error.c_str());
        return 1;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return Fail("initialising COM", E_FAIL);
    const int status = Record(options.output, inputs);
    CoUninitialize();
    return status;
}
