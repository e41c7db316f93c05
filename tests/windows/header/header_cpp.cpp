// The C++ half of the header test: __uuidof and IID_PPV_ARGS know both interfaces, and a filter is driven
// through the C++ form of them. The identifiers come from the C half (header_c.c), the only file that
// includes <initguid.h>.
//
//   header_check    needs the registered qvm4muxer.ax; exits with 0 only when every check passed
#include <cstdio>
#include <string_view>

#include "header_check.h"
#include "qvm4muxer.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, HRESULT hr = S_OK) {
    std::printf("%s: C++: %s (hr 0x%08lX)\n", ok ? "PASS" : "FAIL", what, static_cast<unsigned long>(hr));
    if (!ok) ++g_failures;
}

void CheckFromCpp() {
    Check(IsEqualGUID(__uuidof(IQVM4MUXER), IID_IQVM4MUXER), "__uuidof(IQVM4MUXER) is IID_IQVM4MUXER");
    Check(IsEqualGUID(__uuidof(IQVM4MuxInfo), IID_IQVM4MuxInfo), "__uuidof(IQVM4MuxInfo) is IID_IQVM4MuxInfo");

    IQVM4MUXER* muxer = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_QVM4Muxer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&muxer));
    Check(hr == S_OK && muxer != nullptr, "CoCreateInstance with IID_PPV_ARGS", hr);
    if (muxer == nullptr) return;
    IQVM4MuxInfo* info = nullptr;
    hr = muxer->QueryInterface(IID_PPV_ARGS(&info));
    Check(hr == S_OK && info != nullptr, "QueryInterface with IID_PPV_ARGS", hr);
    if (info != nullptr) info->Release();

    // The 3GPP type sets interleave mode 0, which GetBitrate reports when asked with dwReserved1 1.
    hr = muxer->SetFileType(M4MuxFileType3gpp);
    Check(hr == S_OK, "SetFileType(3GPP)", hr);
    BitrateRecord rates = {};
    rates.dwReserved1 = 1;
    rates.dwReserved2 = 7;
    hr = muxer->GetBitrate(&rates);
    Check(hr == S_OK && rates.dwReserved2 == 0, "GetBitrate reports interleave mode 0 after 3GPP", hr);
    const WCHAR* text = nullptr;
    MuxDateTime when = {2024, 5, 6, 7, 8, 9};
    hr = muxer->SetDescription(L"from C++", when);
    Check(hr == S_OK, "SetDescription", hr);
    when = MuxDateTime{};
    hr = muxer->GetDescription(&text, &when);
    Check(hr == S_OK && text != nullptr && std::wstring_view(text) == L"from C++" && when.year == 2024 &&
              when.second == 9,
          "GetDescription returns the text and the time", hr);
    muxer->Release();
}

}  // namespace

int main() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        std::printf("FAIL: CoInitializeEx (hr 0x%08lX)\n", static_cast<unsigned long>(hr));
        return 1;
    }
    const int c_failures = CheckHeaderFromC() + CheckHeaderFromC99() + CheckHeaderFromCpp98();
    CheckFromCpp();
    CoUninitialize();
    return c_failures + g_failures == 0 ? 0 : 1;
}
