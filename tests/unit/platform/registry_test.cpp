/*
 * Exercises the Win32-style registry calls and the REGEDIT4 text file behind them. The fixture
 * names a file in a fresh temporary directory through QVM_REGISTRY and calls QvmReloadRegistry,
 * after which a test either supplies text and queries the keys, or changes keys through the API
 * and inspects the saved text. The tree is shared by the whole process, so the variable has to
 * change before the reload, and teardown reloads once more to keep one test's keys out of the
 * next. The last test runs with the variable unset and shows that the tree then lives in memory
 * alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry.h"

namespace {

// Gives an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison in the test.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    // The stream is a temporary that dies at the end of this statement, so the text is flushed and
    // the file closed before the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Points QVM_REGISTRY at a file of the test's own and reloads the tree from it.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvm_registry_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/registry.reg";
        // The last argument overwrites a value inherited from the environment, so the tests cannot
        // touch a registry file named there.
        setenv("QVM_REGISTRY", path_.c_str(), 1);
        QvmReloadRegistry();
    }
    void TearDown() override {
        // Unset before the reload, so the tree no longer refers to the file by the time its
        // directory is removed.
        unsetenv("QVM_REGISTRY");
        QvmReloadRegistry();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string dir_;
    std::string path_;
};

// Gives 0xDEADBEEF both when the query fails and when the value is not a REG_DWORD. The status is
// stored before the type is looked at, so a value of another type reports ERROR_SUCCESS along with
// that marker.
DWORD QueryDword(HKEY key, const char* name, LSTATUS* status = nullptr) {
    DWORD value = 0, type = 0, size = sizeof value;
    const LSTATUS s = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status != nullptr) *status = s;
    return s == ERROR_SUCCESS && type == REG_DWORD ? value : 0xDEADBEEF;
}

std::string QueryString(HKEY key, const char* name) {
    char buffer[256] = {};
    DWORD type = 0, size = sizeof buffer;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return "<none>";
    return std::string(buffer);
}

TEST_F(RegistryTest, LoadsRegedit4TextWithEscapesAndDeletions) {
    // The file is written after the reload in SetUp and no further reload follows, so the test
    // relies on the text being read at the first registry call. Blob continues over a line end
    // marked by a backslash, Gone is set and then removed by "=-", and the section starting with a
    // minus deletes Old along with Sub.
    WriteAll(path_,
             "REGEDIT4\r\n\r\n"
             "; switches\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvelan]\r\n"
             "\"M4MuxShowPage\"=dword:00000001\r\n"
             "\"M4MuxDisableFP\"=dword:0000000a\r\n"
             "\"Path\"=\"C:\\\\Program Files\\\\\\\"q\\\"\"\r\n"
             "@=\"default text\"\r\n"
             "\"Blob\"=hex:01,ff,\\\r\n"
             "  7e\r\n"
             "\"Gone\"=dword:00000002\r\n"
             "\"Gone\"=-\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\\Sub]\r\n"
             "\"x\"=dword:1\r\n"
             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
             "[HKEY_NOWHERE\\Ignored]\r\n"
             "\"y\"=dword:1\r\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvelan", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(QueryDword(key, "M4MuxShowPage"), 1u);
    EXPECT_EQ(QueryDword(key, "m4muxdisablefp"), 10u);  // names ignore case
    // In the file the backslash and the quote after "Files" are each escaped by a backslash, so
    // three backslashes and a quote read back as one backslash and one quote.
    EXPECT_EQ(QueryString(key, "Path"), "C:\\Program Files\\\"q\"");
    EXPECT_EQ(QueryString(key, nullptr), "default text");
    // One byte larger than the value, so the returned size of 3 must come from the data and not
    // from the buffer.
    BYTE blob[4] = {};
    DWORD type = 0, size = sizeof blob;
    ASSERT_EQ(RegQueryValueExA(key, "Blob", nullptr, &type, blob, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(blob[0], 0x01);
    EXPECT_EQ(blob[1], 0xff);
    EXPECT_EQ(blob[2], 0x7e);
    LSTATUS status = 0;
    QueryDword(key, "Gone", &status);
    EXPECT_EQ(status, static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", 0, KEY_READ, &key),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryTest, WritesAreSavedAndReadBackAfterReload) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{D3499B7D-7B45-4024-882F-6BF6E39CF73A}\\InprocServer32", 0,
                        nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // Holds a quote and a backslash, the two characters the saved text has to escape. sizeof
    // counts the terminator as part of the REG_SZ data.
    const char module[] = "/opt/q\"vm\\qvm4muxer.ax";
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module), sizeof module),
              ERROR_SUCCESS);
    // Written through the wide call and later read through both: the narrow read gives the
    // accented letter as two UTF-8 bytes, the wide one returns the original 14 bytes, terminator
    // included.
    const WCHAR model[] = u"Both \u00E9";
    ASSERT_EQ(
        RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof model),
        ERROR_SUCCESS);
    const DWORD merit = 0x200000;
    ASSERT_EQ(RegSetValueExA(key, "Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&merit), sizeof merit),
              ERROR_SUCCESS);
    const BYTE raw[] = {0, 1, 2, 0xfe};
    ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_BINARY, raw, sizeof raw), ERROR_SUCCESS);
    RegCloseKey(key);

    // No save is requested anywhere, so the changes must have reached the file by the time the key
    // is closed.
    const std::string saved = ReadAll(path_);
    // rfind with position 0 can match at the start alone, which makes this a test for the header
    // being first. Lines are saved with a bare newline, while the loading test feeds carriage
    // returns too.
    EXPECT_EQ(saved.rfind("REGEDIT4\n", 0), 0u);
    EXPECT_NE(
        saved.find("[HKEY_CLASSES_ROOT\\CLSID\\{D3499B7D-7B45-4024-882F-6BF6E39CF73A}\\InprocServer32]"),
        std::string::npos);
    EXPECT_NE(saved.find("@=\"/opt/q\\\"vm\\\\qvm4muxer.ax\""), std::string::npos);
    EXPECT_NE(saved.find("\"Merit\"=dword:00200000"), std::string::npos);
    EXPECT_NE(saved.find("\"Raw\"=hex:00,01,02,fe"), std::string::npos);

    QvmReloadRegistry();
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_CLASSES_ROOT, "clsid\\{d3499b7d-7b45-4024-882f-6bf6e39cf73a}\\inprocserver32", 0,
                      KEY_READ, &key),
        ERROR_SUCCESS);
    // An empty name selects the default value, just as the null name used when it was set.
    EXPECT_EQ(QueryString(key, ""), module);
    EXPECT_EQ(QueryString(key, "ThreadingModel"), "Both \xC3\xA9");
    EXPECT_EQ(QueryDword(key, "Merit"), merit);
    WCHAR wide[32] = {};
    DWORD type = 0, size = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(key, u"ThreadingModel", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof model);
    EXPECT_EQ(std::u16string(wide), model);
    RegCloseKey(key);
    // A second save of the reloaded tree gives the same text.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // This Raw goes to the CLSID key itself, not to InprocServer32. Setting and deleting it leaves
    // the tree as it was, while the changes give the registry cause to save again.
    ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_BINARY, raw, sizeof raw), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "Raw"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadAll(path_), saved);
}

TEST_F(RegistryTest, QuerySizesFollowTheWin32Rules) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "T", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The length 5 leaves out the terminator, yet the queries below count it and report 6.
    ASSERT_EQ(RegSetValueExA(key, "s", 0, REG_SZ, reinterpret_cast<const BYTE*>("hello"), 5), ERROR_SUCCESS);
    DWORD size = 0, type = 0;
    // Size only: the stored string reads back terminated.
    ASSERT_EQ(RegQueryValueExA(key, "s", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    char small[3];
    // The size is capacity on entry and needed bytes on return, so it has to be set again before
    // each query with a buffer. With 3 offered, the call fails but still reports 6.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "s", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, &type, nullptr, &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);
}

TEST_F(RegistryTest, KeysWithSubkeysCannotBeDeletedAndClosedHandlesAreInvalid) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "A\\B"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    // Children must go first: once C is gone, the same delete of A\B that was refused above
    // succeeds.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "A\\B\\C"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"A\\B"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "A\\B"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[8];
    DWORD size = sizeof name;
    // A is left without subkeys, so even index 0 is past the end.
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(QueryDword(key, "x"), 0xDEADBEEF);
}

TEST_F(RegistryTest, OpenHandleNoticesItsKeyWasDeleted) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Doomed", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // The handle stays open across the deletion. Its use then reports ERROR_KEY_DELETED, unlike a
    // closed handle, which gives ERROR_INVALID_HANDLE, and it still has to be closed.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Doomed"), ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              static_cast<LSTATUS>(ERROR_KEY_DELETED));
    RegCloseKey(key);
}

TEST_F(RegistryTest, EnumeratesSubkeysInNameOrder) {
    // Created out of order, so listing by creation would give "beta,Alpha,gamma," and fail the
    // comparison.
    for (const char* name : {"beta", "Alpha", "gamma"}) {
        HKEY key = nullptr;
        const std::string path = std::string("Enum\\") + name;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::string seen;
    char name[16];
    for (DWORD i = 0;; ++i) {
        // Reset on each pass, because the call replaces the capacity with the length of the name,
        // terminator not counted. The fourth call, with index 3, fails and ends the loop.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        seen += std::string(name, size) + ",";
    }
    EXPECT_EQ(seen, "Alpha,beta,gamma,");
    RegCloseKey(key);
}

TEST(RegistryWithoutFile, WorksInMemoryWhenNoFileIsNamed) {
    unsetenv("QVM_REGISTRY");
    QvmReloadRegistry();
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Mem", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const DWORD seven = 7;
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryDword(key, "v"), 7u);
    RegCloseKey(key);
    // With no file to read from, a reload empties the tree, so Mem is gone and nothing is left
    // over for later tests.
    QvmReloadRegistry();
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Mem", 0, KEY_READ, &key),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
