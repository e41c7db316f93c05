// The module's class table, the filter's registration data and the entry points of the COM server. The
// class-factory lookup, the unload test and the registry writing are the base classes'.
#include "module/registration.h"
#include "filter/isommf.h"
#include "ui/comn_prop_page.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_QVM4_RegVideoMpeg4},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_QVM4_RegVideoPrivate},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_QVM4_RegAudioAmrNb},
    {&MEDIATYPE_Audio, &kMediaSubtypeWaveA106},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
};

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(OLESTR("Input")), FALSE, FALSE, FALSE, TRUE, &CLSID_NULL, nullptr,
     sizeof kInputTypes / sizeof kInputTypes[0], kInputTypes},
    {const_cast<LPWSTR>(OLESTR("Output")), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr,
     sizeof kOutputTypes / sizeof kOutputTypes[0], kOutputTypes},
};

}  // namespace

// MERIT_DO_NOT_USE: graph building never inserts the filter by itself.
AMOVIESETUP_FILTER g_QVM4MuxerSetup = {&CLSID_QVM4Muxer, kQVM4MuxerName, MERIT_DO_NOT_USE,
                                       sizeof kPins / sizeof kPins[0], kPins};

CFactoryTemplate g_Templates[] = {
    {kQVM4MuxerName, &CLSID_QVM4Muxer, CISOMMF::CreateInstance, nullptr, &g_QVM4MuxerSetup},
    {kComnPropPageName, &CLSID_QVM4MuxerPropertyPage, ComnPropPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
    return DllEntryPoint(hInstance, dwReason, lpReserved);
}

STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
