// The objects behind native kernel handles (events, threads, files) and the table that maps a HANDLE
// value to its object. Internal to the stand-in.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32.h"

namespace qvm_platform {

class KernelObject {
  public:
    enum class Kind { Event, Thread, File };
    explicit KernelObject(Kind kind) : kind_(kind) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    Kind kind() const { return kind_; }

  private:
    const Kind kind_;
};

// Enters a new object into the table and returns its handle.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object of a handle (the pseudo handle of the current thread included), or null with
// ERROR_INVALID_HANDLE as the last error.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
// Removes a handle from the table; the object lives on while others hold it.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);
// Handles removed so far: a lookup remembered before the count last changed may be of a closed handle.
std::uint64_t HandlesRemoved();

template <typename T>
std::shared_ptr<T> FindAs(HANDLE handle, KernelObject::Kind kind) {
    std::shared_ptr<KernelObject> object = FindHandle(handle);
    if (!object) return nullptr;
    if (object->kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}

}  // namespace qvm_platform
