// COM basics of the native stand-in: task memory, BSTRs, per-thread initialisation, the in-process
// class table behind CoCreateInstance, and GUID text.
// The native stand-in only: the Windows build uses the system's own implementation.
#ifndef _WIN32

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/com.h"

namespace {

struct ClassEntry {
    CLSID clsid;
    LPFNGETCLASSOBJECT getClassObject;
};

struct ClassTable {
    std::mutex mutex;
    std::vector<ClassEntry> entries;
};

// The table is built on first use, so a class can be registered from a static initialiser in
// another source file, whatever the order of initialisation.
ClassTable& Classes() {
    static ClassTable table;
    return table;
}

thread_local int t_comInitCount = 0;

// Only the function pointer leaves the lock. The server is called after the mutex is released, so
// it may create or register classes itself without deadlocking.
LPFNGETCLASSOBJECT FindServer(REFCLSID clsid) {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (const ClassEntry& entry : table.entries)
        if (entry.clsid == clsid) return entry.getClassObject;
    return nullptr;
}

int HexValue(OLECHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads exactly the given number of digits, most significant first: "1A" gives 1, then 1 * 16 + 10
// = 26. Eight digits fill the 32 bits. A terminator is no hex digit, so a short text ends the
// loop; value is then only partly read.
bool ReadHex(LPCOLESTR text, int digits, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = HexValue(text[i]);
        if (v < 0) return false;
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T size) {
    // malloc(0) may return null, which a caller would take for lack of memory.
    return std::malloc(size == 0 ? 1 : size);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
    // Size 0 is raised to 1 because realloc with 0 may free the block, depending on the C library.
    return std::realloc(block, size == 0 ? 1 : size);
}

void CoTaskMemFree(LPVOID block) {
    std::free(block);
}

// Allocates prefix, text and terminator as one block. For "abc" that is 4 + (3 + 1) * 2 = 12
// bytes; the prefix holds 6 and the result points 4 bytes into the block. With a null text, only
// the terminator is set and the caller fills in the characters.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Keeps the byte count within a DWORD: 0x3FFFFFFF * 2 = 0x7FFFFFFE.
    if (length > 0x3FFFFFFF) return nullptr;
    auto* block =
        static_cast<BYTE*>(std::malloc(sizeof(DWORD) + (std::size_t{length} + 1) * sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    const DWORD bytes = length * sizeof(OLECHAR);
    std::memcpy(block, &bytes, sizeof bytes);
    auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(DWORD));
    if (text != nullptr) std::memcpy(chars, text, bytes);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(lstrlenW(text)));
}

void SysFreeString(BSTR text) {
    // Steps back over the prefix to the address malloc returned. Only pointers from the two
    // allocation functions above may be passed.
    if (text != nullptr) std::free(reinterpret_cast<BYTE*>(text) - sizeof(DWORD));
}

// Takes the length from the prefix, so embedded zero characters are counted, unlike with lstrlenW.
UINT SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    DWORD bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<BYTE*>(text) - sizeof(DWORD), sizeof bytes);
    return bytes / sizeof(OLECHAR);
}

HRESULT CoInitializeEx(LPVOID, DWORD) {
    // As on Windows, every successful call (S_OK first, S_FALSE again) needs its CoUninitialize.
    return t_comInitCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    // An unmatched call is ignored. A negative count would make the next CoInitializeEx answer
    // S_FALSE instead of S_OK.
    if (t_comInitCount > 0) --t_comInitCount;
}

HRESULT RegisterInProcServer(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject) {
    if (getClassObject == nullptr) return E_POINTER;
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Replacing in place keeps one entry per class, which is why FindServer can stop at its first
    // match.
    for (ClassEntry& entry : table.entries) {
        if (entry.clsid == clsid) {
            entry.getClassObject = getClassObject;
            return S_OK;
        }
    }
    table.entries.push_back({clsid, getClassObject});
    return S_OK;
}

HRESULT UnregisterInProcServer(REFCLSID clsid) {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
        if (it->clsid == clsid) {
            table.entries.erase(it);
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (t_comInitCount == 0) return CO_E_NOTINITIALIZED;
    // Only the in-process bit matters: CLSCTX_ALL passes, CLSCTX_LOCAL_SERVER alone does not.
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    const LPFNGETCLASSOBJECT getClassObject = FindServer(rclsid);
    if (getClassObject == nullptr) return REGDB_E_CLASSNOTREG;
    return getClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory was needed only for this one call. It is released whether or not the creation
    // succeeded, and hr still carries the result.
    factory->Release();
    return hr;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // 32 digits, 4 hyphens, 2 braces and the terminator.
    constexpr int kUnits = 39;
    if (lpsz == nullptr || cchMax < kUnits) return 0;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    int pos = 0;
    auto put = [&](std::uint32_t value, int digits) {
        // Writes the highest digit first: a 4-digit value is shifted by 12, 8, 4 and 0 bits.
        for (int i = digits - 1; i >= 0; --i)
            lpsz[pos++] = static_cast<OLECHAR>(kDigits[(value >> (4 * i)) & 0xF]);
    };
    lpsz[pos++] = u'{';
    put(rguid.Data1, 8);
    lpsz[pos++] = u'-';
    put(rguid.Data2, 4);
    lpsz[pos++] = u'-';
    put(rguid.Data3, 4);
    lpsz[pos++] = u'-';
    put(rguid.Data4[0], 2);
    put(rguid.Data4[1], 2);
    lpsz[pos++] = u'-';
    for (int i = 2; i < 8; ++i) put(rguid.Data4[i], 2);
    lpsz[pos++] = u'}';
    lpsz[pos++] = 0;
    return pos;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (lpsz == nullptr || pclsid == nullptr) return E_INVALIDARG;
    // The length is tested first, so the fixed positions read here and below all lie inside the
    // text.
    if (lstrlenW(lpsz) != 38 || lpsz[0] != u'{' || lpsz[9] != u'-' || lpsz[14] != u'-' || lpsz[19] != u'-' ||
        lpsz[24] != u'-' || lpsz[37] != u'}')
        return CO_E_CLASSSTRING;
    // Parsed into a local, so *pclsid stays unchanged when the text is malformed.
    GUID guid{};
    std::uint32_t value = 0;
    if (!ReadHex(lpsz + 1, 8, value)) return CO_E_CLASSSTRING;
    guid.Data1 = value;
    if (!ReadHex(lpsz + 10, 4, value)) return CO_E_CLASSSTRING;
    guid.Data2 = static_cast<WORD>(value);
    if (!ReadHex(lpsz + 15, 4, value)) return CO_E_CLASSSTRING;
    guid.Data3 = static_cast<WORD>(value);
    // Offsets of the last eight bytes. The jump from 22 to 25 steps over the hyphen at 24.
    static constexpr int kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(lpsz + kByteAt[i], 2, value)) return CO_E_CLASSSTRING;
        guid.Data4[i] = static_cast<BYTE>(value);
    }
    *pclsid = guid;
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    const HRESULT hr = CLSIDFromString(lpsz, lpiid);
    // Same parser, but a malformed text is reported as E_INVALIDARG here.
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

#endif  // _WIN32
