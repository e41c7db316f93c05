/* The header as a C99 application sees it: no layout checks of its own (those need C11), so the record
   sizes are checked here, and the module's answers to a rotation in degrees and to a page request without
   the registry switch are read through the C form of the interfaces. */
#define COBJMACROS
#include <ocidl.h>
#include <stdio.h>

#include "header_check.h"
#include "qvm4muxer.h"

/* Checked in C: the C++ runtime's own headers define NOMINMAX for every C++ file of this toolchain. */
#ifdef NOMINMAX
#error "qvm4muxer.h defines NOMINMAX: whether min and max are macros is the application's choice"
#endif

static int g_c99_failures = 0;

static void CheckC99(int ok, const char* what, long value) {
    printf("%s: C99: %s (%ld, 0x%08lX)\n", ok ? "PASS" : "FAIL", what, value, (unsigned long)value);
    if (!ok) ++g_c99_failures;
}

int CheckHeaderFromC99(void) {
    struct Size {
        const char* name;
        size_t size, expected;
    };
    const struct Size sizes[] = {
        {"BitrateRecord", sizeof(BitrateRecord), 24},
        {"MuxDateTime", sizeof(MuxDateTime), 12},
        {"M4MuxTagsRecord", sizeof(M4MuxTagsRecord), 1540},
        {"M4MuxPayloadRecord", sizeof(M4MuxPayloadRecord), 528 + sizeof(void*)},
        {"M4MuxContinueRecord", sizeof(M4MuxContinueRecord), 536},
        {"M4MuxSpatialAudioRecord", sizeof(M4MuxSpatialAudioRecord), 188},
        {"M4MuxSphericalVideoRecord", sizeof(M4MuxSphericalVideoRecord), 72 + sizeof(void*)},
    };
    IQVM4MuxInfo* info = NULL;
    ISpecifyPropertyPages* pages = NULL;
    HRESULT hr;
    DWORD value;
    CAUUID list = {5, NULL};
    size_t i;

    for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i)
        CheckC99(sizes[i].size == sizes[i].expected, sizes[i].name, (long)sizes[i].size);

    hr = CoCreateInstance(&CLSID_QVM4Muxer, NULL, CLSCTX_INPROC_SERVER, &IID_IQVM4MuxInfo, (void**)&info);
    CheckC99(hr == S_OK && info != NULL, "CoCreateInstance for IQVM4MuxInfo", hr);
    if (info == NULL) return g_c99_failures;
    value = 90;
    hr = IQVM4MuxInfo_SetInfo(info, M4MuxInfoRotation, &value);
    CheckC99(hr == E_INVALIDARG, "SetInfo(Rotation, 90 degrees) is refused: the unit is quarter turns", hr);
    value = kM4MuxRotationMax;
    hr = IQVM4MuxInfo_SetInfo(info, M4MuxInfoRotation, &value);
    CheckC99(hr == S_OK, "SetInfo(Rotation, 3 quarter turns)", hr);

    /* The filter's prefix sets no M4MuxShowPage: an empty list, as a property frame expects. */
    hr = IQVM4MuxInfo_QueryInterface(info, &IID_ISpecifyPropertyPages, (void**)&pages);
    CheckC99(hr == S_OK && pages != NULL, "QueryInterface for ISpecifyPropertyPages", hr);
    if (pages != NULL) {
        hr = ISpecifyPropertyPages_GetPages(pages, &list);
        CheckC99(hr == S_OK && list.cElems == 0 && list.pElems == NULL,
                 "GetPages without the registry switch answers an empty list", hr);
        CoTaskMemFree(list.pElems);
        ISpecifyPropertyPages_Release(pages);
    }
    IQVM4MuxInfo_Release(info);
    return g_c99_failures;
}
