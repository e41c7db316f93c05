/*
 * Tests CBasePropertyPage through TestPage, a subclass that counts the hooks it receives and can
 * be told to fail. The base class takes the IPropertyPage calls, checks their order and then calls
 * OnConnect, OnActivate, OnApplyChanges and the other hooks. Dialog messages arrive in
 * OnReceiveMessage, where an edit marks the page dirty and informs the RecordingSite. A full
 * session sets the site and the object, activates, applies, and then undoes these steps with
 * Deactivate, SetObjects(0) and SetPageSite(nullptr).
 */
#include <gtest/gtest.h>

#include "test_filters.h"

namespace {

constexpr int kDialogId = 501;
constexpr int kTitleId = 502;
// The control ids must agree with the template registered in SetUp, because TestPage finds its
// controls by them.
constexpr int kEditId = 1001;
constexpr int kStaticId = 1002;

// Lives inside the fixture, so Release only counts and never deletes; a count back at 1 shows that
// the page let go of it.
class RecordingSite final : public IPropertyPageSite {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
        statusChanges.push_back(flags);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
    ULONG refs = 1;
    std::vector<DWORD> statusChanges;
};

// A page that shows the class id of its object and becomes dirty when its edit changes.
class TestPage : public CBasePropertyPage {
  public:
    TestPage() : CBasePropertyPage("test page", nullptr, kDialogId, kTitleId) {}
    // Covers a page destroyed while still connected, for instance when a failed ASSERT ends a test
    // before SetObjects(0).
    ~TestPage() override {
        if (m_object != nullptr) {
            m_object->Release();
        }
    }
    HRESULT OnConnect(IUnknown* pUnknown) override {
        ++connects;
        // The reference from QueryInterface is the one m_object owns until OnDisconnect or the
        // destructor releases it.
        return pUnknown->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&m_object));
    }
    HRESULT OnDisconnect() override {
        ++disconnects;
        if (m_object != nullptr) {
            m_object->Release();
            m_object = nullptr;
        }
        return S_OK;
    }
    HRESULT OnActivate() override {
        // Noted before the result check, so it is also set when activation is told to fail.
        sawWindowAtActivate = m_hwnd != nullptr && IsWindow(m_hwnd);
        if (FAILED(activateResult)) {
            return activateResult;
        }
        SetDlgItemTextA(m_hwnd, kStaticId, "connected");
        return S_OK;
    }
    HRESULT OnDeactivate() override {
        ++deactivates;
        return S_OK;
    }
    HRESULT OnApplyChanges() override {
        // Counts attempts, so an apply that is refused is included.
        ++applies;
        return applyResult;
    }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        // Recorded before any handling, so the vector keeps the order of arrival.
        messages.push_back(uMsg);
        if (uMsg == WM_COMMAND && LOWORD(wParam) == kEditId && HIWORD(wParam) == EN_CHANGE) {
            // The page is dirty even without a site; the site is only told about it. IsPageDirty
            // and Apply depend on this flag.
            m_bDirty = TRUE;
            if (m_pPageSite != nullptr) {
                m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
            }
            return TRUE;
        }
        return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    }
    HWND window() const { return m_hwnd; }

    int connects = 0, disconnects = 0, deactivates = 0, applies = 0;
    HRESULT activateResult = S_OK;
    HRESULT applyResult = S_OK;
    bool sawWindowAtActivate = false;
    std::vector<UINT> messages;

  private:
    IPersist* m_object = nullptr;
};

class PropertyPage : public ::testing::Test {
  protected:
    void SetUp() override {
        // The template and the title string are registered before the page is made, so they exist
        // when it looks them up by id.
        QvmRegisterDialogTemplate(
            kDialogId, {{kEditId, QvmControlKind::Edit, ""}, {kStaticId, QvmControlKind::Static, "-"}});
        QvmSetResourceString(kTitleId, "Settings");
        page = new TestPage;
        page->NonDelegatingQueryInterface(IID_IPropertyPage, pageRef.OutVoid());
        object = new SinkFilter;
        object->NonDelegatingQueryInterface(IID_IUnknown, objectRef.OutVoid());
    }

    TestPage* page = nullptr;
    ComPtr<IPropertyPage> pageRef;
    SinkFilter* object = nullptr;
    ComPtr<IUnknown> objectRef;
    // Destroyed before pageRef, as members go in reverse order. A test that sets the site has to
    // clear it again, or the page would keep a pointer to a dead object.
    RecordingSite site;
    const RECT rect{0, 0, 300, 200};
};

TEST_F(PropertyPage, PageInfoCarriesTheTitle) {
    PROPPAGEINFO info{};
    ASSERT_EQ(pageRef->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Settings");
    EXPECT_EQ(info.pszHelpFile, nullptr);
    // The title is allocated for the caller, who has to free it.
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(pageRef->GetPageInfo(nullptr), E_POINTER);
}

TEST_F(PropertyPage, ObjectsConnectAndDisconnect) {
    IUnknown* objects[2] = {objectRef.get(), objectRef.get()};
    // The page serves exactly one object, so two are refused, and the connect count of 0 below
    // shows that neither bad call reached OnConnect.
    EXPECT_EQ(pageRef->SetObjects(2, objects), E_UNEXPECTED);
    EXPECT_EQ(pageRef->SetObjects(1, nullptr), E_POINTER);
    EXPECT_EQ(page->connects, 0);
    const ULONG refs = RefCount(objectRef.get());
    ASSERT_EQ(pageRef->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page->connects, 1);
    // The extra reference is the IPersist pointer kept by TestPage::OnConnect; disconnecting
    // brings the count back.
    EXPECT_EQ(RefCount(objectRef.get()), refs + 1);
    ASSERT_EQ(pageRef->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->disconnects, 1);
    EXPECT_EQ(RefCount(objectRef.get()), refs);
}

TEST_F(PropertyPage, ActivateCreatesTheDialogAndRoutesItsMessages) {
    // Without a dialog there is nothing to show, so the call order is refused before Activate.
    EXPECT_EQ(pageRef->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(pageRef->Activate(nullptr, nullptr, FALSE), E_POINTER);
    ASSERT_EQ(pageRef->Activate(nullptr, &rect, FALSE), S_OK);
    EXPECT_TRUE(page->sawWindowAtActivate);
    HWND dialog = page->window();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(IsWindowVisible(dialog));
    ASSERT_FALSE(page->messages.empty());
    // The creation message already passes through OnReceiveMessage, so a page can rely on seeing
    // it first.
    EXPECT_EQ(page->messages.front(), WM_INITDIALOG);
    char text[32] = {};
    GetDlgItemTextA(dialog, kStaticId, text, sizeof(text));
    // The template starts this control with "-", so the new text proves that OnActivate ran with a
    // working dialog.
    EXPECT_STREQ(text, "connected");
    // A second Activate is refused while the dialog exists, so it cannot be replaced without
    // Deactivate.
    EXPECT_EQ(pageRef->Activate(nullptr, &rect, FALSE), E_UNEXPECTED);

    EXPECT_EQ(pageRef->Show(SW_HIDE), S_OK);
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_EQ(pageRef->Show(99), E_INVALIDARG);

    ASSERT_EQ(pageRef->Deactivate(), S_OK);
    EXPECT_EQ(page->deactivates, 1);
    EXPECT_FALSE(IsWindow(dialog));
    // The first call destroyed the dialog, so a second one is out of order.
    EXPECT_EQ(pageRef->Deactivate(), E_UNEXPECTED);
}

// When OnActivate fails, its error is returned and the dialog made for it is removed. The page
// then counts as inactive, which is why Deactivate is refused.
TEST_F(PropertyPage, FailingActivationLeavesNoDialog) {
    page->activateResult = E_NOINTERFACE;
    EXPECT_EQ(pageRef->Activate(nullptr, &rect, FALSE), E_NOINTERFACE);
    EXPECT_EQ(page->window(), nullptr);
    EXPECT_EQ(pageRef->Deactivate(), E_UNEXPECTED);
}

TEST_F(PropertyPage, EditsMakeThePageDirtyAndApplyCleansIt) {
    ASSERT_EQ(pageRef->SetPageSite(&site), S_OK);
    // A site must be cleared before another is set, even if it is the same one.
    EXPECT_EQ(pageRef->SetPageSite(&site), E_UNEXPECTED);
    IUnknown* objects[1] = {objectRef.get()};
    EXPECT_EQ(pageRef->Apply(), E_UNEXPECTED);  // nothing to apply to yet
    ASSERT_EQ(pageRef->SetObjects(1, objects), S_OK);
    ASSERT_EQ(pageRef->Activate(nullptr, &rect, FALSE), S_OK);

    EXPECT_EQ(pageRef->IsPageDirty(), S_FALSE);
    EXPECT_EQ(pageRef->Apply(), S_OK);
    // Apply on a clean page succeeds without calling OnApplyChanges.
    EXPECT_EQ(page->applies, 0);

    HWND dialog = page->window();
    // SendMessageW returns after the message is handled, so the results can be checked at once.
    // The low word carries the control id and the high word the notification, as OnReceiveMessage
    // splits them.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kEditId, EN_CHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, kEditId)));
    EXPECT_EQ(pageRef->IsPageDirty(), S_OK);
    EXPECT_EQ(site.statusChanges, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});

    page->applyResult = E_ACCESSDENIED;
    EXPECT_EQ(pageRef->Apply(), E_ACCESSDENIED);
    // A failed apply leaves the page dirty, so the same edit can be applied again.
    EXPECT_EQ(pageRef->IsPageDirty(), S_OK);
    page->applyResult = S_OK;
    EXPECT_EQ(pageRef->Apply(), S_OK);
    // One refused and one accepted attempt; the earlier Apply on the clean page added none.
    EXPECT_EQ(page->applies, 2);
    EXPECT_EQ(pageRef->IsPageDirty(), S_FALSE);

    EXPECT_EQ(pageRef->Help(nullptr), E_NOTIMPL);
    EXPECT_EQ(pageRef->TranslateAccelerator(nullptr), E_NOTIMPL);
    ASSERT_EQ(pageRef->Deactivate(), S_OK);
    ASSERT_EQ(pageRef->SetObjects(0, nullptr), S_OK);
    ASSERT_EQ(pageRef->SetPageSite(nullptr), S_OK);
    // Only the fixture's own reference is left, so the page released the site.
    EXPECT_EQ(site.refs, 1u);
    EXPECT_EQ(pageRef->SetPageSite(nullptr), E_UNEXPECTED);
}

}  // namespace
