// The header as a C++98 application sees it: the interfaces' C++ form without C++11 (no nullptr, no
// enumeration bases).
#include <cstdio>

#include "header_check.h"
#include "qvm4muxer.h"

namespace {

// Counts only this file's failed checks; main adds the returned count to those of the other halves
// to choose the exit code.
int g_cpp98_failures = 0;

void CheckCpp98(bool ok, const char* what, HRESULT hr) {
    std::printf("%s: C++98: %s (hr 0x%08lX)\n", ok ? "PASS" : "FAIL", what, static_cast<unsigned long>(hr));
    if (!ok) ++g_cpp98_failures;
}

}  // namespace

// Needs COM already initialized on the calling thread, which main does first. The C linkage comes
// from the declaration in header_check.h.
int CheckHeaderFromCpp98() {
    IQVM4MUXER* muxer = NULL;
    HRESULT hr = CoCreateInstance(CLSID_QVM4Muxer, NULL, CLSCTX_INPROC_SERVER, IID_IQVM4MUXER,
                                  reinterpret_cast<void**>(&muxer));
    CheckCpp98(hr == S_OK && muxer != NULL, "CoCreateInstance for IQVM4MUXER", hr);
    // Nothing below can run without the object; the check above has already counted the failure,
    // so the result is nonzero.
    if (muxer == NULL) return g_cpp98_failures;
    IQVM4MuxInfo* info = NULL;
    hr = muxer->QueryInterface(IID_IQVM4MuxInfo, reinterpret_cast<void**>(&info));
    CheckCpp98(hr == S_OK && info != NULL, "QueryInterface for IQVM4MuxInfo", hr);
    if (info != NULL) {
        // The smallest value out of range: 3 is the last one accepted.
        const DWORD turns = 4;
        hr = info->SetInfo(M4MuxInfoRotation, &turns);
        CheckCpp98(hr == E_INVALIDARG, "SetInfo(Rotation, 4) is beyond three quarter turns", hr);
        const DWORD entry = M4MuxMpegAudioStandard;
        hr = info->SetInfo(M4MuxInfoMpegAudioEntry, &entry);
        CheckCpp98(hr == S_OK, "SetInfo(MpegAudioEntry, standard)", hr);
        info->Release();
    }
    // Drops the reference from CoCreateInstance, separate from the one QueryInterface gave, before
    // main calls CoUninitialize.
    muxer->Release();
    return g_cpp98_failures;
}
