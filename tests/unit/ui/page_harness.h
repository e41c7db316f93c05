// Drives a ComnPropPage as a property frame and a user would: site, object, activation on the native
// dialog model, then typing, picking, clicking and Apply through the dialog's messages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_muxer.h"
#include "ui/comn_prop_page.h"
#include "ui/resource.h"

// The page with its dialog window in view.
class TestablePage : public ComnPropPage {
  public:
    using ComnPropPage::ComnPropPage;
    HWND Dialog() const { return m_hwnd; }
};

class PageHarness {
  public:
    static constexpr UINT kIconMask = 0xF0;  // the icon bits of a message box type

    PageHarness() {
        page_ = new TestablePage(nullptr);
        page_->NonDelegatingAddRef();
        page_->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&frame_));
        QvmTakeMessageBoxes();
    }
    PageHarness(const PageHarness&) = delete;
    PageHarness& operator=(const PageHarness&) = delete;
    ~PageHarness() {
        if (page_->Dialog() != nullptr) frame_->Deactivate();
        if (connected_) frame_->SetObjects(0, nullptr);
        if (sited_) frame_->SetPageSite(nullptr);
        frame_->Release();
        page_->NonDelegatingRelease();
    }

    // SetPageSite, SetObjects and Activate, as a property frame does; the first failure is returned.
    HRESULT Open(IUnknown* object) {
        HRESULT hr = frame_->SetPageSite(&site);
        sited_ = SUCCEEDED(hr);
        if (FAILED(hr)) return hr;
        hr = frame_->SetObjects(1, &object);
        connected_ = SUCCEEDED(hr);
        if (FAILED(hr)) return hr;
        const RECT rect{0, 0, 400, 300};
        return frame_->Activate(nullptr, &rect, FALSE);
    }

    IPropertyPage* Frame() const { return frame_; }
    TestablePage* Page() const { return page_; }
    HWND Dialog() const { return page_->Dialog(); }
    HWND Control(int id) const { return GetDlgItem(Dialog(), id); }

    std::string Text(int id) const {
        char text[512] = {};
        GetDlgItemTextA(Dialog(), id, text, sizeof text);
        return text;
    }
    bool Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }
    bool Checked(int id) const { return IsDlgButtonChecked(Dialog(), id) == BST_CHECKED; }
    std::vector<std::string> Items() const { return QvmComboItems(Control(IDC_FILE_TYPE)); }
    // The name of the selected file type, or "<none>".
    std::string Selected() const {
        const LRESULT index = SendMessageA(Control(IDC_FILE_TYPE), CB_GETCURSEL, 0, 0);
        if (index < 0) return "<none>";
        return Items().at(static_cast<std::size_t>(index));
    }

    void Notify(int id, WORD code) {
        SendMessageA(Dialog(), WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Control(id)));
    }
    // The user's typing: the text changes, then the edit notifies the dialog.
    void Type(int id, const std::string& text) {
        SetDlgItemTextA(Dialog(), id, text.c_str());
        Notify(id, EN_CHANGE);
    }
    void TypeWide(int id, const WCHAR* text) {
        SetDlgItemTextW(Dialog(), id, text);
        Notify(id, EN_CHANGE);
    }
    void Leave(int id) { Notify(id, EN_KILLFOCUS); }
    void Pick(const std::string& name) {
        const std::vector<std::string> items = Items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i] == name) {
                SendMessageA(Control(IDC_FILE_TYPE), CB_SETCURSEL, i, 0);
                Notify(IDC_FILE_TYPE, CBN_SELCHANGE);
                return;
            }
        }
        ADD_FAILURE() << "no item " << name;
    }
    void SetCheck(int id, bool checked) {
        CheckDlgButton(Dialog(), id, checked ? BST_CHECKED : BST_UNCHECKED);
        Notify(id, BN_CLICKED);
    }
    HRESULT Apply() { return frame_->Apply(); }
    bool Dirty() const { return frame_->IsPageDirty() == S_OK; }
    // The message boxes shown since the last call, as "caption|text".
    std::vector<std::string> Boxes() {
        std::vector<std::string> shown;
        for (const QvmMessageBoxRecord& box : QvmTakeMessageBoxes()) {
            EXPECT_EQ(box.owner, Dialog());
            EXPECT_EQ(box.type & kIconMask, MB_ICONHAND) << box.text;
            shown.push_back(box.caption + "|" + box.text);
        }
        return shown;
    }

    FakeSite site;

  private:
    TestablePage* page_ = nullptr;
    IPropertyPage* frame_ = nullptr;
    bool sited_ = false;
    bool connected_ = false;
};

// The edits that only PSP files use.
inline constexpr int kPspEditIds[] = {IDC_DESCRIPTION, IDC_YEAR,   IDC_MONTH, IDC_DAY,
                                      IDC_HOUR,        IDC_MINUTE, IDC_SECOND};
