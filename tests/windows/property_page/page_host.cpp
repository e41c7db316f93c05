// Drives the muxer's property page of the registered qvm4muxer.ax, with M4MuxShowPage set to 1:
//
//   page_host apply              opens the page in-process on a window of its own, picks "3GPP" in the
//                                file-type combo as a user would, applies, and checks the filter's type
//   page_host frame READY DONE   shows the page in the system's property frame (OleCreatePropertyFrame);
//                                once the page is on screen it creates the file READY and waits for the
//                                file DONE (the screenshot), then picks "MP4 (PSP)" and presses OK, which
//                                closes the frame
//
// Prints one PASS or FAIL line per check and exits with 0 only when every check passed.
#include <cstdio>
#include <string>

#include "platform/com_ptr.h"
#include "platform/dshow.h"
#include "qvm4muxer.h"
#include "win_check.h"

#include <olectl.h>

namespace {

constexpr int kFileTypeCombo = 1000;
constexpr int kDescriptionEdit = 1002;

// The smallest page site: the page may tell it about changes; nothing else is offered.
class TinySite final : public IPropertyPageSite {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPropertyPageSite)) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
        if ((flags & PROPPAGESTATUS_DIRTY) != 0) ++dirtyReports;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* id) override {
        if (id == nullptr) return E_POINTER;
        *id = GetUserDefaultLCID();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** unknown) override {
        if (unknown != nullptr) *unknown = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    ULONG refs = 0;
    int dirtyReports = 0;
};

DWORD FileTypeOf(IQVM4MUXER* muxer) {
    DWORD flag = 0;
    muxer->GetFileType(&flag);
    return flag;
}

// Picks `name` in the page's file-type combo and tells the page, as the combo does for a user's choice.
bool PickFileType(HWND page, const char* name) {
    HWND combo = GetDlgItem(page, kFileTypeCombo);
    const LRESULT index =
        SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name));
    if (combo == nullptr || index == CB_ERR) return false;
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(kFileTypeCombo, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
    return true;
}

// The filter made by class identifier, which offers the page only with the registry switch set.
bool CreateFilter(ComPtr<IQVM4MUXER>& muxer, CLSID* page) {
    HRESULT hr =
        CoCreateInstance(CLSID_QVM4Muxer, nullptr, CLSCTX_INPROC_SERVER, IID_IQVM4MUXER, muxer.OutVoid());
    if (!Check(SUCCEEDED(hr), "the registered filter is created with IQVM4MUXER", hr)) return false;
    ComPtr<ISpecifyPropertyPages> pages;
    hr = muxer->QueryInterface(IID_ISpecifyPropertyPages, pages.OutVoid());
    if (!Check(SUCCEEDED(hr), "the filter answers ISpecifyPropertyPages", hr)) return false;
    CAUUID list{};
    hr = pages->GetPages(&list);
    const bool one =
        SUCCEEDED(hr) && list.cElems == 1 && IsEqualGUID(list.pElems[0], CLSID_QVM4MuxerPropertyPage);
    if (list.pElems != nullptr) CoTaskMemFree(list.pElems);
    if (!Check(one, "with M4MuxShowPage 1 the filter offers its property page", hr)) return false;
    *page = CLSID_QVM4MuxerPropertyPage;
    return true;
}

int RunApply() {
    ComPtr<IQVM4MUXER> muxer;
    CLSID pageId{};
    if (!CreateFilter(muxer, &pageId)) return 1;
    ComPtr<IPropertyPage> page;
    HRESULT hr = CoCreateInstance(pageId, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.OutVoid());
    if (!Check(SUCCEEDED(hr), "the page is created by class identifier", hr)) return 1;

    PROPPAGEINFO info{};
    hr = page->GetPageInfo(&info);
    if (Check(SUCCEEDED(hr) && info.pszTitle != nullptr, "the page has a title", hr)) {
        Check(lstrcmpW(info.pszTitle, L"Setting") == 0, "the title is \"Setting\"");
        Check(info.size.cx > 0 && info.size.cy > 0, "the page is sized from its dialog");
        CoTaskMemFree(info.pszTitle);
    }

    TinySite site;
    IUnknown* object = muxer.get();
    Check(SUCCEEDED(page->SetPageSite(&site)), "SetPageSite");
    Check(SUCCEEDED(page->SetObjects(1, &object)), "SetObjects connects the filter");
    HWND parent = CreateWindowExW(0, L"STATIC", L"page host", WS_OVERLAPPEDWINDOW, 0, 0, 600, 450, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    const RECT rect{0, 0, 500, 400};
    hr = page->Activate(parent, &rect, FALSE);
    if (Check(SUCCEEDED(hr), "Activate shows the page on the parent window", hr)) {
        HWND dialog = GetWindow(parent, GW_CHILD);
        Check(dialog != nullptr && GetDlgItem(dialog, kFileTypeCombo) != nullptr,
              "the page holds control 1000");
        Check(IsWindowEnabled(GetDlgItem(dialog, kDescriptionEdit)) == FALSE,
              "for MP4 the description edit is disabled");
        Check(page->IsPageDirty() == S_FALSE, "a freshly filled page is clean");
        Check(PickFileType(dialog, "3GPP"), "\"3GPP\" is listed and picked");
        Check(page->IsPageDirty() == S_OK && site.dirtyReports > 0, "the pick marks the page dirty");
        hr = page->Apply();
        Check(hr == S_OK, "Apply succeeds", hr);
        Check(FileTypeOf(muxer.get()) == M4MuxFileType3gpp, "GetFileType reports 3GPP after Apply");
        Check(page->IsPageDirty() == S_FALSE, "the page is clean after Apply");
        Check(PickFileType(dialog, "MP4 (PSP)"), "\"MP4 (PSP)\" is picked");
        Check(IsWindowEnabled(GetDlgItem(dialog, kDescriptionEdit)) != FALSE,
              "for PSP the description edit is enabled");
        Check(page->Apply() == S_OK && FileTypeOf(muxer.get()) == M4MuxFileTypePsp, "Apply selects PSP");
        Check(SUCCEEDED(page->Deactivate()), "Deactivate");
    }
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
    Check(site.refs == 0, "the page let its site go");
    DestroyWindow(parent);
    return g_failures == 0 ? 0 : 1;
}

struct FrameScript {
    std::string ready;
    std::string done;
    HWND frame = nullptr;
    HWND page = nullptr;
    bool shot = false;
    bool picked = false;
};

// The page: the parent of the first control with the file-type combo's id.
BOOL CALLBACK FindPage(HWND child, LPARAM found) {
    if (GetDlgCtrlID(child) != kFileTypeCombo) return TRUE;
    *reinterpret_cast<HWND*>(found) = GetParent(child);
    return FALSE;
}

// Finds, among the visible top-level windows of this process, the frame holding the page.
BOOL CALLBACK FindFrame(HWND window, LPARAM param) {
    auto* script = reinterpret_cast<FrameScript*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || IsWindowVisible(window) == FALSE) return TRUE;
    HWND page = nullptr;
    EnumChildWindows(window, FindPage, reinterpret_cast<LPARAM>(&page));
    if (page == nullptr) return TRUE;
    script->frame = window;
    script->page = page;
    return FALSE;
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The "user" of the modal frame, on a thread of its own.
DWORD WINAPI DriveFrame(LPVOID param) {
    auto* script = static_cast<FrameScript*>(param);
    for (int i = 0; i < 300 && script->page == nullptr; ++i) {
        EnumWindows(FindFrame, reinterpret_cast<LPARAM>(script));
        if (script->page == nullptr) Sleep(100);
    }
    if (script->page == nullptr) return 1;
    // Let the frame paint before the screenshot is taken.
    RedrawWindow(script->frame, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(1500);
    HANDLE marker = CreateFileA(script->ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    for (int i = 0; i < 600 && !FileExists(script->done); ++i) Sleep(100);
    script->shot = FileExists(script->done);
    script->picked = PickFileType(script->page, "MP4 (PSP)");
    PostMessageA(script->frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(script->frame, IDOK)));
    return 0;
}

int RunFrame(const char* ready, const char* done) {
    ComPtr<IQVM4MUXER> muxer;
    CLSID pageId{};
    if (!CreateFilter(muxer, &pageId)) return 1;
    FrameScript script;
    script.ready = ready;
    script.done = done;
    HANDLE driver = CreateThread(nullptr, 0, DriveFrame, &script, 0, nullptr);
    IUnknown* object = muxer.get();
    const HRESULT hr = OleCreatePropertyFrame(nullptr, 40, 40, L"Quorvelan MPEG-4 Muxer", 1, &object, 1,
                                              &pageId, GetUserDefaultLCID(), 0, nullptr);
    WaitForSingleObject(driver, 70000);
    CloseHandle(driver);
    Check(hr == S_OK, "OleCreatePropertyFrame returns after OK", hr);
    Check(script.page != nullptr, "the frame shows the page (control 1000 found)");
    Check(script.shot, "the screenshot was taken while the page was shown");
    Check(script.picked, "\"MP4 (PSP)\" was picked in the frame");
    // Whether the frame applies its page is the frame's business (under Wine neither its Apply button nor
    // OK reacts to the page): shown, not checked. The scripted Apply is checked in apply mode.
    std::printf("INFO: file type after OK in the frame: 0x%02lX\n",
                static_cast<unsigned long>(FileTypeOf(muxer.get())));
    return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (FAILED(CoInitialize(nullptr))) return 2;
    int rc = 2;
    if (argc == 2 && std::string(argv[1]) == "apply") {
        rc = RunApply();
    } else if (argc == 4 && std::string(argv[1]) == "frame") {
        rc = RunFrame(argv[2], argv[3]);
    } else {
        std::fprintf(stderr, "usage: page_host apply | page_host frame READY DONE\n");
    }
    CoUninitialize();
    return rc;
}
