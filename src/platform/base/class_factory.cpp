/*
 * Turns the module's template table into COM class objects. DllGetClassObject looks up a class id
 * in g_Templates and wraps the matching entry in a CClassFactory, whose CreateInstance runs the
 * entry's creation function and queries the new object for the requested interface. Live factories
 * and server locks share one counter, which DllCanUnloadNow reads together with the object count.
 * The entry point runs the table's optional init routines on load and unload.
 */
#include "platform/base/class_factory.h"

#include <new>

namespace {

std::atomic<LONG> g_moduleLocks{0};

// The scan stops at the first match, so of two entries with the same class id the later one is
// unreachable.
const CFactoryTemplate* FindTemplate(REFCLSID rClsID) {
    for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].IsClassID(rClsID)) {
            return &g_Templates[i];
        }
    }
    return nullptr;
}

}  // namespace

// Counting the factory itself keeps the module loaded while a client holds a factory but has
// created no object yet.
CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate) : m_pTemplate(pTemplate) {
    ++g_moduleLocks;
}

CClassFactory::~CClassFactory() {
    --g_moduleLocks;
}

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        return GetInterface(this, ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CClassFactory::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG STDMETHODCALLTYPE CClassFactory::Release() {
    // The decrement's own result decides; reading m_cRef again could see another thread's change
    // or a deleted object.
    const LONG remaining = --m_cRef;
    if (remaining == 0) {
        delete this;
    }
    return static_cast<ULONG>(remaining);
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** pv) {
    if (pv == nullptr) {
        return E_POINTER;
    }
    *pv = nullptr;
    // An aggregated object can only hand its outer object the non-delegating IUnknown.
    if (pUnkOuter != nullptr && riid != IID_IUnknown) {
        return CLASS_E_NOAGGREGATION;
    }
    HRESULT hr = S_OK;
    CUnknown* object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    if (object == nullptr) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    // A creation function may return an object and still report failure through hr. No reference
    // has been taken here yet, so the object is deleted rather than released.
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // The temporary reference keeps the object alive through a failing query and frees it then.
    object->NonDelegatingAddRef();
    // The non-delegating calls matter under aggregation, where the ordinary ones would reach the
    // outer object instead.
    hr = object->NonDelegatingQueryInterface(riid, pv);
    object->NonDelegatingRelease();
    return hr;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        ++g_moduleLocks;
    } else {
        --g_moduleLocks;
    }
    return S_OK;
}

LONG CClassFactory::ModuleLocks() {
    return g_moduleLocks.load();
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
    if (pv == nullptr) {
        return E_POINTER;
    }
    *pv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    const CFactoryTemplate* found = FindTemplate(rClsID);
    if (found == nullptr) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // The factory is born with a count of 1, and that reference passes to the caller, so no AddRef
    // follows.
    auto* factory = new (std::nothrow) CClassFactory(found);
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    *pv = static_cast<IClassFactory*>(factory);
    return S_OK;
}

STDAPI DllCanUnloadNow() {
    return CUnknown::ObjectCount() == 0 && CClassFactory::ModuleLocks() == 0 ? S_OK : S_FALSE;
}

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID /*pv*/) {
    if (ulReason == DLL_PROCESS_ATTACH) {
        // Set before the loop so that init routines can already rely on the module handle.
        g_hInst = hInstance;
        for (int i = 0; i < g_cTemplates; ++i) {
            if (g_Templates[i].m_lpfnInit != nullptr) {
                g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
            }
        }
    } else if (ulReason == DLL_PROCESS_DETACH) {
        for (int i = 0; i < g_cTemplates; ++i) {
            if (g_Templates[i].m_lpfnInit != nullptr) {
                g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
            }
        }
    }
    return TRUE;
}

#ifndef _WIN32
HRESULT RegisterModuleClassesInProcess() {
    for (int i = 0; i < g_cTemplates; ++i) {
        // The first failure ends the loop; classes registered before it are not rolled back here.
        const HRESULT hr = RegisterInProcServer(*g_Templates[i].m_ClsID, DllGetClassObject);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}
#endif
