/*
 * Checks what AMovieDllRegisterServer2 writes to and removes from the registry for the entries of
 * g_Templates. Each test starts with a fresh in-process registry that holds one unrelated class
 * key, calls the registration and reads the keys back through small helpers. Expected values come
 * from the setup tables of the test module, so a change there has to be repeated here. The helpers
 * return marker values instead of failing, which lets a missing entry show up in the comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "module_templates.h"
#include "platform/registry.h"

namespace {

// Registry form with braces and upper-case digits: 38 characters plus the terminator, which fits
// the 40 bytes.
std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    // Closed at once, so no open handle is left to affect a later removal.
    RegCloseKey(key);
    return true;
}

// The string value, or "<missing>".
std::string ReadString(const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return "<missing>";
    }
    char data[512] = {};
    DWORD size = sizeof(data);
    DWORD type = 0;
    // A null name reads the default value of the key.
    const LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    // A value of another type also counts as missing, so the tests check the type along with the
    // text.
    return status == ERROR_SUCCESS && type == REG_SZ ? std::string(data) : "<missing>";
}

DWORD ReadDword(const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return 0xDEADBEEF;
    }
    DWORD value = 0xDEADBEEF;
    DWORD size = sizeof(value);
    DWORD type = 0;
    // If the query fails, type stays 0 and the marker is returned below, the same as for a missing
    // key or a value that is no DWORD.
    RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return type == REG_DWORD ? value : 0xDEADBEEF;
}

class Registration : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty in-process registry, not saved anywhere.
        unsetenv("QVM_REGISTRY");
        // Reloading comes after unsetenv, so the variable is already gone when the registry is set
        // up again.
        QvmReloadRegistry();
        HKEY other = nullptr;
        // A class that the module does not own; unregistration has to leave it in place.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, kNeighbour, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_WRITE, nullptr, &other, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(other);
    }
    // Drops the keys a test wrote, so they do not reach the next one.
    void TearDown() override { QvmReloadRegistry(); }

    static constexpr const char* kNeighbour = "CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32";
    const std::string sinkKey = "CLSID\\" + GuidText(kTestSinkClsid);
    const std::string failingKey = "CLSID\\" + GuidText(kFailingClsid);
    // The filter entry sits outside the class key, so removing the class does not remove it and it
    // needs its own check.
    const std::string instanceKey =
        "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + GuidText(kTestSinkClsid);
};

TEST_F(Registration, RegistersEveryClassAndTheFilterEntry) {
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);

    EXPECT_EQ(ReadString(sinkKey, nullptr), "Test Sink");
    EXPECT_NE(ReadString(sinkKey + "\\InprocServer32", nullptr), "<missing>");
    // The module path depends on the build, so the test only asks that it is present and not
    // empty.
    EXPECT_NE(ReadString(sinkKey + "\\InprocServer32", nullptr), "");
    EXPECT_EQ(ReadString(sinkKey + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(ReadString(failingKey, nullptr), "Failing Class");
    EXPECT_EQ(ReadString(failingKey + "\\InprocServer32", "ThreadingModel"), "Both");

    EXPECT_EQ(ReadString(instanceKey, "FriendlyName"), "Test Sink");
    EXPECT_EQ(ReadString(instanceKey, "CLSID"), GuidText(kTestSinkClsid));
    EXPECT_EQ(ReadDword(instanceKey, "Merit"), 0x200000u);
    // The flags follow kPins: the input pin has output FALSE and many TRUE, giving 0 and 1, and
    // the output pin has the reverse.
    EXPECT_EQ(ReadDword(instanceKey + "\\Pins\\Input", "Output"), 0u);
    EXPECT_EQ(ReadDword(instanceKey + "\\Pins\\Input", "ManyInstances"), 1u);
    EXPECT_EQ(ReadDword(instanceKey + "\\Pins\\Output", "Output"), 1u);
    EXPECT_EQ(ReadDword(instanceKey + "\\Pins\\Output", "ManyInstances"), 0u);
    EXPECT_EQ(ReadString(instanceKey + "\\Pins\\Input\\Types\\0", "MajorType"), GuidText(MEDIATYPE_Video));
    EXPECT_EQ(ReadString(instanceKey + "\\Pins\\Input\\Types\\1", "MajorType"), GuidText(MEDIATYPE_Audio));
    // A null subtype is written out as a GUID of zeros, not left out.
    EXPECT_EQ(ReadString(instanceKey + "\\Pins\\Input\\Types\\1", "SubType"), GuidText(GUID_NULL));
    // The input pin declares two types, numbered 0 and 1, so a key 2 would mean that the loop ran
    // past the count.
    EXPECT_FALSE(KeyExists(instanceKey + "\\Pins\\Input\\Types\\2"));
    EXPECT_EQ(ReadString(instanceKey + "\\Pins\\Output\\Types\\0", "MajorType"), GuidText(MEDIATYPE_Stream));
    // A template without setup data has no filter entry.
    EXPECT_FALSE(
        KeyExists("CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + GuidText(kFailingClsid)));
}

TEST_F(Registration, UnregistrationRemovesBothAndNothingElse) {
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    // Makes sure the entry was there, since its absence after removal would otherwise prove
    // nothing.
    ASSERT_TRUE(KeyExists(instanceKey));
    ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
    EXPECT_FALSE(KeyExists(sinkKey));
    EXPECT_FALSE(KeyExists(failingKey));
    EXPECT_FALSE(KeyExists(instanceKey));
    EXPECT_TRUE(KeyExists(kNeighbour));
    // Removing again finds nothing and still succeeds.
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
}

}  // namespace
