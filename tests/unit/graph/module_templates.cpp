// The classes this test program serves as a module: the collecting sink, so that a test can create a
// filter by class identifier and put it in a graph the way an application does.
#include <new>

#include "graph_test_filters.h"

extern const CLSID kCollectSinkClsid;
const CLSID kCollectSinkClsid = {0x6b1d2f02, 0x8c4e, 0x4d3b, {0xaf, 0x22, 0, 0, 0, 0, 0, 0x10}};

namespace {

StateLog g_unusedLog;

CUnknown* CreateCollectSink(IUnknown* outer, HRESULT* phr) {
    if (outer != nullptr) {
        *phr = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    auto* sink = new (std::nothrow) CollectSink("created", &g_unusedLog);
    *phr = sink != nullptr ? S_OK : E_OUTOFMEMORY;
    return sink;
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Collecting sink", &kCollectSinkClsid, CreateCollectSink, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
