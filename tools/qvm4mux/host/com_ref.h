// Holds one COM reference and releases it when it goes out of scope.
#pragma once

#include "platform/dshow.h"

template <typename T>
class ComRef {
  public:
    ComRef() = default;
    // Takes over a reference the caller already holds.
    explicit ComRef(T* p) : p_(p) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            Reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }
    ~ComRef() { Reset(); }

    void Reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: drops the current reference first.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  private:
    T* p_ = nullptr;
};

// QueryInterface into a ComRef; the result is empty on failure.
template <typename T, typename U>
HRESULT QueryInto(U* object, REFIID iid, ComRef<T>* out) {
    return object->QueryInterface(iid, out->PutVoid());
}
