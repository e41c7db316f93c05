// Server registration of the module's classes and their filter-mapper entries.
//
// Every class of g_Templates gets HKEY_CLASSES_ROOT\CLSID\{clsid} (default value: the template's name)
// with InprocServer32 (default: the module path; ThreadingModel "Both"). A template with setup data
// is also entered in the legacy DirectShow filter category {083863F1-70DE-11D0-BD40-00A0C911CE86}: on
// Windows through the system's IFilterMapper2 (a REGFILTER2 of version 1), natively in the stand-in
// registry at the place the system mapper uses,
//   HKEY_CLASSES_ROOT\CLSID\{083863F1-…}\Instance\{clsid}
//     FriendlyName (string), CLSID (string), Merit (DWORD)
//     Pins\<pin name>: Rendered, Output, ZeroInstances, ManyInstances (DWORD 0/1)
//       Types\<index>: MajorType, SubType (GUID strings), in the order of the setup data.
// Unregistration removes the filter entries first, then the class keys.
#include <cstdio>
#include <string>

#include "platform/base/class_factory.h"
#include "platform/registry.h"

namespace {

// The text is 38 characters: 32 hex digits, 4 hyphens and 2 braces. With the terminator that makes
// 39, so the 40-byte buffer holds it.
std::string GuidText(const GUID& g) {
    char text[40];
    // %lX expects an unsigned long, hence the cast of Data1. The smaller fields are promoted to
    // int and match %X as they are.
    std::snprintf(text, sizeof(text), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Widens char by char without decoding, which is right only for ASCII. Callers pass key names,
// value names and GUID text; filter and pin names are wide from the start and do not come through
// here.
std::basic_string<WCHAR> Wide(const std::string& ascii) {
    return std::basic_string<WCHAR>(ascii.begin(), ascii.end());
}

// Registry calls return a Win32 error number, not an HRESULT. ERROR_ACCESS_DENIED (5), for
// example, becomes 0x80070005, which FAILED recognises; the bare 5 would pass as a success.
HRESULT FromStatus(LONG status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// A created (or opened) key, closed on scope exit.
class Key {
  public:
    // A constructor cannot return the error, so it is kept for status(), which callers check
    // before using get(). The path may have several levels: "Types\0" is created in one call, with
    // no separate step for "Types".
    Key(HKEY parent, const std::string& path) {
        m_status = RegCreateKeyExA(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                   nullptr, &m_key, nullptr);
    }
    ~Key() {
        // Only a successful create yields a handle that must be closed.
        if (m_status == ERROR_SUCCESS) {
            RegCloseKey(m_key);
        }
    }
    // A copy would close the same handle a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    HRESULT status() const { return FromStatus(m_status); }
    HKEY get() const { return m_key; }

    // name null: the key's default value.
    HRESULT SetString(const char* name, const WCHAR* value) {
        // A named local, because the pointer passed to RegSetValueExW must stay valid during the
        // call.
        const std::basic_string<WCHAR> wideName = name != nullptr ? Wide(name) : std::basic_string<WCHAR>();
        // A null value is written as an empty string instead of being dereferenced.
        const std::basic_string<WCHAR> text =
            value != nullptr ? std::basic_string<WCHAR>(value) : std::basic_string<WCHAR>();
        // REG_SZ data is measured in bytes and includes the terminator: "Both" is (4 + 1) * 2 = 10
        // bytes with 2-byte units.
        const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
        return FromStatus(RegSetValueExW(m_key, name != nullptr ? wideName.c_str() : nullptr, 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(text.c_str()), bytes));
    }
    HRESULT SetString(const char* name, const std::string& ascii) {
        return SetString(name, Wide(ascii).c_str());
    }
    // Unlike SetString, this needs a non-null name, since Wide builds a std::string from it.
    HRESULT SetDword(const char* name, DWORD value) {
        return FromStatus(RegSetValueExW(m_key, Wide(name).c_str(), 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&value), sizeof(value)));
    }

  private:
    HKEY m_key = nullptr;
    LONG m_status = ERROR_SUCCESS;
};

// Deletes a key with everything below it; a missing key is not an error.
HRESULT DeleteTree(HKEY parent, const std::string& path) {
    HKEY key = nullptr;
    // Read access is for listing the children, write access for removing them.
    LONG status = RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return S_OK;
    }
    if (status != ERROR_SUCCESS) {
        return FromStatus(status);
    }
    for (;;) {
        // A registry key name has at most 255 characters, so 256 leaves room for the terminator.
        char child[256];
        // Set anew in each round, because RegEnumKeyExA overwrites it with the length of the name
        // it returned.
        DWORD length = sizeof(child);
        // Index 0 every time: the child found is deleted before the next round, so the following
        // one moves up. With children A and B, the first round removes A and the second finds B at
        // index 0. Counting upwards would skip B.
        if (RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        const HRESULT hr = DeleteTree(key, child);
        // Leaving here also keeps the loop finite, since a child that cannot be deleted would be
        // found at index 0 again and again.
        if (FAILED(hr)) {
            RegCloseKey(key);
            return hr;
        }
    }
    RegCloseKey(key);
    // RegDeleteKeyA refuses a key that still has subkeys, so this comes after the loop. A key that
    // has vanished in the meantime counts as deleted.
    status = RegDeleteKeyA(parent, path.c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

std::string ClassKey(const CLSID& clsid) {
    return "CLSID\\" + GuidText(clsid);
}

// Writes the class key and then its server subkey, which is created relative to the open class
// key. The first failure is returned at once, and whatever was written before it stays.
HRESULT RegisterServerClass(const CFactoryTemplate& t, const WCHAR* modulePath) {
    Key cls(HKEY_CLASSES_ROOT, ClassKey(*t.m_ClsID));
    HRESULT hr = cls.status();
    if (SUCCEEDED(hr)) {
        hr = cls.SetString(nullptr, t.m_Name);
    }
    if (FAILED(hr)) {
        return hr;
    }
    Key server(cls.get(), "InprocServer32");
    hr = server.status();
    if (SUCCEEDED(hr)) {
        hr = server.SetString(nullptr, modulePath);
    }
    if (SUCCEEDED(hr)) {
        hr = server.SetString("ThreadingModel", std::string("Both"));
    }
    return hr;
}

#ifdef _WIN32

// Runs fn with the system filter mapper, inside a COM initialisation of this thread.
template <typename Fn>
HRESULT WithFilterMapper(Fn fn) {
    // This may fail with RPC_E_CHANGED_MODE when the thread already runs COM in the other
    // threading model. COM is usable then, so the result only decides whether CoUninitialize is
    // owed below.
    const HRESULT init = CoInitialize(nullptr);
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper));
    if (SUCCEEDED(hr)) {
        hr = fn(mapper);
        // The mapper must be released before CoUninitialize, which may unload the server behind
        // it.
        mapper->Release();
    }
    if (SUCCEEDED(init)) {
        CoUninitialize();
    }
    return hr;
}

HRESULT RegisterFilters() {
    return WithFilterMapper([](IFilterMapper2* mapper) {
        for (int i = 0; i < g_cTemplates; ++i) {
            const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
            if (setup == nullptr) {
                continue;
            }
            // Zeroed first, so that fields not set below have a defined value.
            REGFILTER2 filter{};
            filter.dwVersion = 1;
            filter.dwMerit = setup->dwMerit;
            filter.cPins = setup->nPins;
            filter.rgPins = setup->lpPin;
            // The null instance name makes the class id identify the entry. UnregisterFilters
            // passes null as well and so addresses the same one.
            const HRESULT hr = mapper->RegisterFilter(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, nullptr,
                                                      &CLSID_LegacyAmFilterCategory, nullptr, &filter);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    });
}

HRESULT UnregisterFilters() {
    return WithFilterMapper([](IFilterMapper2* mapper) {
        for (int i = 0; i < g_cTemplates; ++i) {
            // Without setup data RegisterFilters made no entry, so there is none to remove.
            if (g_Templates[i].m_pAMovieSetup_Filter == nullptr) {
                continue;
            }
            const HRESULT hr =
                mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *g_Templates[i].m_ClsID);
            // Removing what is not there is not a failure.
            if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
                return hr;
            }
        }
        return S_OK;
    });
}

#else

std::string Narrow(const WCHAR* text) {
    std::string out;
    // Length -1 makes the count include the terminator: "In" needs 3 bytes, an empty text 1, and 0
    // reports a failure. The last two both leave the result empty.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed > 1) {
        out.resize(static_cast<size_t>(needed));
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
        // Drops the terminator that the conversion wrote into the string; for "In" the size goes
        // from 3 back to 2. Left in, it would become part of the key path built from this text.
        out.resize(static_cast<size_t>(needed - 1));
    }
    return out;
}

std::string InstanceKey(const CLSID& clsid) {
    return ClassKey(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + GuidText(clsid);
}

// Writes the entry of one template, which must have setup data. Every step runs only while hr is a
// success, so the first failure ends both loops and is the value returned.
HRESULT RegisterFilterEntry(const CFactoryTemplate& t) {
    const AMOVIESETUP_FILTER& setup = *t.m_pAMovieSetup_Filter;
    Key entry(HKEY_CLASSES_ROOT, InstanceKey(*t.m_ClsID));
    HRESULT hr = entry.status();
    if (SUCCEEDED(hr)) {
        hr = entry.SetString("FriendlyName", t.m_Name);
    }
    if (SUCCEEDED(hr)) {
        hr = entry.SetString("CLSID", GuidText(*t.m_ClsID));
    }
    if (SUCCEEDED(hr)) {
        hr = entry.SetDword("Merit", setup.dwMerit);
    }
    for (UINT p = 0; SUCCEEDED(hr) && p < setup.nPins; ++p) {
        const AMOVIESETUP_PIN& pin = setup.lpPin[p];
        // Pins are keyed by name, so two pins of one filter with the same name would share a key.
        Key pinKey(entry.get(), "Pins\\" + Narrow(pin.strName));
        hr = pinKey.status();
        if (SUCCEEDED(hr)) {
            hr = pinKey.SetDword("Rendered", pin.bRendered ? 1 : 0);
        }
        if (SUCCEEDED(hr)) {
            hr = pinKey.SetDword("Output", pin.bOutput ? 1 : 0);
        }
        if (SUCCEEDED(hr)) {
            hr = pinKey.SetDword("ZeroInstances", pin.bZero ? 1 : 0);
        }
        if (SUCCEEDED(hr)) {
            hr = pinKey.SetDword("ManyInstances", pin.bMany ? 1 : 0);
        }
        for (UINT m = 0; SUCCEEDED(hr) && m < pin.nMediaTypes; ++m) {
            // The index is the key name, which preserves the order of the media types: the first
            // goes to Types\0, the second to Types\1.
            Key type(pinKey.get(), "Types\\" + std::to_string(m));
            hr = type.status();
            if (SUCCEEDED(hr)) {
                hr = type.SetString("MajorType", GuidText(*pin.lpMediaType[m].clsMajorType));
            }
            if (SUCCEEDED(hr)) {
                hr = type.SetString("SubType", GuidText(*pin.lpMediaType[m].clsMinorType));
            }
        }
    }
    return hr;
}

HRESULT RegisterFilters() {
    for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].m_pAMovieSetup_Filter != nullptr) {
            const HRESULT hr = RegisterFilterEntry(g_Templates[i]);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT UnregisterFilters() {
    for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].m_pAMovieSetup_Filter != nullptr) {
            const HRESULT hr = DeleteTree(HKEY_CLASSES_ROOT, InstanceKey(*g_Templates[i].m_ClsID));
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

#endif

}  // namespace

// Registers the module's classes when bRegister is true and removes them otherwise. Registering
// stops at the first failure, while removing carries on and reports the first failure at the end.
STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
    if (!bRegister) {
        HRESULT result = UnregisterFilters();
        for (int i = 0; i < g_cTemplates; ++i) {
            // Runs even if UnregisterFilters failed, so one bad entry does not keep the remaining
            // keys in the registry.
            const HRESULT hr = DeleteTree(HKEY_CLASSES_ROOT, ClassKey(*g_Templates[i].m_ClsID));
            if (FAILED(hr) && SUCCEEDED(result)) {
                result = hr;
            }
        }
        return result;
    }
    WCHAR modulePath[MAX_PATH] = {};
    // g_hInst makes this the path of the module itself; a null handle would give the path of the
    // running executable.
    if (GetModuleFileNameW(g_hInst, modulePath, MAX_PATH) == 0) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    for (int i = 0; i < g_cTemplates; ++i) {
        const HRESULT hr = RegisterServerClass(g_Templates[i], modulePath);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return RegisterFilters();
}
