// The native dialog model: windows are objects in one table, guarded by one lock that is never held
// while a dialog procedure runs (procedures call back into these functions).
// The native stand-in only: the Windows build uses the system's own implementation.
#ifndef _WIN32

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/dialog.h"
#include "platform/utf.h"

// Implements the dialog, control, message-box and string-table calls over one shared model whose
// handles are plain heap pointers. A dialog is built from a registered template and owns its
// controls through `children`, while the model's `windows` set records which handles are live.
// Public functions take the model's lock and check a handle against that set before reading
// through it. Messages either change a control's fields under the lock or reach the dialog
// procedure after it is released. A template must be registered before its dialog is created, and
// a dialog lives until DestroyWindow deletes it.
struct HWND__ {
    HWND__* parent = nullptr;
    int id = 0;
    QvmControlKind kind = QvmControlKind::Static;
    bool isDialog = false;
    std::u16string text;
    bool enabled = true;
    bool visible = false;
    UINT checked = BST_UNCHECKED;
    std::vector<std::u16string> items;
    LRESULT selection = CB_ERR;
    DLGPROC proc = nullptr;
    std::map<int, LONG_PTR> slots;
    std::vector<std::unique_ptr<HWND__>> children;
};

namespace {

// State shared by all the functions here, to be read or changed only with `mutex` held. `windows`
// holds dialogs and controls alike but owns neither: controls belong to their dialog, and a dialog
// is freed by DestroyWindow.
struct Model {
    std::recursive_mutex mutex;
    std::set<HWND> windows;
    std::map<int, std::vector<QvmControlTemplate>> templates;
    std::map<UINT, std::u16string> strings;
    std::vector<QvmMessageBoxRecord> messageBoxes;
    int answer = IDOK;
};

// The function-local static is built on first use, and the language makes that initialization
// thread-safe, so no set-up call is needed.
Model& TheModel() {
    static Model model;
    return model;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// A live window, or null (with ERROR_INVALID_HANDLE) for anything else.
HWND Live(Model& model, HWND window) {
    // The set is searched by pointer value alone, so a handle to a destroyed window is rejected
    // without being dereferenced. The caller must already hold the lock, and must keep it while
    // using the result.
    if (window != nullptr && model.windows.count(window) != 0) return window;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

// Searches the direct children in template order, so the first one wins if two share an id. The
// last error tells the two failures apart: a dead dialog handle gives ERROR_INVALID_HANDLE, an
// unknown id ERROR_INVALID_PARAMETER.
HWND Child(Model& model, HWND dialog, int id) {
    if (Live(model, dialog) == nullptr) return nullptr;
    for (const auto& child : dialog->children)
        if (child->id == id) return child.get();
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

// `size` counts units including the terminator, so at most size - 1 units of text fit. With size
// 5, "dialog" is cut to "dial" and 4 is returned.
template <typename Unit>
int CopyText(const std::basic_string<Unit>& text, Unit* buffer, int size) {
    // Returning early here also keeps `size - 1` from going negative and turning into a huge
    // unsigned limit below.
    if (buffer == nullptr || size <= 0) return 0;
    const std::size_t n =
        text.size() < static_cast<std::size_t>(size - 1) ? text.size() : static_cast<std::size_t>(size - 1);
    text.copy(buffer, n);
    // basic_string::copy writes no terminator, so it is added here.
    buffer[n] = 0;
    return static_cast<int>(n);
}

// Null becomes an empty string in both overloads, so setting a null text clears the control
// instead of reading through the pointer.
std::u16string Wide(LPCSTR text) {
    return text == nullptr ? std::u16string() : qvm_platform::Utf8ToUtf16(text);
}
std::u16string Wide(LPCWSTR text) {
    return text == nullptr ? std::u16string() : std::u16string(text);
}

// Handles a message sent to a control (not to a dialog). `wide` tells how text parameters are encoded.
LRESULT ControlMessage(HWND control, UINT message, WPARAM wParam, LPARAM lParam, bool wide) {
    // These messages apply to every kind of control; the combo-box ones follow after the kind
    // check. Send calls this with the lock held and the handle already checked.
    switch (message) {
        case WM_SETTEXT:
            control->text =
                wide ? Wide(reinterpret_cast<LPCWSTR>(lParam)) : Wide(reinterpret_cast<LPCSTR>(lParam));
            return TRUE;
        case WM_GETTEXTLENGTH:
            // The length leaves out the terminator and depends on the encoding: a single "é"
            // counts 1 in the wide form but 2 in the other, as UTF-8 bytes.
            return wide ? static_cast<LRESULT>(control->text.size())
                        : static_cast<LRESULT>(qvm_platform::Utf16ToUtf8(control->text).size());
        case WM_GETTEXT:
            if (wide)
                return CopyText(control->text, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
            return CopyText(qvm_platform::Utf16ToUtf8(control->text), reinterpret_cast<LPSTR>(lParam),
                            static_cast<int>(wParam));
        case BM_GETCHECK:
            return control->checked;
        case BM_SETCHECK:
            control->checked = static_cast<UINT>(wParam);
            return 0;
        default:
            break;
    }
    if (control->kind != QvmControlKind::ComboBox) return 0;
    auto& items = control->items;
    const auto count = static_cast<LRESULT>(items.size());
    // WPARAM is unsigned, so the cast through INT_PTR brings back a negative index such as -1,
    // which the range checks below rely on.
    const auto index = static_cast<LRESULT>(static_cast<INT_PTR>(wParam));
    switch (message) {
        case CB_ADDSTRING:
            items.push_back(wide ? Wide(reinterpret_cast<LPCWSTR>(lParam))
                                 : Wide(reinterpret_cast<LPCSTR>(lParam)));
            // `count` was read before the append, so it equals the new item's index: adding to a
            // list of 3 returns 3.
            return count;
        case CB_INSERTSTRING: {
            // An index of -1, or one past the end, appends the item.
            const LRESULT at = index < 0 || index > count ? count : index;
            items.insert(items.begin() + at, wide ? Wide(reinterpret_cast<LPCWSTR>(lParam))
                                                  : Wide(reinterpret_cast<LPCSTR>(lParam)));
            // Keeps the same item selected when something is inserted at or before it: with
            // selection 2, inserting at 1 moves it to 3. CB_ERR is -1 and `at` is never negative,
            // so an empty selection stays empty.
            if (control->selection >= at) ++control->selection;
            return at;
        }
        case CB_DELETESTRING:
            if (index < 0 || index >= count) return CB_ERR;
            items.erase(items.begin() + index);
            // Deleting the selected item clears the selection, and deleting an earlier one shifts
            // it down: with selection 3, deleting item 1 leaves 2. The result is the number of
            // items left.
            if (control->selection == index)
                control->selection = CB_ERR;
            else if (control->selection > index)
                --control->selection;
            return count - 1;
        case CB_GETCOUNT:
            return count;
        case CB_RESETCONTENT:
            items.clear();
            control->selection = CB_ERR;
            return 0;
        case CB_SETCURSEL:
            // An index out of range clears the selection and answers CB_ERR, as on Windows.
            control->selection = index >= 0 && index < count ? index : CB_ERR;
            return control->selection;
        case CB_GETCURSEL:
            return control->selection;
        case CB_GETLBTEXTLEN:
            if (index < 0 || index >= count) return CB_ERR;
            return wide ? static_cast<LRESULT>(items[index].size())
                        : static_cast<LRESULT>(qvm_platform::Utf16ToUtf8(items[index]).size());
        case CB_GETLBTEXT: {
            if (index < 0 || index >= count || lParam == 0) return CB_ERR;
            // The caller's buffer is sized by CB_GETLBTEXTLEN; the text is copied with its terminator.
            if (wide) {
                const std::u16string& text = items[index];
                text.copy(reinterpret_cast<LPWSTR>(lParam), text.size());
                reinterpret_cast<LPWSTR>(lParam)[text.size()] = 0;
                return static_cast<LRESULT>(text.size());
            }
            const std::string text = qvm_platform::Utf16ToUtf8(items[index]);
            text.copy(reinterpret_cast<LPSTR>(lParam), text.size());
            reinterpret_cast<LPSTR>(lParam)[text.size()] = 0;
            return static_cast<LRESULT>(text.size());
        }
        default:
            return 0;
    }
}

// `wide` matters only to controls; a dialog procedure receives `lParam` unconverted from both the
// A and W forms. A null window, as when GetDlgItem finds nothing, yields 0.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool wide) {
    Model& model = TheModel();
    DLGPROC proc = nullptr;
    {
        Lock lock(model.mutex);
        if (Live(model, window) == nullptr) return 0;
        if (!window->isDialog) return ControlMessage(window, message, wParam, lParam, wide);
        // The procedure pointer is copied out under the lock so that the call below can run
        // without it.
        proc = window->proc;
    }
    return proc != nullptr ? proc(window, message, wParam, lParam) : 0;
}

// Builds the dialog and its controls under the lock, then sends WM_INITDIALOG without it. An
// unregistered resource id gives null and ERROR_NOT_SUPPORTED.
HWND CreateDialogFrom(int resourceId, HWND parent, DLGPROC proc, LPARAM initParam) {
    Model& model = TheModel();
    HWND dialog = nullptr;
    {
        Lock lock(model.mutex);
        auto it = model.templates.find(resourceId);
        if (it == model.templates.end()) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        auto owned = std::make_unique<HWND__>();
        // Ownership leaves the unique_ptr here, because the model keeps only raw handles;
        // DestroyWindow deletes the object.
        dialog = owned.release();
        dialog->isDialog = true;
        dialog->parent = parent;
        dialog->proc = proc;
        // The template is only read, so one resource id can produce several dialogs, each with its
        // own controls.
        for (const QvmControlTemplate& control : it->second) {
            auto child = std::make_unique<HWND__>();
            child->parent = dialog;
            child->id = control.id;
            child->kind = control.kind;
            child->visible = true;
            child->enabled = control.enabled;
            child->text = qvm_platform::Utf8ToUtf16(control.text);
            // Must come before the move below, which leaves `child` empty.
            model.windows.insert(child.get());
            dialog->children.push_back(std::move(child));
        }
        model.windows.insert(dialog);
    }
    // By now the dialog and its controls are registered, so the procedure can look them up by id
    // and store its object in a slot. Its return value is not used.
    if (proc != nullptr) proc(dialog, WM_INITDIALOG, 0, initParam);
    return dialog;
}

// Resource names are MAKEINTRESOURCE ids natively.
int ResourceId(const void* name) {
    // Undoes MAKEINTRESOURCE, which stores a 16-bit id in the pointer value: id 101 arrives as
    // pointer 0x65 and comes back as 101.
    return static_cast<int>(reinterpret_cast<ULONG_PTR>(name) & 0xFFFF);
}

}  // namespace

HWND WINAPI CreateDialogParamW(HINSTANCE, LPCWSTR templateName, HWND parent, DLGPROC dialogProc,
                               LPARAM initParam) {
    return CreateDialogFrom(ResourceId(templateName), parent, dialogProc, initParam);
}

HWND WINAPI CreateDialogParamA(HINSTANCE, LPCSTR templateName, HWND parent, DLGPROC dialogProc,
                               LPARAM initParam) {
    return CreateDialogFrom(ResourceId(templateName), parent, dialogProc, initParam);
}

// Accepts dialogs only; a control handle gives FALSE, since controls are freed with the dialog
// that owns them.
BOOL WINAPI DestroyWindow(HWND window) {
    Model& model = TheModel();
    DLGPROC proc = nullptr;
    {
        Lock lock(model.mutex);
        if (Live(model, window) == nullptr || !window->isDialog) return FALSE;
        proc = window->proc;
    }
    // The window is still registered at this point, so the WM_DESTROY handler can read its
    // controls and slots.
    if (proc != nullptr) proc(window, WM_DESTROY, 0, 0);
    Lock lock(model.mutex);
    // The lock was free while the procedure ran, so the window may have been destroyed meanwhile;
    // checking again prevents a second delete.
    if (Live(model, window) == nullptr) return FALSE;
    // The controls must leave the set before the delete, which frees them through `children` and
    // would otherwise leave dangling handles registered.
    for (const auto& child : window->children) model.windows.erase(child.get());
    model.windows.erase(window);
    delete window;
    return TRUE;
}

BOOL WINAPI IsWindow(HWND window) {
    Lock lock(TheModel().mutex);
    return TheModel().windows.count(window) != 0 ? TRUE : FALSE;
}

HWND WINAPI GetParent(HWND window) {
    Lock lock(TheModel().mutex);
    return Live(TheModel(), window) != nullptr ? window->parent : nullptr;
}

// The result is the previous visibility, not success: the first show of a new dialog returns
// FALSE. Every command except SW_HIDE makes the window visible.
BOOL WINAPI ShowWindow(HWND window, int command) {
    Lock lock(TheModel().mutex);
    if (Live(TheModel(), window) == nullptr) return FALSE;
    const bool wasVisible = window->visible;
    window->visible = command != SW_HIDE;
    return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND window) {
    Lock lock(TheModel().mutex);
    return Live(TheModel(), window) != nullptr && window->visible ? TRUE : FALSE;
}

// Position and size are not stored; the result only says whether the handle is live.
BOOL WINAPI MoveWindow(HWND window, int, int, int, int, BOOL) {
    Lock lock(TheModel().mutex);
    return Live(TheModel(), window) != nullptr ? TRUE : FALSE;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    Lock lock(TheModel().mutex);
    if (Live(TheModel(), window) == nullptr) return 0;
    // The index is just a map key, so negative ones such as GWLP_USERDATA work too. A slot not set
    // before is created as 0, and that is then returned as the previous value.
    LONG_PTR& slot = window->slots[index];
    const LONG_PTR previous = slot;
    slot = value;
    return previous;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index) {
    Lock lock(TheModel().mutex);
    if (Live(TheModel(), window) == nullptr) return 0;
    // Uses find rather than operator[] so that reading an unset slot gives 0 without adding an
    // entry.
    auto it = window->slots.find(index);
    return it == window->slots.end() ? 0 : it->second;
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    return SetWindowLongPtrW(window, index, value);
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index) {
    return GetWindowLongPtrW(window, index);
}

HWND WINAPI GetDlgItem(HWND dialog, int id) {
    Lock lock(TheModel().mutex);
    return Child(TheModel(), dialog, id);
}

int WINAPI GetDlgCtrlID(HWND control) {
    Lock lock(TheModel().mutex);
    return Live(TheModel(), control) != nullptr ? control->id : 0;
}

BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text) {
    Lock lock(TheModel().mutex);
    if (Live(TheModel(), window) == nullptr) return FALSE;
    window->text = Wide(text);
    return TRUE;
}

BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text) {
    Lock lock(TheModel().mutex);
    if (Live(TheModel(), window) == nullptr) return FALSE;
    window->text = Wide(text);
    return TRUE;
}

int WINAPI GetWindowTextW(HWND window, LPWSTR text, int size) {
    Lock lock(TheModel().mutex);
    if (Live(TheModel(), window) == nullptr) {
        // The caller's buffer reads as an empty text, never as stale contents.
        if (text != nullptr && size > 0) text[0] = 0;
        return 0;
    }
    return CopyText(window->text, text, size);
}

int WINAPI GetWindowTextA(HWND window, LPSTR text, int size) {
    Lock lock(TheModel().mutex);
    if (Live(TheModel(), window) == nullptr) {
        // The caller's buffer reads as an empty text, never as stale contents.
        if (text != nullptr && size > 0) text[0] = 0;
        return 0;
    }
    return CopyText(qvm_platform::Utf16ToUtf8(window->text), text, size);
}

// An unknown id makes GetDlgItem return null, which SetWindowTextW turns into FALSE.
BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    return SetWindowTextW(GetDlgItem(dialog, id), text);
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    return SetWindowTextA(GetDlgItem(dialog, id), text);
}

// For an unknown id the null handle passes on to GetWindowTextW, which empties the buffer and
// returns 0.
UINT WINAPI GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size) {
    return static_cast<UINT>(GetWindowTextW(GetDlgItem(dialog, id), text, size));
}

UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
    return static_cast<UINT>(GetWindowTextA(GetDlgItem(dialog, id), text, size));
}

BOOL WINAPI EnableWindow(HWND window, BOOL enable) {
    Lock lock(TheModel().mutex);
    if (Live(TheModel(), window) == nullptr) return FALSE;
    const bool wasDisabled = !window->enabled;
    window->enabled = enable != FALSE;
    return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND window) {
    Lock lock(TheModel().mutex);
    return Live(TheModel(), window) != nullptr && window->enabled ? TRUE : FALSE;
}

BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
    Lock lock(TheModel().mutex);
    HWND control = Child(TheModel(), dialog, id);
    if (control == nullptr) return FALSE;
    // This is the same field that BM_SETCHECK writes and BM_GETCHECK reads, so both routes agree.
    control->checked = check;
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
    Lock lock(TheModel().mutex);
    HWND control = Child(TheModel(), dialog, id);
    // A missing control reads the same as an unchecked one.
    return control != nullptr ? control->checked : BST_UNCHECKED;
}

LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(window, message, wParam, lParam, true);
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(window, message, wParam, lParam, false);
}

LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(GetDlgItem(dialog, id), message, wParam, lParam, true);
}

LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(GetDlgItem(dialog, id), message, wParam, lParam, false);
}

// Returns at once with the preset answer, whichever buttons `type` asks for. Text is stored as
// UTF-8, so boxes from the A and W forms read alike.
int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    Model& model = TheModel();
    Lock lock(model.mutex);
    model.messageBoxes.push_back(
        {owner, qvm_platform::Utf16ToUtf8(Wide(text)), qvm_platform::Utf16ToUtf8(Wide(caption)), type});
    return model.answer;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    Model& model = TheModel();
    Lock lock(model.mutex);
    model.messageBoxes.push_back(
        {owner, text == nullptr ? "" : text, caption == nullptr ? "" : caption, type});
    return model.answer;
}

// An unregistered id empties the buffer and returns 0, the same result as a registered empty
// string.
int WINAPI LoadStringW(HINSTANCE, UINT id, LPWSTR buffer, int size) {
    Lock lock(TheModel().mutex);
    auto it = TheModel().strings.find(id);
    if (it == TheModel().strings.end()) {
        if (buffer != nullptr && size > 0) buffer[0] = 0;
        return 0;
    }
    return CopyText(it->second, buffer, size);
}

int WINAPI LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int size) {
    Lock lock(TheModel().mutex);
    auto it = TheModel().strings.find(id);
    if (it == TheModel().strings.end()) {
        if (buffer != nullptr && size > 0) buffer[0] = 0;
        return 0;
    }
    return CopyText(qvm_platform::Utf16ToUtf8(it->second), buffer, size);
}

// Registering an id again replaces its template; dialogs already created keep their own controls.
void QvmRegisterDialogTemplate(int resourceId, std::vector<QvmControlTemplate> controls) {
    Lock lock(TheModel().mutex);
    TheModel().templates[resourceId] = std::move(controls);
}

void QvmSetResourceString(UINT id, const std::string& utf8) {
    Lock lock(TheModel().mutex);
    TheModel().strings[id] = qvm_platform::Utf8ToUtf16(utf8);
}

std::vector<QvmMessageBoxRecord> QvmTakeMessageBoxes() {
    Lock lock(TheModel().mutex);
    std::vector<QvmMessageBoxRecord> taken;
    // The swap hands over the whole list and leaves the model's empty in one step, under the lock,
    // so no record is lost or returned twice.
    taken.swap(TheModel().messageBoxes);
    return taken;
}

// The answer applies to every later message box until it is set again; taking the records does not
// reset it.
void QvmSetMessageBoxAnswer(int answer) {
    Lock lock(TheModel().mutex);
    TheModel().answer = answer;
}

// Returns copies, so the list stays valid after the control changes or goes away. A dead handle
// gives an empty list.
std::vector<std::string> QvmComboItems(HWND control) {
    Lock lock(TheModel().mutex);
    std::vector<std::string> items;
    if (Live(TheModel(), control) == nullptr) return items;
    for (const std::u16string& item : control->items) items.push_back(qvm_platform::Utf16ToUtf8(item));
    return items;
}

#endif  // _WIN32
