// The native stand-in only: the Windows build uses the system's own implementation.
#ifndef _WIN32

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/kernel_object.h"
#include "platform/thread_object.h"

namespace qvm_platform {

namespace {

// Lookups, by far the most frequent use, share the lock.
struct HandleTable {
    std::shared_mutex mutex;
    std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects;
    std::atomic<std::uint64_t> removed{0};  // changed under the exclusive lock
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    HANDLE handle = object.get();
    HandleTable& table = Table();
    std::lock_guard<std::shared_mutex> lock(table.mutex);
    table.objects[handle] = std::move(object);
    return handle;
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
    if (handle == GetCurrentThread()) return CurrentThreadObject();
    HandleTable& table = Table();
    {
        std::shared_lock<std::shared_mutex> lock(table.mutex);
        auto it = table.objects.find(handle);
        if (it != table.objects.end()) return it->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard<std::shared_mutex> lock(table.mutex);
    auto it = table.objects.find(handle);
    if (it == table.objects.end()) return nullptr;
    std::shared_ptr<KernelObject> object = std::move(it->second);
    table.objects.erase(it);
    table.removed.fetch_add(1, std::memory_order_release);
    return object;
}

std::uint64_t HandlesRemoved() {
    return Table().removed.load(std::memory_order_acquire);
}

}  // namespace qvm_platform

DWORD WINAPI GetLastError() {
    return qvm_platform::t_lastError;
}

void WINAPI SetLastError(DWORD code) {
    qvm_platform::t_lastError = code;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    if (handle == GetCurrentThread()) return TRUE;
    // The object is released outside the table lock: a file's destructor closes its descriptor.
    std::shared_ptr<qvm_platform::KernelObject> object = qvm_platform::RemoveHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

#endif  // _WIN32
