// The page's dialog as the native model builds it matches the resource script of the Windows module,
// and the page is a class of the module.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "page_harness.h"
#include "platform/base/class_factory.h"
#include "ui/comn_prop_template.h"

namespace {

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, not an error, which is why the test
    // below checks that the script is not empty.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using Control = std::tuple<int, QvmControlKind, std::string, bool>;  // id, kind, text, enabled

// The controls of the DIALOGEX in the script, ids resolved through resource.h.
std::multiset<Control> ScriptControls(const std::string& script, const std::map<std::string, int>& ids) {
    // Labels and group boxes are one kind in the native model, so two script keywords map to
    // Static.
    static const std::map<std::string, QvmControlKind> kinds = {
        {"LTEXT", QvmControlKind::Static},          {"GROUPBOX", QvmControlKind::Static},
        {"EDITTEXT", QvmControlKind::Edit},         {"COMBOBOX", QvmControlKind::ComboBox},
        {"AUTOCHECKBOX", QvmControlKind::CheckBox},
    };
    // The raw string needs the re delimiter because the pattern itself contains a closing bracket
    // followed by a quote, which would end a plain raw string.
    const std::regex withText(R"re(^\s*([A-Z]+)\s+"([^"]*)",\s*(\w+),(.*)$)re");
    const std::regex withoutText(R"re(^\s*([A-Z]+)\s+(\w+),(.*)$)re");
    // A multiset ignores order but counts duplicates, so identical entries sharing an id must
    // occur equally often on both sides.
    std::multiset<Control> controls;
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        std::string keyword, text, id, rest;
        if (std::regex_match(line, m, withText)) {
            keyword = m[1], text = m[2], id = m[3], rest = m[4];
        } else if (std::regex_match(line, m, withoutText)) {
            keyword = m[1], id = m[2], rest = m[3];
        } else {
            continue;
        }
        auto kind = kinds.find(keyword);
        // Some lines have the shape of a control without being one: FONT 8, "Microsoft Sans Serif"
        // matches withoutText with 8 as its id, and is dropped here.
        if (kind == kinds.end()) continue;
        // Names the unknown id in the report before at() throws for it.
        EXPECT_TRUE(ids.count(id)) << id;
        // A control counts as enabled unless its remaining text contains WS_DISABLED.
        controls.insert({ids.at(id), kind->second, text, rest.find("WS_DISABLED") == std::string::npos});
    }
    return controls;
}

TEST(PageTemplate, NativeDialogMatchesTheResourceScript) {
    std::map<std::string, int> ids;
    // Accepts an optional bracket and a minus sign, so a define such as (-1) is read too.
    const std::regex define(R"(#define\s+(\w+)\s+\(?(-?\d+)\)?)");
    const std::string header = ReadFile(QVM_SOURCE_DIR "/src/ui/resource.h");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it)
        ids[(*it)[1]] = std::stoi((*it)[2]);
    const std::string script = ReadFile(QVM_SOURCE_DIR "/src/ui/qvm4muxer.rc");
    ASSERT_FALSE(script.empty());

    std::multiset<Control> native;
    for (const QvmControlTemplate& control : ComnPropControls())
        native.insert({control.id, control.kind, control.text, control.enabled});
    EXPECT_EQ(ScriptControls(script, ids), native);
    // Equality alone would also hold if both sides were empty; the fixed count rules that out.
    EXPECT_EQ(native.size(), 28u);

    EXPECT_NE(script.find("IDD_COMN_PROP_PAGE DIALOGEX 0, 0, 242, 184"), std::string::npos);
    // The newline in the searched text means no further style may follow WS_CHILD.
    EXPECT_NE(script.find("STYLE DS_SETFONT | WS_CHILD\n"), std::string::npos);
    EXPECT_NE(script.find("FONT 8, \"Microsoft Sans Serif\""), std::string::npos);
    EXPECT_NE(script.find("IDS_COMN_PROP_TITLE \"Setting\""), std::string::npos);
    EXPECT_EQ(ids.at("IDD_COMN_PROP_PAGE"), 101);
    EXPECT_EQ(ids.at("IDS_COMN_PROP_TITLE"), 1);
}

TEST(PageTemplate, TitleIsSetting) {
    PageHarness ui;
    PROPPAGEINFO info{};
    ASSERT_EQ(ui.Frame()->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.pszTitle)), u"Setting");
    // The caller owns the returned title and frees it with the COM task allocator.
    CoTaskMemFree(info.pszTitle);
}

TEST(PageTemplate, ThePageIsTheModulesSecondClass) {
    // Guards the index below: with fewer than two entries the test stops here.
    ASSERT_GE(g_cTemplates, 2);
    const CFactoryTemplate& t = g_Templates[1];
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t.m_Name)),
              u"Quorvelan MPEG-4 Muxer Property Page");
    EXPECT_TRUE(IsEqualGUID(*t.m_ClsID, CLSID_QVM4MuxerPropertyPage));
    EXPECT_EQ(t.m_lpfnNew, &ComnPropPage::CreateInstance);
    EXPECT_EQ(t.m_lpfnInit, nullptr);
    EXPECT_EQ(t.m_pAMovieSetup_Filter, nullptr);

    // Goes the way a COM client would, from the module's exported function through the class
    // factory to the page interface.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        DllGetClassObject(CLSID_QVM4MuxerPropertyPage, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    IPropertyPage* page = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    // The page must outlive its factory, so the factory is released before the page is used.
    factory->Release();
    ASSERT_NE(page, nullptr);
    page->Release();
}

TEST(PageTemplate, CreateFunctionLeavesTheStatusAlone) {
    // Starts from a code that success would not produce, so a write to the status by
    // CreateInstance would show.
    HRESULT status = E_UNEXPECTED;
    CUnknown* page = ComnPropPage::CreateInstance(nullptr, &status);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(status, E_UNEXPECTED);
    // Taking a reference and releasing it disposes of the page, as the test holds no other.
    page->NonDelegatingAddRef();
    page->NonDelegatingRelease();
}

}  // namespace
