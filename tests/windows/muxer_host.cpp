// Checks the registered qvm4muxer.ax module through COM as an application sees it:
//
//   muxer_host registered         both class keys, the filter entry (name, merit 0x200000) and a new
//                                 filter made with CoCreateInstance showing 2 pins, "Input" then "Output"
//   muxer_host frameparser <0|1>  a new filter reports that frame-parser value through info 0x8008
//   muxer_host unregistered       both classes and the filter entry are gone
//
// Prints one PASS or FAIL line per check and exits with 0 only when every check passed.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/dshow.h"
#include "qvm4muxer.h"
#include "win_check.h"

namespace {

// The first query passes no buffer and only learns the size; the second fills a vector of exactly
// that many bytes. A missing key, a missing value, an empty value and a failed second read all
// come back as an empty vector, so callers test the size before they look at the bytes.
std::vector<BYTE> ReadValue(const std::wstring& path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    DWORD size = 0;
    std::vector<BYTE> data;
    if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        data.resize(size);
        if (RegQueryValueExW(key, name, nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS) data.clear();
    }
    RegCloseKey(key);
    return data;
}

void TestRegistered() {
    const std::wstring entry = FilterEntryKey(CLSID_QVM4Muxer);
    Check(KeyExists(ClassKey(CLSID_QVM4Muxer)), "the filter's class key exists");
    Check(KeyExists(ClassKey(CLSID_QVM4MuxerPropertyPage)), "the property page's class key exists");
    Check(KeyExists(entry), "the filter is listed in the DirectShow filter category");
    const std::vector<BYTE> name = ReadValue(entry, L"FriendlyName");
    Check(name.size() >= 2 &&
              std::wcscmp(reinterpret_cast<const wchar_t*>(name.data()), L"Quorvelan MPEG-4 Muxer") == 0,
          "the category entry carries the filter's name");
    // FilterData is a serialised REGFILTER2: version, then the merit.
    const std::vector<BYTE> data = ReadValue(entry, L"FilterData");
    // The merit is copied from bytes 4 to 7 with memcpy, because a byte buffer promises no DWORD
    // alignment. The bytes 00 00 20 00 give 0x200000 on little-endian Windows. If the value is
    // missing or shorter than 8 bytes, merit stays 0 and the check fails.
    DWORD merit = 0;
    if (data.size() >= 8) std::memcpy(&merit, data.data() + 4, sizeof merit);
    Check(merit == 0x200000, "the filter is registered with merit 0x200000 (MERIT_DO_NOT_USE)");

    IBaseFilter* filter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_QVM4Muxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&filter));
    // Check hands back the condition it was given, so a failure is recorded and the test leaves
    // before the null filter pointer is used.
    if (!Check(SUCCEEDED(hr), "CoCreateInstance of the filter", hr)) return;
    IEnumPins* pins = nullptr;
    hr = filter->EnumPins(&pins);
    if (Check(SUCCEEDED(hr), "EnumPins", hr)) {
        // Next gives out one reference with each pin. They are all kept here so the count can be
        // checked first, and each is released after the loop below.
        std::vector<IPin*> found;
        IPin* pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK) found.push_back(pin);
        Check(found.size() == 2, "a new filter shows 2 pins");
        const wchar_t* names[] = {L"Input", L"Output"};
        const PIN_DIRECTION directions[] = {PINDIR_INPUT, PINDIR_OUTPUT};
        // Bounded by both sizes: with one pin only "Input" is compared, and a third pin would not
        // index past the two expected names. A wrong count has already been reported above.
        for (std::size_t i = 0; i < found.size() && i < 2; ++i) {
            PIN_INFO info{};
            hr = found[i]->QueryPinInfo(&info);
            Check(SUCCEEDED(hr) && std::wcscmp(info.achName, names[i]) == 0 && info.dir == directions[i],
                  i == 0 ? "pin 0 is the input \"Input\"" : "pin 1 is the output \"Output\"", hr);
            // QueryPinInfo returns an added reference to the owning filter, which the caller must
            // release. The zeroed info leaves pFilter null if the call fails without filling it.
            if (info.pFilter != nullptr) info.pFilter->Release();
        }
        for (IPin* p : found) p->Release();
        pins->Release();
    }
    IQVM4MUXER* control = nullptr;
    hr = filter->QueryInterface(IID_IQVM4MUXER, reinterpret_cast<void**>(&control));
    if (Check(SUCCEEDED(hr), "the filter offers IQVM4MUXER", hr)) {
        DWORD flag = 0;
        Check(control->GetFileType(&flag) == S_OK && flag == M4MuxFileTypeMp4, "a new filter writes \"MP4\"");
        control->Release();
    }
    filter->Release();
}

// The expected value runs opposite to the switch: M4MuxDisableFP 1 goes with 0, and no switch goes
// with 1. The switch is not written here, so the registry has to be set before the program starts.
void TestFrameParser(DWORD expected) {
    IQVM4MuxInfo* info = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_QVM4Muxer, nullptr, CLSCTX_INPROC_SERVER, IID_IQVM4MuxInfo,
                                  reinterpret_cast<void**>(&info));
    if (!Check(SUCCEEDED(hr), "CoCreateInstance of the filter for IQVM4MuxInfo", hr)) return;
    // Neither 0 nor 1, so a GetInfo that reports success without writing the value cannot pass.
    DWORD value = 99;
    hr = info->GetInfo(M4MuxInfoFrameParser, &value);
    Check(hr == S_OK && value == expected,
          expected == 0 ? "with M4MuxDisableFP 1 a new filter reports the frame parser off"
                        : "without M4MuxDisableFP a new filter reports the frame parser on",
          hr);
    info->Release();
}

void TestUnregistered() {
    Check(!KeyExists(ClassKey(CLSID_QVM4Muxer)), "the filter's class key is gone");
    Check(!KeyExists(FilterEntryKey(CLSID_QVM4Muxer)), "the filter's category entry is gone");
    Check(!KeyExists(ClassKey(CLSID_QVM4MuxerPropertyPage)), "the property page's class key is gone");
    IBaseFilter* filter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_QVM4Muxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&filter));
    // Only this code passes. A class that is still registered but whose module fails to load gives
    // another error, and that must not count as unregistered.
    Check(hr == REGDB_E_CLASSNOTREG, "CoCreateInstance reports the class as not registered", hr);
    if (filter != nullptr) filter->Release();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    // The mode needs its value, so "frameparser" alone falls through to the usage text and argv[2]
    // is read only when it exists. Exit code 2 marks wrong usage, 1 a failed check.
    const bool frameParser = mode == "frameparser" && argc == 3;
    if (mode != "registered" && mode != "unregistered" && !frameParser) {
        std::fprintf(stderr, "usage: muxer_host registered|unregistered|frameparser <0|1>\n");
        return 2;
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!Check(SUCCEEDED(hr), "CoInitializeEx", hr)) return 1;
    if (mode == "registered") TestRegistered();
    if (mode == "unregistered") TestUnregistered();
    // Only the exact text "0" expects 0; "1", and also "00", expects 1.
    if (frameParser) TestFrameParser(std::strcmp(argv[2], "0") == 0 ? 0 : 1);
    CoUninitialize();
    return g_failures == 0 ? 0 : 1;
}
