// Drives the smoke-test filter module through the system's filter graph manager:
//
//   smoke_host registered     creates the source and the sink by class identifier, connects them in
//                             a real filter graph, runs and stops the graph twice and releases it all
//   smoke_host unregistered   checks that unregistration removed both classes and the filter entry
//
// Prints one PASS or FAIL line per check and exits with 0 only when every check passed.
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/com_ptr.h"
#include "platform/dshow.h"
#include "smoke_filter/smoke_ids.h"
#include "win_check.h"

namespace {

// Frees what an AM_MEDIA_TYPE returned by a pin owns.
void FreeMediaTypeFields(AM_MEDIA_TYPE& mt) {
    // The structure itself stays with the caller; only the format block and the held object are
    // given up. Clearing the fields makes a second call harmless.
    if (mt.cbFormat != 0) CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk != nullptr) mt.pUnk->Release();
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
    mt.pUnk = nullptr;
}

// The module path registered as the class's in-process server.
std::wstring ServerPath(REFCLSID clsid) {
    // RegQueryValueW reads the key's default value, and its size is in bytes, hence sizeof rather
    // than MAX_PATH. Any failure gives an empty path, which then fails the module-name check.
    std::wstring path = ClassKey(clsid) + L"\\InprocServer32";
    wchar_t value[MAX_PATH] = {};
    LONG size = sizeof(value);
    if (RegQueryValueW(HKEY_CLASSES_ROOT, path.c_str(), value, &size) != ERROR_SUCCESS) return {};
    return value;
}

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
    // The length is compared first because the subtraction is unsigned: for an empty text and an
    // 8-character tail it would wrap to a huge offset, and compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The first pin of the filter with the given direction.
HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION wanted, IPin** found) {
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.Out());
    if (FAILED(hr)) return hr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) {
            *found = pin;
            // The reference from Next passes to the caller with the pin. Pins that do not match
            // are released below, and when none matches *found is left untouched.
            return S_OK;
        }
        pin->Release();
    }
    return E_FAIL;
}

// COM promises a stable pointer per object only for IUnknown, so two other interface pointers may
// differ although they belong to the same object.
bool SameObject(IUnknown* a, IUnknown* b) {
    ComPtr<IUnknown> ia, ib;
    if (FAILED(a->QueryInterface(IID_IUnknown, ia.OutVoid())) ||
        FAILED(b->QueryInterface(IID_IUnknown, ib.OutVoid())))
        return false;
    return ia.get() == ib.get();
}

// Runs the graph until the sink has seen the end of the stream, then stops it.
void RunOnce(int run, IMediaControl* control, ISmokeSink* sink) {
    std::string label = "run " + std::to_string(run) + ": ";
    HRESULT hr = control->Run();
    Check(SUCCEEDED(hr), (label + "IMediaControl::Run").c_str(), hr);

    LONG samples = 0, endOfStreams = 0, faults = 0;
    // Polls every 10 ms for about 10 seconds at most. A timeout does not return early: the checks
    // below report what is missing, and the graph is still stopped.
    for (int waited = 0; waited < 10000; waited += 10) {
        sink->GetReceived(&samples, &endOfStreams, &faults);
        if (endOfStreams > 0) break;
        Sleep(10);
    }
    Check(endOfStreams == 1, (label + "the sink received the end of the stream once").c_str());
    Check(samples == kSmokeSamples, (label + "the sink received every sample (" + std::to_string(samples) +
                                     " of " + std::to_string(kSmokeSamples) + ")")
                                        .c_str());
    Check(faults == 0, (label + "every sample arrived intact and in order").c_str());

    hr = control->Stop();
    Check(SUCCEEDED(hr), (label + "IMediaControl::Stop").c_str(), hr);
    // Starting from State_Running means a GetState that writes nothing cannot pass. S_OK is
    // required because a transition still under way after 5000 ms is also reported with a success
    // code.
    OAFilterState state = State_Running;
    hr = control->GetState(5000, &state);
    Check(hr == S_OK && state == State_Stopped, (label + "the graph is stopped").c_str(), hr);
}

void TestRegistered() {
    Check(KeyExists(ClassKey(CLSID_SmokeSource)) && KeyExists(ClassKey(CLSID_SmokeSink)),
          "both classes are registered");
    Check(EndsWith(ServerPath(CLSID_SmokeSink), L"smoke.ax"), "the sink's server is the smoke.ax module");
    Check(KeyExists(FilterEntryKey(CLSID_SmokeSink)), "the sink is listed in the DirectShow filter category");

    ComPtr<IBaseFilter> source, sink;
    ComPtr<IGraphBuilder> graph;
    HRESULT hr =
        CoCreateInstance(CLSID_SmokeSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.OutVoid());
    if (!Check(SUCCEEDED(hr), "CoCreateInstance of the source", hr)) return;
    hr = CoCreateInstance(CLSID_SmokeSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, sink.OutVoid());
    if (!Check(SUCCEEDED(hr), "CoCreateInstance of the sink", hr)) return;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          graph.OutVoid());
    if (!Check(SUCCEEDED(hr), "CoCreateInstance of the filter graph manager", hr)) return;

    // This pointer holds a further reference on the sink, so it has to be reset before the sink's
    // final count is checked.
    ComPtr<ISmokeSink> results;
    hr = sink->QueryInterface(IID_ISmokeSink, results.OutVoid());
    if (!Check(SUCCEEDED(hr), "the sink exposes its test interface", hr)) return;

    hr = graph->AddFilter(source.get(), L"Smoke Source");
    if (!Check(SUCCEEDED(hr), "AddFilter of the source", hr)) return;
    hr = graph->AddFilter(sink.get(), L"Smoke Sink");
    if (!Check(SUCCEEDED(hr), "AddFilter of the sink", hr)) return;

    {
        // The block limits how long the pin pointers live. In the DirectShow base classes a
        // reference on a pin counts on its filter, so one kept longer would spoil the release
        // checks at the end.
        ComPtr<IPin> out, in;
        if (!Check(SUCCEEDED(FindPin(source.get(), PINDIR_OUTPUT, out.Out())),
                   "the source has an output pin"))
            return;
        if (!Check(SUCCEEDED(FindPin(sink.get(), PINDIR_INPUT, in.Out())), "the sink has an input pin"))
            return;

        // The subtype is the right one and only the major type is wrong, which is enough for both
        // CheckMediaType methods to refuse. Trying this first also shows that a refused attempt
        // does not block the real connection that follows.
        AM_MEDIA_TYPE refused = {};
        refused.majortype = MEDIATYPE_Video;
        refused.subtype = MEDIASUBTYPE_SmokeBytes;
        hr = graph->ConnectDirect(out.get(), in.get(), &refused);
        ComPtr<IPin> none;
        Check(FAILED(hr) && in->ConnectedTo(none.Out()) == VFW_E_NOT_CONNECTED,
              "a media type that neither pin accepts is refused and leaves the pins unconnected", hr);

        // With no type given the pins negotiate, and the source offers its single type at position
        // 0.
        hr = graph->ConnectDirect(out.get(), in.get(), nullptr);
        if (!Check(SUCCEEDED(hr), "ConnectDirect of source and sink through the graph manager", hr)) return;

        ComPtr<IPin> peer;
        hr = in->ConnectedTo(peer.Out());
        Check(SUCCEEDED(hr) && SameObject(peer.get(), out.get()),
              "the sink's pin is connected to the source's", hr);
        AM_MEDIA_TYPE mt = {};
        // The caller owns what the returned type points to. Since mt starts zeroed, freeing it is
        // harmless even when the call fails.
        hr = in->ConnectionMediaType(&mt);
        Check(SUCCEEDED(hr) && mt.majortype == MEDIATYPE_Stream && mt.subtype == MEDIASUBTYPE_SmokeBytes,
              "the connection carries the source's media type", hr);
        FreeMediaTypeFields(mt);
    }

    {
        ComPtr<IMediaControl> control;
        hr = graph->QueryInterface(IID_IMediaControl, control.OutVoid());
        if (!Check(SUCCEEDED(hr), "the graph exposes IMediaControl", hr)) return;
        RunOnce(1, control.get(), results.get());
        // The second run proves that the filters restart: the source must start a new thread and
        // the sink must count from 0 again, or the end of the stream would be counted twice.
        RunOnce(2, control.get(), results.get());
    }

    results.Reset();
    // Detach gives up the pointer so that Release can be called by hand and its remaining count
    // read. The graph goes first because it holds references on both filters; before that, their
    // counts could not reach 0.
    Check(graph.Detach()->Release() == 0, "the graph manager is released");
    Check(source.Detach()->Release() == 0, "the source is freed once the graph has let it go");
    Check(sink.Detach()->Release() == 0, "the sink is freed once the graph has let it go");
}

// Needs a process in which the module has already been unregistered; nothing here removes the
// entries.
void TestUnregistered() {
    Check(!KeyExists(ClassKey(CLSID_SmokeSource)), "the source's class key is gone");
    Check(!KeyExists(ClassKey(CLSID_SmokeSink)), "the sink's class key is gone");
    Check(!KeyExists(FilterEntryKey(CLSID_SmokeSink)), "the sink's filter category entry is gone");
    ComPtr<IBaseFilter> sink;
    HRESULT hr =
        CoCreateInstance(CLSID_SmokeSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, sink.OutVoid());
    Check(hr == REGDB_E_CLASSNOTREG, "CoCreateInstance of the sink reports the class as not registered", hr);
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument is accepted; none, or an extra one, leaves the mode empty and leads to
    // the usage text and exit code 2.
    std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "registered" && mode != "unregistered") {
        std::fprintf(stderr, "usage: smoke_host registered|unregistered\n");
        return 2;
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!Check(SUCCEEDED(hr), "CoInitializeEx", hr)) return 1;
    if (mode == "registered") {
        TestRegistered();
    } else {
        TestUnregistered();
    }
    // The interface pointers are local to the test methods, so they are gone before COM shuts down
    // here.
    CoUninitialize();
    std::printf("%s: %d check(s) failed\n", g_failures == 0 ? "PASS" : "FAIL", g_failures);
    return g_failures == 0 ? 0 : 1;
}
