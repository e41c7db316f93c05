// ComPtr: owns one reference to a COM interface and releases it when it goes out of scope.
#pragma once

#include "platform/com.h"

template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    explicit ComPtr(T* p) : p_(p) {}
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(other.Detach()) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) Reset(other.Detach());
        return *this;
    }
    ~ComPtr() { Reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // For out-parameters: drops the current reference first.
    T** Out() {
        Reset();
        return &p_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }

    // Gives the reference to the caller.
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    // Releases the current reference and takes over `p`.
    void Reset(T* p = nullptr) {
        T* old = p_;
        p_ = p;
        if (old != nullptr) old->Release();
    }

  private:
    T* p_ = nullptr;
};

// QueryInterface into a ComPtr; the holder is empty on failure.
template <typename T, typename U>
HRESULT QueryInto(U* object, REFIID iid, ComPtr<T>* out) {
    return object->QueryInterface(iid, out->OutVoid());
}
