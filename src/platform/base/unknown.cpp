/*
 * Gives CUnknown its lifetime and identity. Construction chooses the owner and raises a
 * module-wide count of live objects, which the destructor lowers. References start at 0, so the
 * creator must take the first one; the release that returns to 0 deletes the object.
 */
#include "platform/base/unknown.h"

namespace {

std::atomic<LONG> g_liveObjects{0};

}  // namespace

HRESULT GetInterface(IUnknown* pUnk, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}

CUnknown::CUnknown(const char* /*pName*/, IUnknown* pUnkOuter)
    : m_nonDelegating(this), m_pUnknown(pUnkOuter != nullptr ? pUnkOuter : &m_nonDelegating) {
    ++g_liveObjects;
}

// Forwards to the other constructor, so the live count rises once. phr is not written.
CUnknown::CUnknown(const char* pName, IUnknown* pUnkOuter, HRESULT* /*phr*/) : CUnknown(pName, pUnkOuter) {}

CUnknown::~CUnknown() {
    --g_liveObjects;
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown) {
        return GetInterface(&m_nonDelegating, ppv);
    }
    *ppv = nullptr;
    // Derived classes must therefore test their own interfaces before calling this.
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    const LONG remaining = --m_cRef;
    if (remaining == 0) {
        // A destructor that hands out and releases a temporary reference must not delete twice.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(remaining);
}

LONG CUnknown::ObjectCount() {
    return g_liveObjects.load();
}
