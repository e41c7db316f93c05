// Reference counting and interface lookup for every COM object of the module, with aggregation.
#pragma once

#include <atomic>

#include "platform/dshow.h"

// The object's own IUnknown, which an aggregating outer object holds; the interfaces a client sees
// forward to the owner instead (see DECLARE_IUNKNOWN).
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

  protected:
    ~INonDelegatingUnknown() = default;
};

// Hands out one interface pointer: stores it and takes a reference through it.
HRESULT GetInterface(IUnknown* pUnk, void** ppv);

class CUnknown : public INonDelegatingUnknown {
  public:
    // pName is a debugging label only; pUnkOuter is the aggregating object or null.
    CUnknown(const char* pName, IUnknown* pUnkOuter);
    CUnknown(const char* pName, IUnknown* pUnkOuter, HRESULT* phr);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    // The IUnknown that every interface of this object delegates to: the outer object when
    // aggregated, otherwise this object's own non-delegating IUnknown.
    IUnknown* GetOwner() const { return m_pUnknown; }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // Live CUnknown objects in the module; DllCanUnloadNow refuses while it is not 0.
    static LONG ObjectCount();

  protected:
    std::atomic<LONG> m_cRef{0};

  private:
    // A real IUnknown whose methods are this object's non-delegating ones, so that the identity
    // pointer handed to clients and outer objects is an IUnknown in its own right.
    class NonDelegatingIUnknown final : public IUnknown {
      public:
        explicit NonDelegatingIUnknown(CUnknown* object) : m_object(object) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            return m_object->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_object->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_object->NonDelegatingRelease(); }

      private:
        CUnknown* m_object;
    };

    NonDelegatingIUnknown m_nonDelegating;
    IUnknown* const m_pUnknown;
};

// The three IUnknown methods of a class derived from CUnknown and from one or more interfaces.
#define DECLARE_IUNKNOWN                                                         \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { \
        return GetOwner()->QueryInterface(riid, ppv);                            \
    }                                                                            \
    ULONG STDMETHODCALLTYPE AddRef() override {                                  \
        return GetOwner()->AddRef();                                             \
    }                                                                            \
    ULONG STDMETHODCALLTYPE Release() override {                                 \
        return GetOwner()->Release();                                            \
    }
