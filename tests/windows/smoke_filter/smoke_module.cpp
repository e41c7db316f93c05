// The smoke-test module: its class table, registration data and the five exported entry points,
// laid out as the product module's are.
#include "platform/base/streams.h"
#include "smoke_ids.h"
#include "smoke_sink.h"
#include "smoke_source.h"

namespace {

const AMOVIESETUP_MEDIATYPE kSmokeTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_SmokeBytes}};

const AMOVIESETUP_PIN kSourcePins[] = {
    {const_cast<LPWSTR>(OLESTR("Output")), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kSmokeTypes}};
const AMOVIESETUP_PIN kSinkPins[] = {
    {const_cast<LPWSTR>(OLESTR("Input")), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kSmokeTypes}};

// Never picked by automatic graph building: the test connects the filters itself.
const AMOVIESETUP_FILTER kSourceSetup = {&CLSID_SmokeSource, OLESTR("Smoke Source"), MERIT_DO_NOT_USE, 1,
                                         kSourcePins};
const AMOVIESETUP_FILTER kSinkSetup = {&CLSID_SmokeSink, OLESTR("Smoke Sink"), MERIT_DO_NOT_USE, 1,
                                       kSinkPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {OLESTR("Smoke Source"), &CLSID_SmokeSource, CSmokeSource::CreateInstance, nullptr, &kSourceSetup},
    {OLESTR("Smoke Sink"), &CLSID_SmokeSink, CSmokeSink::CreateInstance, nullptr, &kSinkSetup},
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
