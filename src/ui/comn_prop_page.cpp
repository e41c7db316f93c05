/*
 * Shows a muxer's file type, bitrates, interleave mode and description in a property page and
 * writes the user's edits back. Connecting takes a reference to the muxer, activation loads its
 * values into the controls, and applying sends them through the setters and then displays what the
 * getters report. Filling controls raises the same notifications as typing, so filling_ is set
 * around those steps to keep the page from turning dirty. Activation must come before applying,
 * because it looks up the edit windows that the other methods use.
 */
#include "ui/comn_prop_page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ui/resource.h"
#ifndef _WIN32
#include "ui/comn_prop_template.h"
#endif

namespace {

// Every edit; a change of any of them is a user change.
constexpr int kEditIds[] = {IDC_VIDEO_MAX,   IDC_VIDEO_AVG, IDC_AUDIO_MAX, IDC_AUDIO_AVG,
                            IDC_DESCRIPTION, IDC_YEAR,      IDC_MONTH,     IDC_DAY,
                            IDC_HOUR,        IDC_MINUTE,    IDC_SECOND};

// Numeric fields hold at most 254 characters, as the dialog lets them be read.
constexpr int kFieldUnits = 255;

// The kbps value typed into an edit, read as a C long (unreadable text is 0) and taken as 32 bits.
DWORD TypedNumber(HWND edit) {
    // The buffer starts zeroed, so an edit that yields no text reads as 0.
    char text[kFieldUnits] = {};
    GetWindowTextA(edit, text, kFieldUnits);
    return static_cast<DWORD>(std::atol(text));
}

// Like TypedNumber, but keeps only the low 16 bits for the date and time fields: 65537 would
// become 1.
WORD TypedWord(HWND edit) {
    char text[kFieldUnits] = {};
    GetWindowTextA(edit, text, kFieldUnits);
    return static_cast<WORD>(std::atoi(text));
}

// The format must consume exactly one long. Setting the text can raise EN_CHANGE, so callers that
// only display stored values set filling_ first.
void ShowNumber(HWND edit, const char* format, long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    SetWindowTextA(edit, text);
}

}  // namespace

CUnknown* ComnPropPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* /*phr*/) {
    // A failed allocation returns null instead of throwing.
    return new (std::nothrow) ComnPropPage(pUnk);
}

ComnPropPage::ComnPropPage(LPUNKNOWN pUnk)
    : CBasePropertyPage("ComnPropPage", pUnk, IDD_COMN_PROP_PAGE, IDS_COMN_PROP_TITLE) {
#ifndef _WIN32
    // Natively the dialog and the title come from the dialog model instead of the module's resources.
    RegisterComnPropTemplate();
#endif
}

ComnPropPage::~ComnPropPage() {
    // Releases the muxer if the page goes away while still connected; after an earlier disconnect
    // this does nothing.
    OnDisconnect();
}

HRESULT ComnPropPage::OnConnect(IUnknown* pUnknown) {
    if (pUnknown == nullptr) return E_POINTER;
    IQVM4MUXER* muxer = nullptr;
    const HRESULT hr = pUnknown->QueryInterface(IID_IQVM4MUXER, reinterpret_cast<void**>(&muxer));
    if (FAILED(hr) || muxer == nullptr) return E_NOINTERFACE;
    // The old muxer is let go only once the new one has been obtained, so a failed connect leaves
    // the present connection intact. The reference from QueryInterface is kept in muxer_ until
    // OnDisconnect or a later connect.
    if (muxer_ != nullptr) muxer_->Release();
    muxer_ = muxer;
    return S_OK;
}

HRESULT ComnPropPage::OnDisconnect() {
    if (muxer_ != nullptr) muxer_->Release();
    // Cleared so that a second call, such as the one from the destructor, does not release again.
    muxer_ = nullptr;
    return S_OK;
}

HRESULT ComnPropPage::OnActivate() {
    if (muxer_ == nullptr) return E_OUTOFMEMORY;
    fileTypes_.Bind(GetDlgItem(m_hwnd, IDC_FILE_TYPE), kFileTypeNames, kFileTypeFlags, kFileTypeCount);
    // The position in kEditIds is the index into edits_, so the order of the table must match the
    // enumerators VideoMax to Second.
    for (int i = 0; i < EditCount; ++i) edits_[i] = GetDlgItem(m_hwnd, kEditIds[i]);

    DWORD mask = 0;
    DWORD flag = 0;
    BitrateRecord bitrates{};
    bitrates.dwReserved1 = 1;  // dwReserved2 then returns the interleave mode
    const WCHAR* description = nullptr;
    MuxDateTime dateTime{};
    // The results of the getters are not checked; the zeroed variables above supply the values if
    // one of them writes nothing.
    muxer_->GetSupportedFileTypes(&mask);
    muxer_->GetFileType(&flag);
    muxer_->GetBitrate(&bitrates);
    muxer_->GetDescription(&description, &dateTime);

    // From here to the reset, changes to the controls come from the page and not from the user,
    // and MarkDirty ignores them.
    filling_ = true;
    fileTypes_.Fill(mask);
    fileTypes_.Select(flag);
    ShowInterleaveMode(bitrates.dwReserved2);
    // The description and date are filled in only for this file type; for others their edits are
    // just disabled.
    if (flag == M4MuxFileTypePsp) {
        EnablePspFields(true);
        ShowDescription(description, dateTime);
    } else {
        EnablePspFields(false);
    }
    ShowBitrates(bitrates);
    filling_ = false;
    return S_OK;
}

HRESULT ComnPropPage::OnDeactivate() {
    return S_OK;
}

INT_PTR ComnPropPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_COMMAND) {
        // WM_COMMAND packs the control id into the low word and the notification code into the
        // high word. The base class still receives the message afterwards.
        const int id = LOWORD(wParam);
        const WORD code = HIWORD(wParam);
        if (id == IDC_FILE_TYPE && code == CBN_SELCHANGE) {
            MarkDirty();
            // Follows the selection at once, before anything is applied to the muxer.
            EnablePspFields(fileTypes_.SelectedFlag() == M4MuxFileTypePsp);
        } else if (code == EN_CHANGE &&
                   std::find(std::begin(kEditIds), std::end(kEditIds), id) != std::end(kEditIds)) {
            MarkDirty();
        } else if ((id == IDC_INTERLEAVE_CONTROL || id == IDC_INTERLEAVE_FULL) && code == BN_CLICKED) {
            MarkDirty();
        } else if (id == IDC_VIDEO_AVG && code == EN_KILLFOCUS) {
            // Runs when the user leaves the average field, not at each keystroke, so half-typed
            // numbers do not change the maximum.
            DeriveVideoMaximum();
        }
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

HRESULT ComnPropPage::OnApplyChanges() {
    if (muxer_ == nullptr) return E_POINTER;

    const HRESULT typeResult = muxer_->SetFileType(static_cast<DWORD>(fileTypes_.SelectedFlag()));
    DWORD flag = 0;
    // The type is read back so that a refused choice returns to the muxer's own. This stored flag,
    // not the selection, decides below whether a description is sent.
    muxer_->GetFileType(&flag);
    filling_ = true;
    fileTypes_.Select(flag);
    EnableWindow(edits_[Description], flag == M4MuxFileTypePsp ? TRUE : FALSE);
    filling_ = false;
    // E_ACCESSDENIED is a failure code too, so it has to be tested before the general FAILED case
    // to get its own message.
    if (typeResult == E_ACCESSDENIED) {
        Complain("Fail to set filetype, graph is running !!");
    } else if (FAILED(typeResult)) {
        Complain("Fail to set filetype!");
    }

    BitrateRecord bitrates{};
    // The edits show kbps and the record holds bits per second: 1500 becomes 1500000.
    bitrates.dwVideoAvgBitrate = TypedNumber(edits_[VideoAvg]) * 1000;
    bitrates.dwVideoMaxBitrate = TypedNumber(edits_[VideoMax]) * 1000;
    bitrates.dwAudioAvgBitrate = TypedNumber(edits_[AudioAvg]) * 1000;
    bitrates.dwAudioMaxBitrate = TypedNumber(edits_[AudioMax]) * 1000;
    bitrates.dwReserved1 = 1;  // dwReserved2 carries the interleave mode
    // With neither button checked, dwReserved2 stays 0 from the initialisation.
    if (IsDlgButtonChecked(m_hwnd, IDC_INTERLEAVE_CONTROL) == BST_CHECKED) {
        bitrates.dwReserved2 = 1;
    } else if (IsDlgButtonChecked(m_hwnd, IDC_INTERLEAVE_FULL) == BST_CHECKED) {
        bitrates.dwReserved2 = 2;
    }
    // A refusal does not end the method: the stored values are shown again, the user is told, and
    // the description is still tried.
    const HRESULT bitrateResult = muxer_->SetBitrate(&bitrates);
    BitrateRecord stored{};
    stored.dwReserved1 = 1;
    muxer_->GetBitrate(&stored);
    filling_ = true;
    ShowInterleaveMode(stored.dwReserved2);
    ShowBitrates(stored);
    filling_ = false;
    if (bitrateResult == E_ACCESSDENIED) {
        Complain("Fail to set bitrate, graph is running !!");
    } else if (bitrateResult == S_FALSE) {
        // S_FALSE passes as success under FAILED, so it needs its own test to be reported.
        Complain("Fail to set bitrate!");
    } else if (bitrateResult == E_INVALIDARG) {
        Complain("Invalid parameter in dwReserved1!");
    } else if (FAILED(bitrateResult)) {
        Complain("Unknown error!");
    }
    HRESULT result = bitrateResult;

    if (flag == M4MuxFileTypePsp) {
        WCHAR text[kFieldUnits] = {};
        GetWindowTextW(edits_[Description], text, kFieldUnits);
        MuxDateTime dateTime{};
        dateTime.year = TypedWord(edits_[Year]);
        dateTime.month = TypedWord(edits_[Month]);
        dateTime.day = TypedWord(edits_[Day]);
        dateTime.hour = TypedWord(edits_[Hour]);
        dateTime.minute = TypedWord(edits_[Minute]);
        dateTime.second = TypedWord(edits_[Second]);
        // The description and date go to the muxer in one call and are then read back, so the
        // edits show what it holds even after a refusal.
        const HRESULT descriptionResult = muxer_->SetDescription(text, dateTime);
        const WCHAR* storedText = nullptr;
        MuxDateTime storedTime{};
        muxer_->GetDescription(&storedText, &storedTime);
        filling_ = true;
        ShowDescription(storedText, storedTime);
        filling_ = false;
        if (descriptionResult == E_ACCESSDENIED) {
            Complain("Fail to set file description, graph is running !!");
        } else if (FAILED(descriptionResult)) {
            Complain("Fail to set file description!");
        }
        result = descriptionResult;
    }

    // An earlier refusal must keep the page dirty even when a later setter succeeds.
    if (FAILED(bitrateResult) && SUCCEEDED(result)) result = bitrateResult;
    // The first failure kept is the description's, then the bitrate's, then the file type's. A
    // refused type is therefore returned only if the later setters succeeded.
    if (FAILED(typeResult) && SUCCEEDED(result)) result = typeResult;
    return result;
}

void ComnPropPage::MarkDirty() {
    if (filling_) return;
    m_bDirty = TRUE;
    // The flag is set even without a site; the site is notified only if one has been given to the
    // page.
    if (m_pPageSite != nullptr) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void ComnPropPage::EnablePspFields(bool enable) const {
    // Relies on Description to Second being consecutive indexes, so an edit added between them is
    // switched as well.
    for (int i = Description; i <= Second; ++i) EnableWindow(edits_[i], enable ? TRUE : FALSE);
}

// Mode 1 checks the first button and mode 2 the second; any other value, including 0, clears both.
void ComnPropPage::ShowInterleaveMode(DWORD mode) const {
    CheckDlgButton(m_hwnd, IDC_INTERLEAVE_CONTROL, mode == 1 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(m_hwnd, IDC_INTERLEAVE_FULL, mode == 2 ? BST_CHECKED : BST_UNCHECKED);
}

void ComnPropPage::ShowBitrates(const BitrateRecord& record) const {
    // Integer division drops fractions of a kbps: 1500999 is shown as 1500, and applying the page
    // again sends 1500000.
    ShowNumber(edits_[VideoMax], "%ld", static_cast<long>(record.dwVideoMaxBitrate / 1000));
    ShowNumber(edits_[VideoAvg], "%ld", static_cast<long>(record.dwVideoAvgBitrate / 1000));
    ShowNumber(edits_[AudioMax], "%ld", static_cast<long>(record.dwAudioMaxBitrate / 1000));
    ShowNumber(edits_[AudioAvg], "%ld", static_cast<long>(record.dwAudioAvgBitrate / 1000));
}

void ComnPropPage::ShowDescription(const WCHAR* text, const MuxDateTime& dateTime) const {
    // A null text leaves the edit as it is, while the date fields are still written.
    if (text != nullptr) SetWindowTextW(edits_[Description], text);
    ShowNumber(edits_[Year], "%.4ld", dateTime.year);
    // The precision pads with zeros, so month 7 appears as 07.
    ShowNumber(edits_[Month], "%.2ld", dateTime.month);
    ShowNumber(edits_[Day], "%.2ld", dateTime.day);
    ShowNumber(edits_[Hour], "%.2ld", dateTime.hour);
    ShowNumber(edits_[Minute], "%.2ld", dateTime.minute);
    ShowNumber(edits_[Second], "%.2ld", dateTime.second);
}

void ComnPropPage::Complain(const char* text) const {
    MessageBoxA(m_hwnd, text, "Common", MB_OK | MB_ICONHAND);
}

void ComnPropPage::DeriveVideoMaximum() const {
    const DWORD average = TypedNumber(edits_[VideoAvg]);
    // Twice the average, capped at 1500 kbps: 500 gives 1000, while 900 gives 1500 instead of
    // 1800. filling_ is not set here, so the new maximum counts as a user change.
    ShowNumber(edits_[VideoMax], "%ld", static_cast<long>(std::min<DWORD>(2 * average, 1500)));
}
