// IPropertyPage over a dialog of the module's resources. The derived page fills the dialog in
// OnActivate, reacts to its messages in OnReceiveMessage and writes the settings in OnApplyChanges.
#pragma once

#include "platform/base/unknown.h"
#include "platform/dialog.h"

class CBasePropertyPage : public CUnknown, public IPropertyPage {
  public:
    CBasePropertyPage(const char* pName, IUnknown* pUnk, int DialogId, int TitleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPropertyPage
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* pPageSite) override;
    // Creates the dialog as a child of hWndParent, then OnActivate; a failing OnActivate destroys the
    // dialog again and is returned.
    HRESULT STDMETHODCALLTYPE Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    // The title comes from the string resource TitleId; the caller frees it with CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    // One object connects (OnConnect), none disconnects (OnDisconnect); more are not supported.
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    HRESULT STDMETHODCALLTYPE Show(UINT nCmdShow) override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT pRect) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override;
    // OnApplyChanges when dirty; the page stays dirty unless it succeeds.
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR pszHelpDir) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) override;

    virtual HRESULT OnConnect(IUnknown* pUnknown);
    virtual HRESULT OnDisconnect();
    virtual HRESULT OnActivate();
    virtual HRESULT OnDeactivate();
    virtual HRESULT OnApplyChanges();
    // Every message of the dialog, WM_INITDIALOG included; answers FALSE for "not handled".
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  protected:
    // The dialog procedure: routes each message to the page that created the dialog.
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd = nullptr;
    IPropertyPageSite* m_pPageSite = nullptr;
    BOOL m_bDirty = FALSE;
    BOOL m_bObjectSet = FALSE;
    int m_DialogId;
    int m_TitleId;
};
