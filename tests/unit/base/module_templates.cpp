// The factory templates of the test module: a sink filter class that may be aggregated and
// registers setup data, and a class without setup data whose creation fails.
#include "module_templates.h"

#include <new>

const CLSID kTestSinkClsid = {0x5a0c1e01, 0x7b3d, 0x4c2a, {0x9e, 0x11, 0, 0, 0, 0, 0, 0x20}};
const CLSID kFailingClsid = {0x5a0c1e01, 0x7b3d, 0x4c2a, {0x9e, 0x11, 0, 0, 0, 0, 0, 0x21}};

int g_initLoads = 0;
int g_initUnloads = 0;

namespace {

CUnknown* CreateSink(IUnknown* outer, HRESULT* phr) {
    auto* sink = new (std::nothrow) SinkFilter(outer);
    if (phr != nullptr) {
        *phr = sink != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    return sink;
}

CUnknown* CreateFailing(IUnknown* /*outer*/, HRESULT* phr) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
}

void InitSink(BOOL loading, const CLSID* /*clsid*/) {
    ++(loading ? g_initLoads : g_initUnloads);
}

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};
WCHAR kInputName[] = u"Input";
WCHAR kOutputName[] = u"Output";
const AMOVIESETUP_PIN kPins[] = {
    {kInputName, FALSE, FALSE, FALSE, TRUE, &CLSID_NULL, nullptr, 2, kInputTypes},
    {kOutputName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};

}  // namespace

const AMOVIESETUP_FILTER kTestSinkSetup = {&kTestSinkClsid, u"Test Sink", 0x200000, 2, kPins};

CFactoryTemplate g_Templates[] = {
    {u"Test Sink", &kTestSinkClsid, CreateSink, InitSink, &kTestSinkSetup},
    {u"Failing Class", &kFailingClsid, CreateFailing, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
