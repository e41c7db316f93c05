// Checks the registration of qvm4muxer.ax as the system sees it, independently of the module's own
// records: the filter mapper decodes the stored filter data and answers merit and media-type queries,
// and the class keys name the module as their in-process server.
//
//   filter_mapper_host registered MODULE   the mapper lists the filter at merit 0x200000 exactly, with
//                                          an "Input" taking the six registered types and a stream
//                                          "Output"; both class keys name MODULE, threading "Both"
//   filter_mapper_host unregistered        the mapper no longer lists the filter at any merit
//
// Prints one PASS or FAIL line per check and exits with 0 only when every check passed.
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/dshow.h"
#include "qvm4muxer.h"
#include "win_check.h"

namespace {

// The audio subtype of WAVE_FORMAT 0xA106, written out here rather than taken from the filter's sources.
constexpr GUID kSubtypeWaveA106 = {
    0x0000a106, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// A requested pin: major type and subtype, or no requirement when major is null.
struct PinQuery {
    const GUID* major;
    const GUID* subtype;
};

struct MapperCase {
    const char* what;
    DWORD merit;
    BOOL exact;
    PinQuery input;
    PinQuery output;
    bool listed;
};

// One EnumMatchingFilters call; 1 when the muxer is among the results, 0 when not, -1 on failure.
int MapperLists(IFilterMapper2* mapper, const MapperCase& c) {
    GUID inTypes[2] = {};
    GUID outTypes[2] = {};
    const bool inNeeded = c.input.major != nullptr;
    const bool outNeeded = c.output.major != nullptr;
    if (inNeeded) {
        inTypes[0] = *c.input.major;
        inTypes[1] = *c.input.subtype;
    }
    if (outNeeded) {
        outTypes[0] = *c.output.major;
        outTypes[1] = *c.output.subtype;
    }
    IEnumMoniker* found = nullptr;
    HRESULT hr = mapper->EnumMatchingFilters(
        &found, 0, c.exact, c.merit, inNeeded, inNeeded ? 1 : 0, inNeeded ? inTypes : nullptr, nullptr,
        nullptr, FALSE, outNeeded, outNeeded ? 1 : 0, outNeeded ? outTypes : nullptr, nullptr, nullptr);
    if (FAILED(hr) || found == nullptr) {
        std::printf("  EnumMatchingFilters failed (hr 0x%08lX)\n", static_cast<unsigned long>(hr));
        return -1;
    }
    const std::wstring wanted = GuidString(CLSID_QVM4Muxer);
    int listed = 0;
    IMoniker* moniker = nullptr;
    while (listed == 0 && found->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        if (SUCCEEDED(
                moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
            VARIANT value;
            VariantInit(&value);
            if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR &&
                _wcsicmp(value.bstrVal, wanted.c_str()) == 0)
                listed = 1;
            VariantClear(&value);
            bag->Release();
        }
        moniker->Release();
    }
    found->Release();
    return listed;
}

IFilterMapper2* NewMapper() {
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper));
    return Check(SUCCEEDED(hr), "the system filter mapper can be created", hr) ? mapper : nullptr;
}

void RunMapperCases(IFilterMapper2* mapper, const MapperCase* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        Check(MapperLists(mapper, cases[i]) == (cases[i].listed ? 1 : 0), cases[i].what);
}

std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    wchar_t text[MAX_PATH + 1] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::wstring(text) : std::wstring();
}

// The module path as the registry holds it: the long form of the path regsvr32 was given.
std::wstring FullPath(const char* module) {
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, module, -1, wide, MAX_PATH);
    wchar_t full[MAX_PATH] = {};
    if (GetFullPathNameW(wide, MAX_PATH, full, nullptr) == 0) return wide;
    return full;
}

void CheckServerKey(REFCLSID clsid, const std::wstring& module, const char* pathWhat, const char* modelWhat) {
    const std::wstring server = ClassKey(clsid) + L"\\InprocServer32";
    const std::wstring path = ReadString(HKEY_CLASSES_ROOT, server, nullptr);
    Check(!path.empty() && _wcsicmp(path.c_str(), module.c_str()) == 0, pathWhat);
    if (_wcsicmp(path.c_str(), module.c_str()) != 0)
        std::printf("  registered: '%ls', expected: '%ls'\n", path.c_str(), module.c_str());
    Check(ReadString(HKEY_CLASSES_ROOT, server, L"ThreadingModel") == L"Both", modelWhat);
}

void TestRegistered(const char* module) {
    IFilterMapper2* mapper = NewMapper();
    if (mapper != nullptr) {
        const PinQuery none = {nullptr, nullptr};
        const PinQuery stream = {&MEDIATYPE_Stream, &GUID_NULL};
        const MapperCase cases[] = {
            {"the mapper lists the filter at merit 0x200000", 0x200000, FALSE, none, none, true},
            {"the mapper does not list it above merit 0x200000", 0x200001, FALSE, none, none, false},
            {"Input takes video of the registered MPEG-4 Visual subtype, Output a stream",
             0,
             TRUE,
             {&MEDIATYPE_Video, &MEDIASUBTYPE_QVM4_RegVideoMpeg4},
             stream,
             true},
            {"Input takes video of the registered private subtype",
             0,
             TRUE,
             {&MEDIATYPE_Video, &MEDIASUBTYPE_QVM4_RegVideoPrivate},
             stream,
             true},
            {"Input takes audio of the registered AMR-NB subtype",
             0,
             TRUE,
             {&MEDIATYPE_Audio, &MEDIASUBTYPE_QVM4_RegAudioAmrNb},
             stream,
             true},
            {"Input takes audio of the WAVE_FORMAT 0xA106 subtype",
             0,
             TRUE,
             {&MEDIATYPE_Audio, &kSubtypeWaveA106},
             stream,
             true},
            {"an exact query for an unlisted video subtype does not find it",
             0,
             TRUE,
             {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
             none,
             false},
            {"any video subtype matches through the video wildcard type",
             0,
             FALSE,
             {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
             none,
             true},
            {"any audio subtype matches through the audio wildcard type",
             0,
             FALSE,
             {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
             none,
             true},
            {"no input pin takes a byte stream", 0, FALSE, stream, none, false},
            {"no input pin takes text", 0, FALSE, {&MEDIATYPE_Text, &GUID_NULL}, none, false},
            {"the output pin offers no video", 0, FALSE, none, {&MEDIATYPE_Video, &GUID_NULL}, false},
        };
        RunMapperCases(mapper, cases, sizeof cases / sizeof cases[0]);
        mapper->Release();
    }
    const std::wstring path = FullPath(module);
    CheckServerKey(CLSID_QVM4Muxer, path, "the filter's InprocServer32 names the module",
                   "the filter's ThreadingModel is \"Both\"");
    CheckServerKey(CLSID_QVM4MuxerPropertyPage, path, "the property page's InprocServer32 names the module",
                   "the property page's ThreadingModel is \"Both\"");
}

void TestUnregistered() {
    IFilterMapper2* mapper = NewMapper();
    if (mapper == nullptr) return;
    const PinQuery none = {nullptr, nullptr};
    const MapperCase cases[] = {
        {"the mapper no longer lists the filter at any merit", 0, FALSE, none, none, false},
    };
    RunMapperCases(mapper, cases, 1);
    mapper->Release();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (!((mode == "registered" && argc == 3) || (mode == "unregistered" && argc == 2))) {
        std::fprintf(stderr, "usage: filter_mapper_host registered MODULE | unregistered\n");
        return 2;
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!Check(SUCCEEDED(hr), "CoInitializeEx", hr)) return 1;
    if (mode == "registered") TestRegistered(argv[2]);
    if (mode == "unregistered") TestUnregistered();
    CoUninitialize();
    return g_failures == 0 ? 0 : 1;
}
