/*
 * Splits a file with the filters installed on the system and records which outputs the muxer would
 * accept. SplitWithSystem adds a source filter for the path. If its single output offers a byte
 * stream, the registered splitters for that stream are tried on it; otherwise the source itself
 * serves as the splitter. TakenOutputs then asks the muxer's free input about each output's types,
 * without connecting them. The caller owns the graph and must have the muxer in hand beforehand.
 */
#include "container/system_split.h"

#include <cstdio>

#include "host/wide_text.h"

namespace {

// The text is always ten characters, as in "0x80004005", so it fits the buffer with its
// terminator.
std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(hr)));
    return text;
}

// Each UTF-16 unit from 0x80 up becomes one '?', so "Café" gives "Caf?". The result is plain
// ASCII, which is also valid UTF-8.
std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (const wchar_t* c = text; *c != 0; ++c) narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
    return narrow;
}

// A failed enumeration gives an empty list, which callers see as a filter without such pins. The
// returned pointers keep the pins referenced.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION wanted) {
    std::vector<ComPtr<IPin>> found;
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Out()))) return found;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Out(), nullptr) == S_OK) {
        PIN_DIRECTION direction{};
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            found.push_back(std::move(pin));
    }
    return found;
}

ComPtr<IPin> FreeInput(IBaseFilter* filter) {
    for (ComPtr<IPin>& pin : Pins(filter, PINDIR_INPUT)) {
        ComPtr<IPin> peer;
        // ConnectedTo fails on a pin that has no peer, so failure is the sign of a free one.
        if (FAILED(pin->ConnectedTo(peer.Out()))) return std::move(pin);
    }
    return {};
}

// An enumerated media type belongs to the caller: its format block, its optional object and the
// structure itself each have to be let go.
void FreeType(AM_MEDIA_TYPE* mt) {
    CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk != nullptr) mt->pUnk->Release();
    CoTaskMemFree(mt);
}

// The pin's output of a byte stream, the file as it is: what a splitter takes.
bool OffersStream(IPin* pin, GUID* subtype) {
    // `subtype` is written only when a stream type is found, so it may be used only after a true
    // result.
    ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(pin->EnumMediaTypes(types.Out()))) return false;
    bool stream = false;
    while (!stream && types->Next(1, &mt, nullptr) == S_OK) {
        stream = IsEqualGUID(mt->majortype, MEDIATYPE_Stream);
        if (stream) *subtype = mt->subtype;
        FreeType(mt);
    }
    return stream;
}

// Each output of `filter`, with the first type it offers that a free input of `muxer` accepts; the count
// of those taken.
int TakenOutputs(IBaseFilter* filter, IBaseFilter* muxer, std::vector<SystemSplitOutput>* outputs) {
    // One free input can judge all the outputs because QueryAccept only asks and leaves the pin
    // unconnected. Without a free input, every output is listed as not taken and the count is 0.
    const ComPtr<IPin> input = FreeInput(muxer);
    int taken = 0;
    for (ComPtr<IPin>& pin : Pins(filter, PINDIR_OUTPUT)) {
        SystemSplitOutput out;
        PIN_INFO info{};
        if (SUCCEEDED(pin->QueryPinInfo(&info))) {
            out.name = Narrow(info.achName);
            // QueryPinInfo hands out a reference to the filter along with the name, and it would
            // leak if not released.
            if (info.pFilter != nullptr) info.pFilter->Release();
        }
        ComPtr<IEnumMediaTypes> types;
        AM_MEDIA_TYPE* mt = nullptr;
        if (input && SUCCEEDED(pin->EnumMediaTypes(types.Out()))) {
            while (!out.taken && types->Next(1, &mt, nullptr) == S_OK) {
                if (input->QueryAccept(mt) == S_OK) {
                    out.type = *mt;
                    out.taken = true;
                }
                FreeType(mt);
            }
        }
        taken += out.taken ? 1 : 0;
        out.pin = std::move(pin);
        // Untaken outputs are kept too, so an index in the list stays the splitter's own output
        // number.
        outputs->push_back(std::move(out));
    }
    return taken;
}

std::string FriendlyName(IMoniker* moniker) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.OutVoid())))
        return "a splitter";
    VARIANT name;
    VariantInit(&name);
    std::string text = "a splitter";
    if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR)
        text = Narrow(name.bstrVal);
    // Frees the string that Read allocated, so it has to come after Narrow has copied the text.
    VariantClear(&name);
    return text;
}

}  // namespace

// True means the file could be split, not that the muxer accepts an output: callers must look at
// `taken` in each one. On false the source filter may still be in the graph.
bool SplitWithSystem(IGraphBuilder* graph, IBaseFilter* muxer, const std::wstring& path, SystemSplit* split,
                     std::string* why) {
    HRESULT hr = graph->AddSourceFilter(path.c_str(), path.c_str(), split->source.Out());
    if (FAILED(hr)) {
        *why = "the system has no source filter that opens it (" + HrText(hr) + ")";
        return false;
    }
    const std::vector<ComPtr<IPin>> sourceOut = Pins(split->source.get(), PINDIR_OUTPUT);
    GUID subtype{};
    if (sourceOut.size() != 1 || !OffersStream(sourceOut[0].get(), &subtype)) {
        // A source that parses the file itself (as a network or Windows Media source does) is its splitter.
        split->splitterName = "its source filter";
        // Source and splitter are the same filter here, and each of the two pointers needs a
        // reference of its own.
        split->source->AddRef();
        split->splitter.Reset(split->source.get());
        TakenOutputs(split->splitter.get(), muxer, &split->outputs);
        return true;
    }

    ComPtr<IFilterMapper2> mapper;
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          mapper.OutVoid());
    if (FAILED(hr)) {
        *why = "cannot create the filter mapper (" + HrText(hr) + ")";
        return false;
    }
    const GUID inputTypes[2] = {MEDIATYPE_Stream, subtype};
    ComPtr<IEnumMoniker> found;
    // Asks for filters above MERIT_DO_NOT_USE that have an input for exactly this stream subtype
    // and at least one output.
    hr = mapper->EnumMatchingFilters(found.Out(), 0, TRUE, MERIT_DO_NOT_USE + 1, TRUE, 1, inputTypes, nullptr,
                                     nullptr, FALSE, TRUE, 0, nullptr, nullptr, nullptr);
    if (FAILED(hr) || !found) {
        *why = "the system has no splitter for it (" + HrText(hr) + ")";
        return false;
    }
    // In merit order; the first that takes the most outputs the muxer accepts stays in the graph.
    int best = -1;
    std::string tried;
    ComPtr<IMoniker> moniker;
    while (found->Next(1, moniker.Out(), nullptr) == S_OK) {
        ComPtr<IBaseFilter> candidate;
        if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, candidate.OutVoid()))) continue;
        const std::string name = FriendlyName(moniker.get());
        tried += (tried.empty() ? "" : ", ") + name;
        const WideString wide = WideFromUtf8(name);
        if (FAILED(graph->AddFilter(candidate.get(), wide.c_str()))) continue;
        const std::vector<ComPtr<IPin>> inputs = Pins(candidate.get(), PINDIR_INPUT);
        std::vector<SystemSplitOutput> outputs;
        // A count of -1 means the candidate did not connect, and 0 that it connected but the muxer
        // accepts none of its outputs. Outputs are examined only after connecting, as a splitter
        // commonly creates those pins once it has read the file.
        const int taken = inputs.size() == 1 && SUCCEEDED(graph->ConnectDirect(sourceOut[0].get(),
                                                                               inputs[0].get(), nullptr))
                              ? TakenOutputs(candidate.get(), muxer, &outputs)
                              : -1;
        if (taken > best) {
            if (split->splitter) graph->RemoveFilter(split->splitter.get());
            split->splitter = std::move(candidate);
            split->splitterName = name;
            split->outputs = std::move(outputs);
            best = taken;
        } else {
            graph->RemoveFilter(candidate.get());
        }
    }
    // Still -1 only if no candidate connected to the source. The message then lists the names that
    // were tried.
    if (best < 0) {
        *why = "no splitter of the system reads it (" +
               (tried.empty() ? "none is registered for it" : "tried " + tried) + ")";
        return false;
    }
    return true;
}
