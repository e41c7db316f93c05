/*
 * Supplies the property page's dialog to the native dialog model on builds without Windows
 * resources: one function builds the control list, the other hands it over together with the title
 * string.
 */
#include "ui/comn_prop_template.h"

#ifndef _WIN32

#include <mutex>

#include "ui/resource.h"

// The list is built anew on each call and belongs to the caller. Labels share IDC_STATIC, so an id
// lookup can single out only the other controls. The file type combo starts without items;
// FileTypeCombo::Fill adds them at run time.
std::vector<QvmControlTemplate> ComnPropControls() {
    using K = QvmControlKind;
    return {
        {IDC_STATIC, K::Static, "File Type : "},
        {IDC_FILE_TYPE, K::ComboBox, ""},
        {IDC_STATIC, K::Static, "Video BitRate (kbps)"},
        {IDC_STATIC, K::Static, "Max :"},
        {IDC_VIDEO_MAX, K::Edit, "", false},
        {IDC_STATIC, K::Static, "Avg :"},
        {IDC_VIDEO_AVG, K::Edit, ""},
        {IDC_STATIC, K::Static, "Audio BitRate (kbps)"},
        {IDC_STATIC, K::Static, "Max :"},
        {IDC_AUDIO_MAX, K::Edit, ""},
        {IDC_STATIC, K::Static, "Avg :"},
        {IDC_AUDIO_AVG, K::Edit, ""},
        {IDC_STATIC, K::Static, "File Information (PSP only)"},
        {IDC_STATIC, K::Static, "Description :"},
        {IDC_DESCRIPTION, K::Edit, ""},
        {IDC_STATIC, K::Static, "Original modification time : (yyyy/mm/dd hh:mm:ss)"},
        {IDC_YEAR, K::Edit, ""},
        {IDC_STATIC, K::Static, "/"},
        {IDC_MONTH, K::Edit, ""},
        {IDC_STATIC, K::Static, "/"},
        {IDC_DAY, K::Edit, ""},
        {IDC_HOUR, K::Edit, ""},
        {IDC_STATIC, K::Static, " : "},
        {IDC_MINUTE, K::Edit, ""},
        {IDC_STATIC, K::Static, " : "},
        {IDC_SECOND, K::Edit, ""},
        {IDC_INTERLEAVE_CONTROL, K::CheckBox, "Interleave Control"},
        {IDC_INTERLEAVE_FULL, K::CheckBox, "Interleave Full"},
    };
}

void RegisterComnPropTemplate() {
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished, so both registrations are in
    // place when a call returns.
    std::call_once(once, [] {
        QvmRegisterDialogTemplate(IDD_COMN_PROP_PAGE, ComnPropControls());
        QvmSetResourceString(IDS_COMN_PROP_TITLE, "Setting");
    });
}

#endif  // _WIN32
