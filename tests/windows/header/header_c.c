/* The C half of the header test: qvm4muxer.h compiled as C defines the identifiers (this file includes
   <initguid.h> first, as one file of every application does) and drives a registered filter through the
   C form of both interfaces. */
#define COBJMACROS
#include <initguid.h>

#include <stdio.h>

#include "header_check.h"
#include "qvm4muxer.h"

/* CheckHeaderFromC creates one muxer, drives it through the C call macros that COBJMACROS turns
   on, and sends each outcome to CheckC, which prints it and counts failures here. The total goes
   back to the caller, which must have initialised COM on this thread beforehand. The steps build
   on each other: a getter reads back what the setter before it stored, and value is reused for
   input and output. */
static int g_c_failures = 0;

static void CheckC(int ok, const char* what, HRESULT hr) {
    printf("%s: C: %s (hr 0x%08lX)\n", ok ? "PASS" : "FAIL", what, (unsigned long)hr);
    if (!ok) ++g_c_failures;
}

int CheckHeaderFromC(void) {
    IQVM4MUXER* muxer = NULL;
    IQVM4MuxInfo* info = NULL;
    DWORD value = 0;
    BitrateRecord rates = {1000000, 2000000, 96000, 128000, 0, 0};
    HRESULT hr = CoCreateInstance(&CLSID_QVM4Muxer, NULL, CLSCTX_INPROC_SERVER, &IID_IQVM4MUXER,
                                  (void**)&muxer);
    CheckC(hr == S_OK && muxer != NULL, "CoCreateInstance for IQVM4MUXER", hr);
    /* The failed creation is already counted, and the calls below would go through a null pointer. */
    if (muxer == NULL) return g_c_failures;

    hr = IQVM4MUXER_GetSupportedFileTypes(muxer, &value);
    CheckC(hr == S_OK && value == M4MuxFileTypeAll, "GetSupportedFileTypes names every file type", hr);
    hr = IQVM4MUXER_SetFileType(muxer, M4MuxFileTypePsp);
    CheckC(hr == S_OK, "SetFileType(PSP)", hr);
    hr = IQVM4MUXER_GetFileType(muxer, &value);
    CheckC(hr == S_OK && value == M4MuxFileTypePsp, "GetFileType returns PSP", hr);
    hr = IQVM4MUXER_SetFileType(muxer, M4MuxFileTypePsp | M4MuxFileTypeMp4);
    CheckC(hr == E_INVALIDARG, "SetFileType refuses two flags", hr);
    hr = IQVM4MUXER_SetBitrate(muxer, &rates);
    CheckC(hr == S_OK, "SetBitrate", hr);

    hr = IQVM4MUXER_QueryInterface(muxer, &IID_IQVM4MuxInfo, (void**)&info);
    CheckC(hr == S_OK && info != NULL, "QueryInterface for IQVM4MuxInfo", hr);
    if (info != NULL) {
        /* 2 lies outside the accepted 0 to 1, so a GetInfo that returns S_OK without writing value
           fails the check. */
        value = 2;
        hr = IQVM4MuxInfo_GetInfo(info, M4MuxInfoFrameParser, &value);
        CheckC(hr == S_OK && value <= 1, "GetInfo(FrameParser) gives 0 or 1", hr);
        value = 1;
        hr = IQVM4MuxInfo_SetInfo(info, M4MuxInfoReserveHeader, &value);
        CheckC(hr == S_OK, "SetInfo(ReserveHeader, 1)", hr);
        /* value is still the 1 that SetInfo took for ReserveHeader, so only the identifier differs
           between the accepted and the refused call. */
        hr = IQVM4MuxInfo_SetInfo(info, M4MuxInfoLastSyncTime, &value);
        CheckC(hr == E_INVALIDARG, "SetInfo refuses a get-only identifier", hr);
        value = M4MuxMpegAudioStandard;
        hr = IQVM4MuxInfo_SetInfo(info, M4MuxInfoMpegAudioEntry, &value);
        CheckC(hr == S_OK, "SetInfo(MpegAudioEntry, standard)", hr);
        /* Clears the value just sent, so that the next check depends on what GetInfo writes. */
        value = 0;
        hr = IQVM4MuxInfo_GetInfo(info, M4MuxInfoMpegAudioEntry, &value);
        CheckC(hr == S_OK && value == M4MuxMpegAudioStandard, "GetInfo(MpegAudioEntry) gives standard", hr);
        {
            /* Both are constant expressions in C, as an application's switch over codes needs. */
            static const long kSideFileEvent = M4MUX_EC_SIDE_FILE_WRITE_FAILED;
            /* No call is made here; the code is passed as the last argument only to be printed. */
            CheckC(FAILED(M4MUX_E_CANNOT_CONTINUE) && kSideFileEvent != 0,
                   "the refusal code is a failure code and the side-file event is named", M4MUX_E_CANNOT_CONTINUE);
        }
        /* QueryInterface gave info a reference of its own, so it is released separately from
           muxer. */
        IQVM4MuxInfo_Release(info);
    }
    IQVM4MUXER_Release(muxer);
    return g_c_failures;
}
