/*
 * Checks dialogs built from a template registered in code, the text, state and lists of their
 * controls, and the recording of message boxes and resource strings. The fixture creates the
 * dialog with the address of its Seen record as the parameter, and RecordingProc stores that
 * address in the dialog's user slot on WM_INITDIALOG. Later messages find the record there, so a
 * test sends messages and then reads seen_. Message boxes do not pass through the procedure;
 * QvmTakeMessageBoxes returns their records and empties the list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialog.h"

namespace {

constexpr int kDialog = 101;
constexpr int kEdit = 1001;
constexpr int kCombo = 1002;
constexpr int kCheck = 1003;
constexpr int kLabel = 1004;

// What a dialog procedure saw, kept in the dialog's user slot as a real page does.
struct Seen {
    std::vector<UINT> messages;
    std::vector<std::pair<int, int>> commands;  // control id, notification
    LPARAM initParam = 0;
};

INT_PTR CALLBACK RecordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Has to come before the lookup below, which reads this slot for the same message;
        // otherwise WM_INITDIALOG itself would not be recorded.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        // A procedure may use the dialog functions from inside its own messages.
        SendDlgItemMessageW(dialog, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"3GPP"));
    }
    auto* seen = reinterpret_cast<Seen*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // The slot is null for a message that comes before WM_INITDIALOG and for a dialog created with
    // a zero parameter.
    if (seen == nullptr) return FALSE;
    seen->messages.push_back(message);
    if (message == WM_INITDIALOG) seen->initParam = lParam;
    // The low word is the control id and the high word the notification, the order in which
    // MAKEWPARAM packs them.
    if (message == WM_COMMAND) seen->commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
    return TRUE;
}

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QvmRegisterDialogTemplate(kDialog, {{kEdit, QvmControlKind::Edit, "initial"},
                                            {kCombo, QvmControlKind::ComboBox, ""},
                                            {kCheck, QvmControlKind::CheckBox, "Show page"},
                                            {kLabel, QvmControlKind::Static, "Label"}});
        // Drops records left by an earlier test, so a test counts its own boxes alone.
        QvmTakeMessageBoxes();
        dialog_ = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(kDialog), nullptr, RecordingProc,
                                     reinterpret_cast<LPARAM>(&seen_));
        ASSERT_NE(dialog_, nullptr);
    }
    void TearDown() override {
        // The destroy test has already closed the dialog. Otherwise it must go here, while seen_
        // still exists, because WM_DESTROY is written into that record.
        if (IsWindow(dialog_)) DestroyWindow(dialog_);
    }

    Seen seen_;
    HWND dialog_ = nullptr;
};

TEST_F(DialogTest, CreationSendsInitDialogWithTheParameter) {
    ASSERT_EQ(seen_.messages.size(), 1u);
    EXPECT_EQ(seen_.messages[0], WM_INITDIALOG);
    EXPECT_EQ(seen_.initParam, reinterpret_cast<LPARAM>(&seen_));
    // The item was added by RecordingProc while CreateDialogParamW was still running.
    EXPECT_EQ(QvmComboItems(GetDlgItem(dialog_, kCombo)), std::vector<std::string>{"3GPP"});
    // No template is registered under 999, so creation fails with a null handle.
    EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCEW(999), nullptr, RecordingProc, 0), nullptr);
}

TEST_F(DialogTest, TextOfControlsInBothEncodings) {
    char narrow[32];
    EXPECT_EQ(GetDlgItemTextA(dialog_, kEdit, narrow, sizeof narrow), 7u);
    EXPECT_STREQ(narrow, "initial");
    // Four characters, but the accented one takes two bytes in UTF-8, so the narrow read below
    // returns 5.
    ASSERT_TRUE(SetDlgItemTextW(dialog_, kEdit, u"caf\u00E9"));
    EXPECT_EQ(GetDlgItemTextA(dialog_, kEdit, narrow, sizeof narrow), 5u);  // UTF-8 bytes
    EXPECT_STREQ(narrow, "caf\xC3\xA9");
    WCHAR wide[3];
    EXPECT_EQ(GetDlgItemTextW(dialog_, kEdit, wide, 3), 2u);  // cut to fit, terminated
    EXPECT_EQ(std::u16string(wide), u"ca");
    EXPECT_TRUE(SetWindowTextA(GetDlgItem(dialog_, kLabel), "Bit rate"));
    EXPECT_EQ(SendMessageA(GetDlgItem(dialog_, kLabel), WM_GETTEXTLENGTH, 0, 0), 8);
    EXPECT_EQ(GetDlgItem(dialog_, 4242), nullptr);
    EXPECT_FALSE(SetDlgItemTextA(dialog_, 4242, "x"));
}

TEST_F(DialogTest, EnabledAndCheckedState) {
    HWND edit = GetDlgItem(dialog_, kEdit);
    EXPECT_TRUE(IsWindowEnabled(edit));
    // EnableWindow reports whether the window was disabled before the call, not whether the call
    // worked.
    EXPECT_FALSE(EnableWindow(edit, FALSE));  // was enabled
    EXPECT_FALSE(IsWindowEnabled(edit));
    EXPECT_TRUE(EnableWindow(edit, TRUE));  // was disabled
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kCheck), BST_UNCHECKED);
    CheckDlgButton(dialog_, kCheck, BST_CHECKED);
    EXPECT_EQ(SendDlgItemMessageA(dialog_, kCheck, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
    SendDlgItemMessageA(dialog_, kCheck, BM_SETCHECK, BST_UNCHECKED, 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kCheck), BST_UNCHECKED);
}

TEST_F(DialogTest, ComboItemsAndSelection) {
    HWND combo = GetDlgItem(dialog_, kCombo);
    // The item added at creation already holds index 0, so these two additions return 1 and 2.
    EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("MP4")), 1);
    EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"MP4 (PSP)")), 2);
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 2, 0), 2);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 2);
    char text[16];
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXTLEN, 2, 0), 9);
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), 9);
    EXPECT_STREQ(text, "MP4 (PSP)");
    // With three items the last index is 2, so 3 is the first one out of range.
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(text)), CB_ERR);
    // An index out of range fails and also clears the selection, so the earlier choice of 2 is
    // gone afterwards.
    EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 7, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    // With item 1 selected, deleting item 0 leaves two items and moves the selected text to index
    // 0.
    SendMessageA(combo, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(SendMessageA(combo, CB_DELETESTRING, 0, 0), 2);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);  // the selection follows its item
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
}

TEST_F(DialogTest, CommandsReachTheDialogProcedure) {
    SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(kEdit, EN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog_, kEdit)));
    // RecordingProc takes commands from wParam alone, so the control handle may be left zero.
    SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(kCombo, CBN_SELCHANGE), 0);
    SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(kCheck, BN_CLICKED), 0);
    const std::vector<std::pair<int, int>> expected = {
        {kEdit, EN_KILLFOCUS}, {kCombo, CBN_SELCHANGE}, {kCheck, BN_CLICKED}};
    EXPECT_EQ(seen_.commands, expected);
}

TEST_F(DialogTest, DestroyTellsTheProcedureAndInvalidatesControls) {
    HWND edit = GetDlgItem(dialog_, kEdit);
    ASSERT_TRUE(DestroyWindow(dialog_));
    // seen_ belongs to the fixture and not to the dialog, so it can still be read here.
    EXPECT_EQ(seen_.messages.back(), WM_DESTROY);
    EXPECT_FALSE(IsWindow(dialog_));
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_FALSE(SetWindowTextA(edit, "x"));
    // Filled beforehand to show that a failed read still leaves an empty string and not the old
    // text.
    char stale[4] = "zz";
    EXPECT_EQ(GetDlgItemTextA(dialog_, kEdit, stale, sizeof stale), 0u);
    EXPECT_STREQ(stale, "");
    EXPECT_FALSE(DestroyWindow(dialog_));
}

TEST_F(DialogTest, MessageBoxesAreRecordedInOrder) {
    EXPECT_EQ(MessageBoxA(dialog_, "Bit rate too high", "Error", MB_OK | MB_ICONSTOP), IDOK);
    QvmSetMessageBoxAnswer(IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"Continue?", u"Q", MB_YESNO), IDNO);
    // Puts back the answer the first box received, so that later boxes are not answered with IDNO.
    QvmSetMessageBoxAnswer(IDOK);
    const std::vector<QvmMessageBoxRecord> boxes = QvmTakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].owner, dialog_);
    EXPECT_EQ(boxes[0].text, "Bit rate too high");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONSTOP);
    // This box was shown through the wide function, yet its record holds narrow text like the
    // first.
    EXPECT_EQ(boxes[1].text, "Continue?");
    EXPECT_TRUE(QvmTakeMessageBoxes().empty());
}

TEST(ResourceStrings, LoadStringCopiesWhatWasSet) {
    QvmSetResourceString(7, "Quorvelan MPEG-4 Muxer");
    // Room for 8 characters and the terminator, so the 22-character string is cut and the return
    // value is the copied length, 8.
    char buffer[9];
    EXPECT_EQ(LoadStringA(nullptr, 7, buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "Quorvela");
    WCHAR wide[64];
    EXPECT_EQ(LoadStringW(nullptr, 7, wide, 64), 22);
    EXPECT_EQ(LoadStringW(nullptr, 8, wide, 64), 0);
    // The buffer still held the string from the call before, so an id without a string has to
    // empty it.
    EXPECT_EQ(wide[0], 0);
}

}  // namespace
