// UnknownImpl: the IUnknown of an object that exposes one interface besides IUnknown and counts its own
// references (the enumerators); the object deletes itself when the last reference goes.
#pragma once

#include <atomic>

#include "platform/com.h"

template <typename Interface, const IID& kIid>
class UnknownImpl : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == kIid) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = --m_cRef;
        if (remaining == 0) delete this;
        return remaining;
    }

  protected:
    UnknownImpl() = default;
    // A copy is a new object: it starts with one reference of its own.
    UnknownImpl(const UnknownImpl&) : Interface() {}
    UnknownImpl& operator=(const UnknownImpl&) = delete;
    virtual ~UnknownImpl() = default;

  private:
    std::atomic<ULONG> m_cRef{1};
};
