// The module's creatable classes: one factory template per class, defined by the module as
// g_Templates[] and g_cTemplates, and the class factory and DLL entry points built on them.
#pragma once

#include "platform/base/module_handle.h"
#include "platform/base/setup.h"
#include "platform/base/unknown.h"

// Creates one object aggregated by pUnkOuter (or not, when null); null when it cannot be made.
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* pUnkOuter, HRESULT* phr);
// Called with TRUE when the module loads and FALSE when it unloads.
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
  public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return *m_ClsID == rclsid; }
    CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by the module that links the base classes.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

class CClassFactory final : public IClassFactory {
  public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);
    CClassFactory(const CClassFactory&) = delete;
    CClassFactory& operator=(const CClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // An outer object may ask only for IUnknown (CLASS_E_NOAGGREGATION otherwise).
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** pv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

    // Live factories plus server locks; DllCanUnloadNow refuses while it is not 0.
    static LONG ModuleLocks();

  private:
    ~CClassFactory();

    std::atomic<LONG> m_cRef{1};
    const CFactoryTemplate* m_pTemplate;
};

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv);
STDAPI DllCanUnloadNow();
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

#ifndef _WIN32
// The host links the module statically: this makes every class of g_Templates creatable through
// CoCreateInstance in this process, served by DllGetClassObject.
HRESULT RegisterModuleClassesInProcess();
#endif

// Registers (TRUE) or removes (FALSE) every class of g_Templates and, for templates with setup
// data, the filter-mapper entry in the legacy DirectShow filter category.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
