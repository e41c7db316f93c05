// Registers the graph stand-in as CLSID_FilterGraph in the in-process class table when the program
// starts, so that CoCreateInstance(CLSID_FilterGraph) works natively as it does on Windows. The
// library's link interface names qvm_graph_class_registration so that this file is always linked in.
#include "platform/graph/filter_graph.h"

namespace {

class GraphClassFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: references do not govern its lifetime.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        return CreateFilterGraph(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

GraphClassFactory g_factory;

HRESULT STDAPICALLTYPE GetGraphClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_FilterGraph) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

}  // namespace

extern "C" {
// Zero once the class is registered; referenced from the link line (see CMakeLists.txt).
extern const HRESULT qvm_graph_class_registration;
const HRESULT qvm_graph_class_registration = RegisterInProcServer(CLSID_FilterGraph, GetGraphClassObject);
}
