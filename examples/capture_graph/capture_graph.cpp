// capture_graph: how an application records into an MP4 file with the Quorvelan MPEG-4 Muxer.
//
//   capture_graph OUTPUT.mp4 VIDEO.m4v AUDIO.aac
//
// The graph is the one a capture application builds:
//
//   [video encoder] ---+
//                      +--> [Quorvelan MPEG-4 Muxer] --> [File Writer] --> OUTPUT.mp4
//   [audio encoder] ---+
//
// It builds from the kit alone: the header include/qvm4muxer.h, the registered qvm4muxer.ax and the
// Windows SDK. The two "encoders" are this example's own small sources (stream_source.*), which deliver
// an MPEG-4 Visual stream (without B-VOPs) and raw AAC frames from an ADTS file with the media types an
// encoder would offer (docs/APPLICATIONS.md lists what the muxer accepts). The steps, in the order the
// muxer needs them:
//   1. create the muxer and choose the file type and metadata while it is stopped (IQVM4MUXER,
//      IQVM4MuxInfo);
//   2. add the sources, the muxer and the writer to a filter graph and connect them; the writer must offer
//      IStream on its input pin, because the muxer writes the movie header last, at the start of the file;
//   3. Run, wait for EC_COMPLETE (the sources ended their streams), Stop: the muxer finishes the file when
//      the graph stops, before Stop returns.
// The writer is the system's File Writer (CLSID_FileWriter), named with IFileSinkFilter::SetFileName.
// Wine's File Writer offers no IStream, so where the muxer refuses it the example says so and uses its
// own writer (stream_file_writer.*) instead.
//
// Exits with 0 after printing what was written; 1 with a message naming the failed step.
#include <initguid.h>

#include "qvm4muxer.h"

#include <cstdio>
#include <string>

#include <wrl/client.h>

#include "stream_file_writer.h"
#include "stream_reader.h"
#include "stream_source.h"

namespace {

using Microsoft::WRL::ComPtr;

// For the out-parameter of QueryInterface and CoCreateInstance: drops what `p` held first.
template <typename T>
void** Out(ComPtr<T>& p) {
    return reinterpret_cast<void**>(p.ReleaseAndGetAddressOf());
}

int Fail(const char* step, HRESULT hr) {
    std::fprintf(stderr, "capture_graph: %s failed (hr 0x%08lX)\n", step, static_cast<unsigned long>(hr));
    return 1;
}

std::wstring Wide(const char* text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
    out.resize(out.size() - 1);
    return out;
}

// The standard subtype of a FOURCC or a wave format tag.
GUID SubtypeOf(DWORD code) {
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// What an MPEG-4 Visual encoder offers: FOURCC DX50 in a VIDEOINFOHEADER with the picture size and rate.
void VideoType(const VideoStream& video, AM_MEDIA_TYPE* type, VIDEOINFOHEADER* format) {
    ZeroMemory(format, sizeof *format);
    format->AvgTimePerFrame = video.frameDuration;
    format->bmiHeader.biSize = sizeof format->bmiHeader;
    format->bmiHeader.biWidth = static_cast<LONG>(video.width);
    format->bmiHeader.biHeight = static_cast<LONG>(video.height);
    format->bmiHeader.biPlanes = 1;
    format->bmiHeader.biBitCount = 24;
    format->bmiHeader.biCompression = MAKEFOURCC('D', 'X', '5', '0');
    ZeroMemory(type, sizeof *type);
    type->majortype = MEDIATYPE_Video;
    type->subtype = SubtypeOf(MAKEFOURCC('D', 'X', '5', '0'));
    type->bTemporalCompression = TRUE;
    type->formattype = FORMAT_VideoInfo;
    type->cbFormat = sizeof *format;
    type->pbFormat = reinterpret_cast<BYTE*>(format);
}

// What an AAC encoder offers: raw AAC LC frames, wave format 0x00FF, with the rate and channel count.
void AudioType(const AudioStream& audio, AM_MEDIA_TYPE* type, WAVEFORMATEX* format) {
    ZeroMemory(format, sizeof *format);
    format->wFormatTag = 0x00FF;
    format->nChannels = static_cast<WORD>(audio.channels);
    format->nSamplesPerSec = audio.sampleRate;
    format->nBlockAlign = 1;
    format->wBitsPerSample = 16;
    ZeroMemory(type, sizeof *type);
    type->majortype = MEDIATYPE_Audio;
    type->subtype = SubtypeOf(0x00FF);
    type->formattype = FORMAT_WaveFormatEx;
    type->cbFormat = sizeof *format;
    type->pbFormat = reinterpret_cast<BYTE*>(format);
}

// The first pin of `filter` in direction `wanted`.
HRESULT FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted, ComPtr<IPin>* found) {
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION direction{};
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) {
            *found = pin;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// The muxer's next unconnected input pin (it adds one each time an input is connected).
HRESULT FreeInput(IBaseFilter* muxer, ComPtr<IPin>* found) {
    ComPtr<IEnumPins> pins;
    HRESULT hr = muxer->EnumPins(pins.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION direction{};
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT &&
            FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) {
            *found = pin;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// Step 1: the file type, the tags and the reserved header room, all set while the muxer is stopped.
HRESULT ConfigureMuxer(IBaseFilter* muxer) {
    ComPtr<IQVM4MUXER> control;
    ComPtr<IQVM4MuxInfo> info;
    HRESULT hr = muxer->QueryInterface(IID_IQVM4MUXER, Out(control));
    if (SUCCEEDED(hr)) hr = muxer->QueryInterface(IID_IQVM4MuxInfo, Out(info));
    if (SUCCEEDED(hr)) hr = control->SetFileType(M4MuxFileTypeMp4);
    M4MuxTagsRecord tags = {};
    lstrcpynA(tags.title, "capture_graph example", sizeof tags.title);
    lstrcpynA(tags.artist, "Quorvelan", sizeof tags.artist);
    if (SUCCEEDED(hr)) hr = info->SetInfo(M4MuxInfoTags, &tags);
    const DWORD reserve = 1;  // the movie header goes to the front of the file
    if (SUCCEEDED(hr)) hr = info->SetInfo(M4MuxInfoReserveHeader, &reserve);
    return hr;
}

// Step 2, the writer: the system's File Writer when the muxer accepts it, otherwise the example's own.
HRESULT AddWriter(IGraphBuilder* graph, IPin* muxerOutput, const std::wstring& path,
                  ComPtr<IBaseFilter>* writer) {
    HRESULT hr =
        CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, Out(*writer));
    if (SUCCEEDED(hr)) {
        ComPtr<IFileSinkFilter> sink;
        hr = writer->Get()->QueryInterface(IID_IFileSinkFilter, Out(sink));
        if (SUCCEEDED(hr)) hr = sink->SetFileName(path.c_str(), nullptr);
        if (SUCCEEDED(hr)) hr = graph->AddFilter(writer->Get(), L"File Writer");
        ComPtr<IPin> input;
        if (SUCCEEDED(hr)) hr = FirstPin(writer->Get(), PINDIR_INPUT, &input);
        if (SUCCEEDED(hr)) hr = graph->ConnectDirect(muxerOutput, input.Get(), nullptr);
        if (SUCCEEDED(hr)) {
            std::printf("writer: the system File Writer, named through IFileSinkFilter::SetFileName\n");
            return S_OK;
        }
        std::printf(
            "writer: the system File Writer was refused (hr 0x%08lX): it offers no IStream here "
            "(Wine's does not); using the example's own writer instead\n",
            static_cast<unsigned long>(hr));
        graph->RemoveFilter(writer->Get());
    } else {
        std::printf("writer: no system File Writer (hr 0x%08lX); using the example's own writer\n",
                    static_cast<unsigned long>(hr));
    }
    auto* own = new StreamFileWriter(path);
    writer->Attach(own);
    if (!own->Opened()) return HRESULT_FROM_WIN32(GetLastError());
    hr = graph->AddFilter(own, L"Example file writer");
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(muxerOutput, own->InputPin(), nullptr);
    return hr;
}

int Record(const std::wstring& output, const char* outputName, const VideoStream& video,
           const AudioStream& audio) {
    ComPtr<IBaseFilter> muxer;
    HRESULT hr =
        CoCreateInstance(CLSID_QVM4Muxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, Out(muxer));
    if (FAILED(hr)) return Fail("creating the muxer (is qvm4muxer.ax registered?)", hr);
    if (FAILED(hr = ConfigureMuxer(muxer.Get()))) return Fail("setting the file type and tags", hr);

    ComPtr<IGraphBuilder> graph;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, Out(graph));
    if (FAILED(hr)) return Fail("creating the filter graph manager", hr);
    if (FAILED(hr = graph->AddFilter(muxer.Get(), L"Quorvelan MPEG-4 Muxer")))
        return Fail("adding the muxer", hr);

    AM_MEDIA_TYPE videoType, audioType;
    VIDEOINFOHEADER videoFormat;
    WAVEFORMATEX audioFormat;
    VideoType(video, &videoType, &videoFormat);
    AudioType(audio, &audioType, &audioFormat);
    // The graph holds its own references; ours go with these.
    ComPtr<StreamSource> videoSource, audioSource;
    videoSource.Attach(new StreamSource(video.bytes, video.frames, videoType));
    audioSource.Attach(new StreamSource(audio.bytes, audio.frames, audioType));
    struct Input {
        StreamSource* source;
        const wchar_t* name;
        const char* step;
        const AM_MEDIA_TYPE* type;
    };
    const Input inputs[] = {{videoSource.Get(), L"Video encoder", "connecting the video source", &videoType},
                            {audioSource.Get(), L"Audio encoder", "connecting the audio source", &audioType}};
    for (const Input& input : inputs) {
        if (FAILED(hr = graph->AddFilter(input.source, input.name))) return Fail("adding a source", hr);
        ComPtr<IPin> muxerInput;
        if (FAILED(hr = FreeInput(muxer.Get(), &muxerInput))) return Fail("finding a free muxer input", hr);
        if (FAILED(hr = graph->ConnectDirect(input.source->OutputPin(), muxerInput.Get(), input.type)))
            return Fail(input.step, hr);
    }

    ComPtr<IPin> muxerOutput;
    if (FAILED(hr = FirstPin(muxer.Get(), PINDIR_OUTPUT, &muxerOutput)))
        return Fail("finding the muxer's output", hr);
    ComPtr<IBaseFilter> writer;
    if (FAILED(hr = AddWriter(graph.Get(), muxerOutput.Get(), output, &writer)))
        return Fail("connecting the writer", hr);

    // Step 3: run until the sources have ended and the muxer has passed the end on, then stop.
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, Out(control))) ||
        FAILED(hr = graph->QueryInterface(IID_IMediaEvent, Out(events))))
        return Fail("getting IMediaControl and IMediaEvent", hr);
    if (FAILED(hr = control->Run())) return Fail("running the graph", hr);
    LONG code = 0;
    hr = events->WaitForCompletion(60000, &code);
    const HRESULT stopped = control->Stop();
    if (FAILED(hr) || code != EC_COMPLETE)
        return Fail("waiting for the end of the streams", FAILED(hr) ? hr : code);
    if (FAILED(stopped)) return Fail("stopping the graph", stopped);

    ComPtr<IQVM4MUXER> muxControl;
    REFERENCE_TIME duration = -1;
    if (SUCCEEDED(muxer->QueryInterface(IID_IQVM4MUXER, Out(muxControl))))
        muxControl->GetStreamTime(M4MuxStreamTimeLatest, &duration);
    std::printf("wrote %s: 2 streams, %.3f s\n", outputName, static_cast<double>(duration) / 1e7);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: capture_graph OUTPUT.mp4 VIDEO.m4v AUDIO.aac\n");
        return 2;
    }
    VideoStream video;
    AudioStream audio;
    std::string error;
    if (!ReadMpeg4Visual(Wide(argv[2]), &video, &error)) {
        std::fprintf(stderr, "capture_graph: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    if (!ReadAdts(Wide(argv[3]), &audio, &error)) {
        std::fprintf(stderr, "capture_graph: %s: %s\n", argv[3], error.c_str());
        return 1;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return Fail("initialising COM", E_FAIL);
    const int status = Record(Wide(argv[1]), argv[1], video, audio);
    CoUninitialize();
    return status;
}
