// The native registry: open keys are paths into one in-process tree, loaded from QVM_REGISTRY at first
// use and written back (to a temporary file, then renamed) after every change.
// The native stand-in only: the Windows build uses the system's own implementation.
#ifndef _WIN32

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/registry.h"
#include "platform/registry_tree.h"
#include "platform/utf.h"

namespace qvm_platform {

namespace {

// An open key: the path from its root, re-resolved on each use so a deleted key is noticed.
struct OpenKey {
    std::vector<std::string> path;
};

// All state sits behind one non-recursive mutex. `open` holds the live handles, created by
// NewHandle and freed by RegCloseKey; membership in it is what makes a handle valid.
struct Registry {
    std::mutex mutex;
    bool loaded = false;
    RegTree tree;
    std::set<OpenKey*> open;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// An empty variable counts as unset, which makes the registry purely in-memory.
const char* StorePath() {
    const char* path = std::getenv("QVM_REGISTRY");
    return path != nullptr && path[0] != 0 ? path : nullptr;
}

// The caller must hold the lock. The flag is set before the file is looked for, so a missing file
// gives an empty tree and is not looked for again until QvmReloadRegistry clears the flag.
void EnsureLoaded(Registry& registry) {
    if (registry.loaded) return;
    registry.loaded = true;
    const char* path = StorePath();
    if (path == nullptr) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    ParseRegText(text.str(), registry.tree);
}

// Writes the whole tree, not just the change. Readers of the store see either the old or the new
// text, because the file is replaced only by the final rename. Without a store path there is
// nothing to write and the change counts as saved.
LSTATUS Save(const Registry& registry) {
    const char* path = StorePath();
    if (path == nullptr) return ERROR_SUCCESS;
    const std::string text = FormatRegText(registry.tree);
    const std::string temporary = std::string(path) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return static_cast<LSTATUS>(ERROR_CANTWRITE);
        out << text;
        // Buffered output may fail only when it is flushed, so this check has to come before the
        // rename; otherwise a truncated file could replace a good one. Leaving the block closes
        // the stream first.
        if (!out.flush()) return static_cast<LSTATUS>(ERROR_CANTWRITE);
    }
    if (std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        return static_cast<LSTATUS>(ERROR_CANTWRITE);
    }
    return ERROR_SUCCESS;
}

// The predefined roots are constants, not pointers to an OpenKey. The name returned here is also
// the first path element and the key of the root in the tree.
const char* RootName(HKEY key) {
    if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_USERS) return "HKEY_USERS";
    return nullptr;
}

// The full path of a handle, or false for a handle that is neither a root nor open.
bool PathOf(Registry& registry, HKEY key, std::vector<std::string>& path) {
    if (const char* root = RootName(key)) {
        path = {root};
        return true;
    }
    // The value is only looked up as a pointer until it is found in `open`; dereferencing it
    // earlier would crash on a closed or made-up handle.
    auto* open = reinterpret_cast<OpenKey*>(key);
    if (registry.open.count(open) == 0) return false;
    path = open->path;
    return true;
}

// Walks from the root and returns null at the first missing child. The root itself is created on
// demand, so a path of one element always resolves. The path must not be empty, and the returned
// pointer holds only while the lock is held and the key is not erased.
RegKey* Resolve(Registry& registry, const std::vector<std::string>& path) {
    RegKey* key = &registry.tree[path[0]];
    if (key->name.empty()) key->name = path[0];
    for (std::size_t i = 1; i < path.size(); ++i) {
        auto it = key->children.find(path[i]);
        if (it == key->children.end()) return nullptr;
        key = it->second.get();
    }
    return key;
}

// Null becomes an empty string, which suits value names, where both mean the key's unnamed value.
// Callers that must refuse a null have to test for it before converting.
std::string Narrow(LPCWSTR text) {
    return text == nullptr ? std::string() : Utf16ToUtf8(text);
}

// The handle is the address of a heap object that belongs to the caller until RegCloseKey deletes
// it.
HKEY NewHandle(Registry& registry, std::vector<std::string> path) {
    auto* open = new OpenKey{std::move(path)};
    registry.open.insert(open);
    return reinterpret_cast<HKEY>(open);
}

// Runs `fn(registry, path)` under the registry's lock, with the tree loaded and `path` the full path of
// `key`; a handle that is neither a root nor open is refused.
template <typename Fn>
LSTATUS WithPath(HKEY key, Fn fn) {
    // The lock is held for the whole of `fn`, so `fn` must not call WithPath, WithKey or a public
    // registry function, which would lock the same mutex again. `path` is a copy that `fn` may
    // extend or move from without altering the open handle.
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    EnsureLoaded(registry);
    std::vector<std::string> path;
    if (!PathOf(registry, key, path)) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    return fn(registry, path);
}

// The same for an operation on the key itself, which must still be in the tree: `fn(registry, path, node)`.
template <typename Fn>
LSTATUS WithKey(HKEY key, Fn fn) {
    // A handle can outlive its key: after a delete, operations through it get ERROR_KEY_DELETED,
    // and they work again if a key is created at the same path.
    return WithPath(key, [&](Registry& registry, std::vector<std::string>& path) -> LSTATUS {
        RegKey* node = Resolve(registry, path);
        if (node == nullptr) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
        return fn(registry, path, *node);
    });
}

// Uses WithPath, since only the extended path has to exist. If the base key was deleted, the
// result is therefore ERROR_FILE_NOT_FOUND, not ERROR_KEY_DELETED.
LSTATUS Open(HKEY key, const char* subKey, PHKEY result) {
    if (result == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    return WithPath(key, [&](Registry& registry, std::vector<std::string>& path) -> LSTATUS {
        for (std::string& part : SplitKeyPath(subKey == nullptr ? "" : subKey))
            path.push_back(std::move(part));
        if (Resolve(registry, path) == nullptr) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        *result = NewHandle(registry, std::move(path));
        return ERROR_SUCCESS;
    });
}

// Walks down from the parent and adds each missing level, so intermediate keys need not exist. If
// the first of two parts exists and the second does not, one key is added and the disposition is
// REG_CREATED_NEW_KEY.
LSTATUS Create(HKEY key, const char* subKey, PHKEY result, LPDWORD disposition) {
    if (result == nullptr || subKey == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    return WithKey(key, [&](Registry& registry, std::vector<std::string>& path, RegKey& parent) -> LSTATUS {
        RegKey* node = &parent;
        bool created = false;
        for (std::string& part : SplitKeyPath(subKey)) {
            std::unique_ptr<RegKey>& child = node->children[part];
            if (!child) {
                child = std::make_unique<RegKey>();
                // The name must be copied before `part` is moved into the path below, or the new
                // key would lose its name.
                child->name = part;
                created = true;
            }
            node = child.get();
            path.push_back(std::move(part));
        }
        if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        // Opening an existing key changes nothing, so the store is not rewritten. The handle is
        // made only after a successful save, so a failed call leaves none for the caller to close.
        const LSTATUS saved = created ? Save(registry) : ERROR_SUCCESS;
        if (saved != ERROR_SUCCESS) return saved;
        *result = NewHandle(registry, std::move(path));
        return ERROR_SUCCESS;
    });
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Sizes are in bytes of the form the caller receives. A string "ab" stored with its terminator
// takes 6 bytes; the wide call reports 6, the narrow one 3. Passing no data buffer asks for type
// and size alone.
LSTATUS Query(HKEY key, const std::string& name, LPDWORD type, LPBYTE data, LPDWORD dataSize, bool wide) {
    if (data != nullptr && dataSize == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    return WithKey(key, [&](Registry&, std::vector<std::string>&, RegKey& node) -> LSTATUS {
        auto it = node.values.find(name);
        if (it == node.values.end()) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        const RegValue& value = it->second;
        std::vector<BYTE> bytes = value.data;
        if (!wide && IsStringType(value.type)) {
            std::u16string units;
            // Rebuilds little-endian 16-bit units from byte pairs; an odd last byte is dropped.
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
            const std::string narrow = Utf16ToUtf8(units);
            bytes.assign(narrow.begin(), narrow.end());
        }
        if (type != nullptr) *type = value.type;
        if (dataSize == nullptr) return ERROR_SUCCESS;
        // The capacity is read before the needed size overwrites it. On ERROR_MORE_DATA the caller
        // thus learns how large a buffer to bring, and the data buffer is left untouched.
        const DWORD capacity = *dataSize;
        *dataSize = static_cast<DWORD>(bytes.size());
        if (data == nullptr) return ERROR_SUCCESS;
        if (capacity < bytes.size()) return static_cast<LSTATUS>(ERROR_MORE_DATA);
        if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
        return ERROR_SUCCESS;
    });
}

// Brings the data into stored form before taking the lock. Narrow strings are widened to
// little-endian UTF-16; other types are kept byte for byte.
LSTATUS SetValue(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD dataSize, bool wide) {
    if (data == nullptr && dataSize != 0) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> bytes(data, data + dataSize);
    if (!wide && IsStringType(type)) {
        const std::u16string units = Utf8ToUtf16(std::string(bytes.begin(), bytes.end()));
        bytes.clear();
        for (const char16_t unit : units) {
            bytes.push_back(static_cast<BYTE>(unit & 0xFF));
            bytes.push_back(static_cast<BYTE>(unit >> 8));
        }
    }
    // A string stored without its terminator reads back terminated, as RegSetValueEx documents.
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // An odd length is first padded to whole units, then the last unit is checked. The bytes
        // 41 00 gain two zeros and become 41 00 00 00, while data already ending in a zero unit is
        // unchanged. REG_MULTI_SZ does not pass through here.
        if (bytes.size() % 2 != 0) bytes.push_back(0);
        if (bytes.size() < 2 || bytes[bytes.size() - 2] != 0 || bytes.back() != 0)
            bytes.insert(bytes.end(), {0, 0});
    }
    return WithKey(key, [&](Registry& registry, std::vector<std::string>&, RegKey& node) -> LSTATUS {
        RegValue& value = node.values[name];
        value.name = name;
        value.type = type;
        value.data = std::move(bytes);
        return Save(registry);
    });
}

LSTATUS DeleteKey(HKEY key, const char* subKey) {
    if (subKey == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    return WithPath(key, [&](Registry& registry, std::vector<std::string>& path) -> LSTATUS {
        const std::vector<std::string> parts = SplitKeyPath(subKey);
        // Without this check, `parts.end() - 1` and `parts.back()` below would be undefined. It
        // also means a key cannot be deleted through its own handle with an empty subkey.
        if (parts.empty()) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
        // Resolves all parts but the last, because erasing needs the parent's child map.
        path.insert(path.end(), parts.begin(), parts.end() - 1);
        RegKey* parent = Resolve(registry, path);
        if (parent == nullptr) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        auto it = parent->children.find(parts.back());
        if (it == parent->children.end()) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        if (!it->second->children.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        parent->children.erase(it);
        return Save(registry);
    });
}

LSTATUS DeleteValue(HKEY key, const std::string& name) {
    return WithKey(key, [&](Registry& registry, std::vector<std::string>&, RegKey& node) -> LSTATUS {
        if (node.values.erase(name) == 0) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        return Save(registry);
    });
}

}  // namespace

}  // namespace qvm_platform

using qvm_platform::Narrow;

LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    return qvm_platform::Open(key, subKey, result);
}

// The converted string is a temporary that lives until the call returns, long enough because Open
// splits it into its own strings. A null subkey arrives as an empty one, which Open treats alike.
LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
    return qvm_platform::Open(key, Narrow(subKey).c_str(), result);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                               PHKEY result, LPDWORD disposition) {
    return qvm_platform::Create(key, subKey, result, disposition);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                               PHKEY result, LPDWORD disposition) {
    // Checked here because Narrow would turn null into an empty string and Create's own null check
    // would never fire.
    if (subKey == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    return qvm_platform::Create(key, Narrow(subKey).c_str(), result, disposition);
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return qvm_platform::Query(key, name == nullptr ? "" : name, type, data, dataSize, false);
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize) {
    return qvm_platform::Query(key, Narrow(name), type, data, dataSize, true);
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    return qvm_platform::SetValue(key, name == nullptr ? "" : name, type, data, dataSize, false);
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    return qvm_platform::SetValue(key, Narrow(name), type, data, dataSize, true);
}

LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    return qvm_platform::DeleteKey(key, subKey);
}

LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    if (subKey == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    return qvm_platform::DeleteKey(key, Narrow(subKey).c_str());
}

LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR name) {
    return qvm_platform::DeleteValue(key, name == nullptr ? "" : name);
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR name) {
    return qvm_platform::DeleteValue(key, Narrow(name));
}

LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR, LPDWORD,
                             LPFILETIME) {
    if (name == nullptr || nameSize == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    return qvm_platform::WithKey(
        key, [&](qvm_platform::Registry&, std::vector<std::string>&, qvm_platform::RegKey& node) -> LSTATUS {
            // The index is a position in the child map's iteration order, so adding or deleting
            // keys between calls can shift what an index refers to. A caller counts up from 0
            // until ERROR_NO_MORE_ITEMS.
            if (index >= node.children.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
            auto it = node.children.begin();
            std::advance(it, index);
            const std::string& child = it->second->name;
            // The size passed in must include room for the terminator, but the size handed back
            // excludes it: "abc" needs 4 and reports 3.
            if (child.size() + 1 > *nameSize) return static_cast<LSTATUS>(ERROR_MORE_DATA);
            std::memcpy(name, child.c_str(), child.size() + 1);
            *nameSize = static_cast<DWORD>(child.size());
            return ERROR_SUCCESS;
        });
}

// Closing a root does nothing and succeeds. Other handles are removed from `open` before being
// deleted, so an unknown value is refused without being dereferenced. The key itself and other
// handles to it are unaffected.
LSTATUS WINAPI RegCloseKey(HKEY key) {
    if (qvm_platform::RootName(key) != nullptr) return ERROR_SUCCESS;
    qvm_platform::Registry& registry = qvm_platform::TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto* open = reinterpret_cast<qvm_platform::OpenKey*>(key);
    if (registry.open.erase(open) == 0) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    delete open;
    return ERROR_SUCCESS;
}

// Open handles survive, since they hold paths and not tree nodes; their next use resolves against
// the newly loaded tree.
void QvmReloadRegistry() {
    qvm_platform::Registry& registry = qvm_platform::TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.tree.clear();
    registry.loaded = false;
}

#endif  // _WIN32
