/*
 * Hosts a dialog resource as a COM property page. A frame supplies the site and the object through
 * SetPageSite and SetObjects, then Activate creates the dialog and Deactivate destroys it; derived
 * classes add behaviour in the On... hooks, which do nothing by default. m_hwnd is non-null while
 * the dialog exists and guards the calls that need a window. Apply runs only with an object set,
 * and m_bDirty decides whether it has work to do.
 */
#include "platform/base/property_page.h"

#include "platform/base/module_handle.h"

CBasePropertyPage::CBasePropertyPage(const char* pName, IUnknown* pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk), m_DialogId(DialogId), m_TitleId(TitleId) {}

CBasePropertyPage::~CBasePropertyPage() {
    if (m_hwnd != nullptr) {
        // The derived part is already gone, so messages sent during destruction reach only the
        // base OnReceiveMessage, and OnDeactivate is not called.
        DestroyWindow(m_hwnd);
    }
    if (m_pPageSite != nullptr) {
        m_pPageSite->Release();
    }
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IPropertyPage) {
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    if (pPageSite != nullptr) {
        // A site must be cleared with null before another can be set.
        if (m_pPageSite != nullptr) {
            return E_UNEXPECTED;
        }
        m_pPageSite = pPageSite;
        m_pPageSite->AddRef();
        return S_OK;
    }
    if (m_pPageSite == nullptr) {
        return E_UNEXPECTED;
    }
    m_pPageSite->Release();
    m_pPageSite = nullptr;
    return S_OK;
}

// Static because Windows calls it without an object; the page pointer travels in the dialog's
// DWLP_USER slot.
INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CBasePropertyPage* page = nullptr;
    if (uMsg == WM_INITDIALOG) {
        // lParam is the `this` pointer that Activate gave to CreateDialogParamW.
        page = reinterpret_cast<CBasePropertyPage*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        if (page != nullptr) {
            // CreateDialogParamW has not returned yet, so handlers running during initialisation
            // would otherwise find m_hwnd null.
            page->m_hwnd = hwnd;
        }
    } else {
        page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no page is stored yet.
    if (page == nullptr) {
        return FALSE;
    }
    return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL /*bModal*/) {
    if (pRect == nullptr) {
        return E_POINTER;
    }
    if (m_hwnd != nullptr) {
        return E_UNEXPECTED;
    }
    HWND dialog = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_DialogId), hWndParent, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    if (dialog == nullptr) {
        return E_OUTOFMEMORY;
    }
    m_hwnd = dialog;
    const HRESULT hr = OnActivate();
    // A failed OnActivate undoes the window, leaving the page ready for another Activate;
    // OnDeactivate is not called.
    if (FAILED(hr)) {
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
        return hr;
    }
    Move(pRect);
    return Show(SW_SHOWNORMAL);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Deactivate() {
    if (m_hwnd == nullptr) {
        return E_UNEXPECTED;
    }
    // Runs while the controls still exist, so an override can read them. The window is destroyed
    // even if the hook fails.
    const HRESULT hr = OnDeactivate();
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    return hr;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (pPageInfo == nullptr) {
        return E_POINTER;
    }
    WCHAR title[256] = {};
    const int length = LoadStringW(g_hInst, static_cast<UINT>(m_TitleId), title, 256);
    // Adds room for the terminator: a 5-character title gives 6 units. A missing string gives 1,
    // an empty title.
    const size_t units = static_cast<size_t>(length > 0 ? length : 0) + 1;
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(units * sizeof(OLECHAR)));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < units; ++i) {
        copy[i] = static_cast<OLECHAR>(title[i]);
    }
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    // The caller takes over this block and frees it with CoTaskMemFree.
    pPageInfo->pszTitle = copy;
    pPageInfo->size.cx = 0;
    pPageInfo->size.cy = 0;
#ifdef _WIN32
    // The frame sizes the page by the dialog: measure a hidden instance of it.
    HWND probe = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_DialogId), GetDesktopWindow(), nullptr, 0);
    // Without a probe window the size stays 0 by 0 and the call still succeeds.
    if (probe != nullptr) {
        RECT rect{};
        GetWindowRect(probe, &rect);
        pPageInfo->size.cx = rect.right - rect.left;
        pPageInfo->size.cy = rect.bottom - rect.top;
        DestroyWindow(probe);
    }
#endif
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    // The page edits exactly one object; a count of 0 detaches it and larger counts are refused.
    if (cObjects == 1) {
        if (ppUnk == nullptr || *ppUnk == nullptr) {
            return E_POINTER;
        }
        m_bObjectSet = TRUE;
        return OnConnect(*ppUnk);
    }
    if (cObjects == 0) {
        m_bObjectSet = FALSE;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Show(UINT nCmdShow) {
    if (m_hwnd == nullptr) {
        return E_UNEXPECTED;
    }
    if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) {
        return E_INVALIDARG;
    }
    ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Move(LPCRECT pRect) {
    if (pRect == nullptr) {
        return E_POINTER;
    }
    if (m_hwnd == nullptr) {
        return E_UNEXPECTED;
    }
    // MoveWindow wants a width and height, so edges 10 and 310 become a width of 300.
    MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::IsPageDirty() {
    return m_bDirty ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Apply() {
    if (!m_bObjectSet) {
        return E_UNEXPECTED;
    }
    // Nothing changed, so this succeeds without calling the hook.
    if (!m_bDirty) {
        return S_OK;
    }
    const HRESULT hr = OnApplyChanges();
    // A failed apply keeps the page dirty, so the changes can be applied again.
    if (SUCCEEDED(hr)) {
        m_bDirty = FALSE;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Help(LPCOLESTR /*pszHelpDir*/) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::TranslateAccelerator(MSG* /*pMsg*/) {
    return E_NOTIMPL;
}

HRESULT CBasePropertyPage::OnConnect(IUnknown* /*pUnknown*/) {
    return S_OK;
}

HRESULT CBasePropertyPage::OnDisconnect() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnActivate() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnDeactivate() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnApplyChanges() {
    return S_OK;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND /*hwnd*/, UINT /*uMsg*/, WPARAM /*wParam*/,
                                            LPARAM /*lParam*/) {
    // FALSE tells the dialog manager that the message was not handled, so its default processing
    // continues.
    return FALSE;
}
