// ComnPropPage: the filter's property page. The user picks the file type, the bit rates, the interleave
// option and, for PSP files, the description and modification time; the page reads and writes them only
// through the filter's IQVM4MUXER and keeps no copy of the settings.
#pragma once

#include "platform/base/property_page.h"
#include "qvm4muxer.h"
#include "ui/file_type_combo.h"

inline constexpr const WCHAR* kComnPropPageName = OLESTR("Quorvelan MPEG-4 Muxer Property Page");

class ComnPropPage : public CBasePropertyPage {
  public:
    // The class factory's create function: the page, or null when it cannot be allocated (the status is
    // left as it is).
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    explicit ComnPropPage(LPUNKNOWN pUnk);
    // A page released while still connected lets the filter go too.
    ~ComnPropPage() override;

    // Keeps the object's IQVM4MUXER: null → E_POINTER, not offered → E_NOINTERFACE.
    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    // Fills the dialog from the filter; E_OUTOFMEMORY when no filter is connected.
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    // Writes file type, bit rates and (PSP) description, shows every refusal in a message box, then shows
    // what the filter holds. The first failing setter's result, else the last setter's.
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  private:
    // The edit controls, in the order of their handles.
    enum Edit {
        VideoMax,
        VideoAvg,
        AudioMax,
        AudioAvg,
        Description,
        Year,
        Month,
        Day,
        Hour,
        Minute,
        Second,
        EditCount
    };

    void MarkDirty();
    // The description and the six date-time edits.
    void EnablePspFields(bool enable) const;
    void ShowInterleaveMode(DWORD mode) const;
    void ShowBitrates(const BitrateRecord& record) const;
    void ShowDescription(const WCHAR* text, const MuxDateTime& dateTime) const;
    // A modal stop box over the page with the caption "Common".
    void Complain(const char* text) const;
    // Video maximum = min(2 x typed average, 1500) kbps.
    void DeriveVideoMaximum() const;

    IQVM4MUXER* muxer_ = nullptr;
    FileTypeCombo fileTypes_;
    HWND edits_[EditCount] = {};
    // Set while the page writes its own fields, whose change notifications are no user change.
    bool filling_ = false;
};
