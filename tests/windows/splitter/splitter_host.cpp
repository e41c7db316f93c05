// Feeds the muxer from the system's own upstream filters, as a player-style application would: File Source
// (Async) reads FILE, the graph manager's Connect finds the splitter for it and connects the splitter's
// outputs to free muxer inputs, then the muxer's output goes to the host's file writer.
//
//   splitter_host FILE OUTPUT.mp4 [avi|mpeg1 [standard|legacy]]
//
// With a splitter named, that system splitter (AVI Splitter, MPEG-I Stream Splitter) is put into the graph
// first, where Connect tries it before any registered filter; otherwise Connect picks by merit. The last
// word sets the sample entry of MPEG audio through IQVM4MuxInfo (else the filter's own default).
//
// Prints, for each connected muxer input, the media type and the filter it came from ("input: <major>
// <subtype> <format> from <filter>": a decoder there means the splitter offered no compressed type the
// muxer took), a wave format's fields and every type the upstream pin offers, then runs the graph to
// EC_COMPLETE and stops it. Exits with 0 when the file was written from at least one input; 1 with a
// message otherwise.
#include <cstdio>
#include <string>
#include <vector>

#include "host/file_writer.h"
#include "host/wide_text.h"
#include "platform/com_ptr.h"
#include "qvm4muxer.h"

namespace {

int Fail(const char* step, HRESULT hr) {
    std::printf("FAIL: %s (hr 0x%08lX)\n", step, static_cast<unsigned long>(hr));
    return 1;
}

std::string GuidText(REFGUID guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    std::string narrow;
    for (const wchar_t* c = text; *c != 0; ++c) narrow += static_cast<char>(*c);
    return narrow;
}

// The pins of `filter` in direction `wanted`; with `unconnected`, only those without a peer.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION wanted, bool unconnected) {
    std::vector<ComPtr<IPin>> found;
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Out()))) return found;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Out(), nullptr) == S_OK) {
        PIN_DIRECTION direction{};
        ComPtr<IPin> peer;
        if (FAILED(pin->QueryDirection(&direction)) || direction != wanted) continue;
        if (unconnected && SUCCEEDED(pin->ConnectedTo(peer.Out()))) continue;
        found.push_back(std::move(pin));
    }
    return found;
}

// The filter that owns the pin at the other end of `pin`.
ComPtr<IBaseFilter> PeerFilter(IPin* pin) {
    ComPtr<IPin> peer;
    PIN_INFO info{};
    if (FAILED(pin->ConnectedTo(peer.Out())) || FAILED(peer->QueryPinInfo(&info))) return {};
    return ComPtr<IBaseFilter>(info.pFilter);
}

// The subtypes and format types `pin` offers, in its order.
void PrintOffers(IPin* pin) {
    ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(pin->EnumMediaTypes(types.Out()))) return;
    while (types->Next(1, &mt, nullptr) == S_OK) {
        std::printf("  %s %s\n", GuidText(mt->subtype).c_str(), GuidText(mt->formattype).c_str());
        CoTaskMemFree(mt->pbFormat);
        if (mt->pUnk != nullptr) mt->pUnk->Release();
        CoTaskMemFree(mt);
    }
}

int Mux(const WideString& source, const WideString& output, const CLSID* splitterClass,
        const DWORD* mpegEntry) {
    ComPtr<IGraphBuilder> graph;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  graph.OutVoid());
    if (FAILED(hr)) return Fail("creating the filter graph manager", hr);
    ComPtr<IBaseFilter> reader;
    hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reader.OutVoid());
    if (FAILED(hr)) return Fail("creating File Source (Async)", hr);
    ComPtr<IFileSourceFilter> load;
    if (FAILED(hr = reader->QueryInterface(IID_IFileSourceFilter, load.OutVoid())) ||
        FAILED(hr = load->Load(source.c_str(), nullptr)))
        return Fail("loading the source file", hr);
    if (FAILED(hr = graph->AddFilter(reader.get(), L"File Source (Async)"))) return Fail("adding the reader", hr);
    if (splitterClass != nullptr) {
        ComPtr<IBaseFilter> named;
        hr = CoCreateInstance(*splitterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, named.OutVoid());
        if (FAILED(hr)) return Fail("creating the named splitter", hr);
        if (FAILED(hr = graph->AddFilter(named.get(), L"Splitter"))) return Fail("adding the splitter", hr);
    }
    ComPtr<IBaseFilter> muxer;
    hr = CoCreateInstance(CLSID_QVM4Muxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, muxer.OutVoid());
    if (FAILED(hr)) return Fail("creating the muxer", hr);
    if (FAILED(hr = graph->AddFilter(muxer.get(), L"Quorvelan MPEG-4 Muxer"))) return Fail("adding the muxer", hr);
    if (mpegEntry != nullptr) {
        ComPtr<IQVM4MuxInfo> info;
        if (FAILED(hr = muxer->QueryInterface(IID_IQVM4MuxInfo, info.OutVoid())) ||
            FAILED(hr = info->SetInfo(M4MuxInfoMpegAudioEntry, mpegEntry)))
            return Fail("setting the MPEG audio entry", hr);
    }
    CFileWriter* writer = CFileWriter::Create();
    if (writer == nullptr) return Fail("creating the file writer", E_OUTOFMEMORY);
    const ComPtr<IBaseFilter> writerRef(writer);
    if (FAILED(hr = writer->Open(output, FileWriterMode::Create))) return Fail("opening the output", hr);
    if (FAILED(hr = graph->AddFilter(writer, L"File writer"))) return Fail("adding the writer", hr);

    // Connect from the reader to the muxer makes the graph manager put in the splitter for the file and
    // connect its first usable output; the other outputs are connected to the next free inputs.
    const std::vector<ComPtr<IPin>> readerOut = Pins(reader.get(), PINDIR_OUTPUT, false);
    std::vector<ComPtr<IPin>> free = Pins(muxer.get(), PINDIR_INPUT, true);
    if (readerOut.empty() || free.empty()) return Fail("finding the reader's output and a muxer input", E_UNEXPECTED);
    if (FAILED(hr = graph->Connect(readerOut[0].get(), free[0].get())))
        return Fail("connecting the reader to the muxer through a splitter", hr);
    ComPtr<IBaseFilter> splitter = PeerFilter(readerOut[0].get());
    if (!splitter) return Fail("finding the splitter", E_UNEXPECTED);
    FILTER_INFO splitterInfo{};
    if (SUCCEEDED(splitter->QueryFilterInfo(&splitterInfo))) {
        std::printf("splitter: %ls\n", splitterInfo.achName);
        if (splitterInfo.pGraph != nullptr) splitterInfo.pGraph->Release();
    }
    for (const ComPtr<IPin>& out : Pins(splitter.get(), PINDIR_OUTPUT, true)) {
        free = Pins(muxer.get(), PINDIR_INPUT, true);
        if (free.empty()) break;
        if (SUCCEEDED(hr = graph->Connect(out.get(), free[0].get()))) continue;
        std::printf("a splitter output was refused (hr 0x%08lX); it offers:\n", static_cast<unsigned long>(hr));
        PrintOffers(out.get());
    }
    int connected = 0;
    for (const ComPtr<IPin>& in : Pins(muxer.get(), PINDIR_INPUT, false)) {
        AM_MEDIA_TYPE mt{};
        if (FAILED(in->ConnectionMediaType(&mt))) continue;
        ComPtr<IBaseFilter> upstream = PeerFilter(in.get());
        FILTER_INFO info{};
        if (upstream && SUCCEEDED(upstream->QueryFilterInfo(&info)) && info.pGraph != nullptr) info.pGraph->Release();
        std::printf("input: %s %s %s from %ls\n", GuidText(mt.majortype).c_str(), GuidText(mt.subtype).c_str(),
                    GuidText(mt.formattype).c_str(), info.achName);
        if (IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
            const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
            std::printf("  wave format 0x%04X, %u channels, %lu Hz, %lu bytes/s, block %u, %u extra bytes\n",
                        wfx->wFormatTag, wfx->nChannels, static_cast<unsigned long>(wfx->nSamplesPerSec),
                        static_cast<unsigned long>(wfx->nAvgBytesPerSec), wfx->nBlockAlign, wfx->cbSize);
        }
        ComPtr<IPin> peer;
        if (SUCCEEDED(in->ConnectedTo(peer.Out()))) {
            std::printf("  chosen from the types the splitter offers:\n");
            PrintOffers(peer.get());
        }
        CoTaskMemFree(mt.pbFormat);
        if (mt.pUnk != nullptr) mt.pUnk->Release();
        ++connected;
    }
    if (connected == 0) return Fail("connecting any splitter output to the muxer", hr);
    const std::vector<ComPtr<IPin>> muxOut = Pins(muxer.get(), PINDIR_OUTPUT, false);
    if (muxOut.empty() || FAILED(hr = graph->ConnectDirect(muxOut[0].get(), writer->GetPin(0), nullptr)))
        return Fail("connecting the muxer to the writer", hr);

    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, control.OutVoid())) ||
        FAILED(hr = graph->QueryInterface(IID_IMediaEvent, events.OutVoid())))
        return Fail("getting IMediaControl and IMediaEvent", hr);
    if (FAILED(hr = control->Run())) return Fail("running the graph", hr);
    LONG code = 0;
    hr = events->WaitForCompletion(60000, &code);
    const HRESULT stopped = control->Stop();
    if (FAILED(hr) || code != EC_COMPLETE) return Fail("waiting for EC_COMPLETE", FAILED(hr) ? hr : code);
    if (FAILED(stopped)) return Fail("stopping the graph", stopped);
    writer->Close();
    std::printf("wrote %llu bytes from %d streams\n", static_cast<unsigned long long>(writer->FurthestByte()),
                connected);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string splitter = argc >= 4 ? argv[3] : "";
    const std::string entry = argc == 5 ? argv[4] : "";
    if (argc < 3 || argc > 5 || (argc >= 4 && splitter != "avi" && splitter != "mpeg1") ||
        (argc == 5 && entry != "standard" && entry != "legacy")) {
        std::fprintf(stderr, "usage: splitter_host FILE OUTPUT.mp4 [avi|mpeg1 [standard|legacy]]\n");
        return 2;
    }
    const CLSID* splitterClass = splitter == "avi"     ? &CLSID_AviSplitter
                                 : splitter == "mpeg1" ? &CLSID_MPEG1Splitter
                                                       : nullptr;
    const DWORD entryValue = entry == "standard" ? M4MuxMpegAudioStandard : M4MuxMpegAudioLegacy;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return Fail("initialising COM", E_FAIL);
    const int status = Mux(WideFromUtf8(argv[1]), WideFromUtf8(argv[2]), splitterClass,
                           entry.empty() ? nullptr : &entryValue);
    CoUninitialize();
    return status;
}
