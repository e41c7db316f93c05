// COM basics: GUIDs, IUnknown, class factories, task memory, object creation, IStream and the
// property-page interfaces. On Windows these are the toolchain's; natively they are declared here with
// the same methods in the same order, and CoCreateInstance finds classes registered in-process.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#else

#include <cstring>

// ---- GUIDs ---------------------------------------------------------------------------------------

struct GUID {
    // The four fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them.
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    // In text form the first two bytes stand as a group of their own before the last hyphen:
    // IID_IUnknown ends in "-C000-000000000046".
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares field by field rather than with memcmp, so that it can also be evaluated at compile
// time.
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
// IID and CLSID are aliases of GUID, so this and IsEqualCLSID only say at the call what kind of
// identifier is compared.
constexpr bool IsEqualIID(REFIID a, REFIID b) {
    return IsEqualGUID(a, b);
}
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return IsEqualGUID(a, b);
}
// Serves all three identifier names, because they are one type; the class table and
// NonDelegatingQueryInterface compare with it.
constexpr bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}

// One definition per program without INITGUID: an inline variable. Code shared with the Windows build
// writes its own identifiers as `inline constexpr GUID` directly.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
// Macros for the same object, not further constants.
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// ---- HRESULTs ------------------------------------------------------------------------------------

using SCODE = LONG;
// The severity is the top bit of an HRESULT. As HRESULT is signed, errors are negative and
// successes are not.
constexpr DWORD SEVERITY_SUCCESS = 0;
constexpr DWORD SEVERITY_ERROR = 1;
constexpr DWORD FACILITY_ITF = 4;
constexpr DWORD FACILITY_WIN32 = 7;
// Severity goes to bit 31, facility to bit 16 upwards, code to the low 16 bits: (1, FACILITY_ITF,
// 0x200) gives 0x80040200. The parts are joined with OR and not masked, so a code above 0xFFFF
// would spill into the facility.
#define MAKE_HRESULT(sev, fac, code)                                                         \
    static_cast<HRESULT>((static_cast<DWORD>(sev) << 31) | (static_cast<DWORD>(fac) << 16) | \
                         static_cast<DWORD>(code))
// The low word alone: 0x80070002 gives 2.
#define HRESULT_CODE(hr) (static_cast<DWORD>(hr) & 0xFFFF)
// The cast to DWORD keeps the sign bit from being copied down by the shift. 0x80070002 becomes
// 0x8007, and the mask removes the severity bit to leave 7, FACILITY_WIN32.
#define HRESULT_FACILITY(hr) ((static_cast<DWORD>(hr) >> 16) & 0x1FFF)

// The literals are unsigned because they exceed the range of a signed 32-bit value; the cast turns
// them into the negative HRESULT. The values must equal the system's, since code shared with the
// Windows build compares against them.
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
// In several of the storage errors the low word is the matching Win32 error number: 0x80030002
// carries 2 for a missing file, 0x80030005 carries 5 for denied access, 0x80030070 carries 112 for
// a full disk.
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019u);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103u);

// ---- Declaration macros --------------------------------------------------------------------------

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
// For definitions outside the class, where virtual may not be repeated.
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// C linkage keeps the C++ compiler from mangling the name, so the function can be looked up by its
// plain name.
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" type STDAPICALLTYPE
// Written after the parameter list, it makes the method pure virtual.
#define PURE = 0
// The interface-declaration form of headers shared with C: natively they are C++ only.
#define THIS_
// A method without parameters is declared as (THIS) and becomes (void). With parameters, (THIS_
// int a) becomes (int a), as THIS_ expands to nothing.
#define THIS void
#define BEGIN_INTERFACE
#define END_INTERFACE
// The iid argument is dropped, so the identifier has to be defined separately with DEFINE_GUID.
#define DECLARE_INTERFACE_IID_(iface, baseiface, iid) struct iface : public baseiface

// ---- Strings -------------------------------------------------------------------------------------

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
#define OLESTR(s) TEXT_CAT_(u, s)

// A BSTR points at the text; its byte length is stored in the 4 bytes before it.
using BSTR = OLECHAR*;
// Returns null for a null text, and also when memory runs out. The result goes back through
// SysFreeString; CoTaskMemFree would be given an address inside the block.
BSTR SysAllocString(const OLECHAR* text);
// length counts characters, not bytes, and the text may contain zeros. A null text reserves room
// for the caller to fill.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// In characters, without the terminator; 0 for a null BSTR.
UINT SysStringLen(BSTR text);

using LCID = DWORD;
using DISPID = LONG;

// ---- IUnknown and friends ------------------------------------------------------------------------

struct IUnknown {
    // The order of declaration fixes the method table, so methods must not be reordered or
    // inserted in this or any interface below. A successful query hands over a reference that the
    // caller has to release.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    // The returned count is meant for diagnostics; the object may be gone once the call returns.
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : public IUnknown {
    // pUnkOuter is null unless the new object is to be aggregated. In that case the outer object
    // must ask for IID_IUnknown, because it needs the inner object's own identity.
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    // Calls come in pairs: TRUE keeps the server loaded without holding an object, FALSE takes
    // that back.
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;

struct IPersist : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;
};

// Only what IDispatch's signatures name; nothing natively implements type information.
struct ITypeInfo;
// Incomplete types are enough here, since the signatures only use pointers to them.
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

struct IDispatch : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                    DISPID* rgDispId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                             EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};

// ---- Streams -------------------------------------------------------------------------------------

constexpr DWORD STREAM_SEEK_SET = 0;
// With this origin and STREAM_SEEK_END the offset is read as signed, so it may point backwards.
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
// Asks Stat to leave out the name, which saves the caller from having to free it.
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGC_DEFAULT = 0;
// The lock types are separate bits, so grfLocksSupported in STATSTG can combine them.
constexpr DWORD LOCK_WRITE = 1;
constexpr DWORD LOCK_EXCLUSIVE = 2;
constexpr DWORD LOCK_ONLYONCE = 4;
// The access modes are values, not bits. Reading is 0 and cannot be found with a mask test; the
// access part has to be compared as a whole.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;

struct STATSTG {
    // When a name is filled in, the caller of Stat owns it and frees it with CoTaskMemFree.
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct ISequentialStream : public IUnknown {
    // Fewer bytes than requested may arrive at the end of the data, so callers go by *pcbRead and
    // not by the HRESULT alone.
    virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

struct IStream : public ISequentialStream {
    // The move is signed while the resulting position is unsigned. Moving by 0 from
    // STREAM_SEEK_CUR reports the current position.
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                           ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                             ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                 DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                   DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    // The clone works on the same bytes but has its own seek position.
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;
};
using LPSTREAM = IStream*;

// ---- Property pages ------------------------------------------------------------------------------

struct CAUUID {
    // Number of entries in pElems. The array is allocated by the callee with CoTaskMemAlloc and
    // freed by the caller.
    ULONG cElems;
    GUID* pElems;
};

struct PROPPAGEINFO {
    // Size of the structure in bytes.
    ULONG cb;
    // This and the other strings are task memory that passes to the caller, as described for
    // CBasePropertyPage::GetPageInfo.
    LPOLESTR pszTitle;
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};
using LPPROPPAGEINFO = PROPPAGEINFO*;

// Flags for OnStatusChange. Clean has a bit of its own and is not expressed as 0.
constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct IPropertyPageSite : public IUnknown {
    // How a page tells its frame that its state changed, for example so that the frame can enable
    // its Apply button.
    virtual HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD dwFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* pLocaleID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) = 0;
};

// The frame sets the site and the objects before it activates the page, and shows the page only
// once Activate has created its window.
struct IPropertyPage : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* pPageSite) = 0;
    virtual HRESULT STDMETHODCALLTYPE Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* pPageInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetObjects(ULONG cObjects, IUnknown** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE Show(UINT nCmdShow) = 0;
    virtual HRESULT STDMETHODCALLTYPE Move(LPCRECT pRect) = 0;
    // Answers S_OK for dirty and S_FALSE for clean. Both are success codes, so the result must be
    // compared with S_OK and not tested with SUCCEEDED.
    virtual HRESULT STDMETHODCALLTYPE IsPageDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Apply() = 0;
    virtual HRESULT STDMETHODCALLTYPE Help(LPCOLESTR pszHelpDir) = 0;
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) = 0;
};

struct ISpecifyPropertyPages : public IUnknown {
    // Fills in the class ids of the pages; the frame creates each page from its id.
    virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) = 0;
};

// ---- Interface identifiers -----------------------------------------------------------------------

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// These are the identifiers published for the COM interfaces. They have to match digit for digit,
// or a query for the interface fails.
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IStream, 0x0000000c, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPersist, 0x0000010c, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_ISequentialStream, 0x0c733a30, 0x2a1c, 0x11ce, 0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77,
            0x3d);
// This and the next two differ only in the last digit of the first field: b, c and d.
DEFINE_GUID(IID_ISpecifyPropertyPages, 0xb196b28b, 0xbab4, 0x101a, 0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d,
            0x07);
DEFINE_GUID(IID_IPropertyPageSite, 0xb196b28c, 0xbab4, 0x101a, 0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d,
            0x07);
DEFINE_GUID(IID_IPropertyPage, 0xb196b28d, 0xbab4, 0x101a, 0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d, 0x07);

// ---- Memory, initialisation, creation ------------------------------------------------------------

LPVOID CoTaskMemAlloc(SIZE_T size);
// On failure it returns null and the old block stays valid, so the result should not overwrite the
// only pointer to it.
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
// A null block is allowed and does nothing.
void CoTaskMemFree(LPVOID block);

// Being 0, this model is the absence of the apartment bit. The native CoInitializeEx accepts
// either value and ignores it.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
// 0x1 + 0x2 + 0x4 + 0x10 = 0x17. Natively only the in-process server bit has an effect.
constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Per thread, as on Windows: CoCreateInstance answers CO_E_NOTINITIALIZED on a thread that has not
// called CoInitialize(Ex). The apartment model is not emulated.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// One call for each successful initialisation, on the same thread, S_FALSE results included.
void CoUninitialize();

// The in-process class table: a module's DllGetClassObject stands in for the registered DLL.
using LPFNGETCLASSOBJECT = HRESULT(STDAPICALLTYPE*)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// Registers (or replaces) the server of a class; S_OK, or E_POINTER for a null function.
HRESULT RegisterInProcServer(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject);
// S_OK, or S_FALSE when the class was not registered.
HRESULT UnregisterInProcServer(REFCLSID clsid);

// Gives access to the class factory itself, which pays off when several objects of one class are
// created. pServerInfo is ignored natively.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pServerInfo, REFIID riid, LPVOID* ppv);
// Fetches the factory, creates one object and releases the factory. *ppv is null after a failed
// class lookup.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 39 units with the terminator. Returns the units written
// including the terminator, or 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Parses the braced form; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// Accepts the same text as CLSIDFromString, but answers E_INVALIDARG where that one gives
// CO_E_CLASSSTRING.
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

#endif  // _WIN32
