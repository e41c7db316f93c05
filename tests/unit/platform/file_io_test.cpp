/*
 * Exercises the Win32 file calls that the platform layer offers on a POSIX system: opening,
 * sharing, seeking, reading, writing, truncating and deleting. The tests work on real files in a
 * temporary directory and check the return value together with GetLastError, since callers depend
 * on both. The error has to be read straight after the call it belongs to, before another call can
 * replace it.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <string>

#include "platform/utf.h"
#include "platform/win32.h"

namespace {

// A fresh directory per test, removed with its files afterwards.
class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qvm_file_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Joins the name to the test's directory and converts it to the UTF-16 that CreateFileW takes.
    // An empty name gives the directory itself with a trailing slash.
    std::u16string Path(const std::string& name) const {
        return qvm_platform::Utf8ToUtf16(dir_ + "/" + name);
    }

    // Shares reading only. A file opened for writing through this helper therefore shuts out a
    // second writer until its handle is closed.
    HANDLE Open(const std::u16string& path, DWORD access, DWORD disposition) const {
        return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }

    std::string dir_;
};

TEST_F(FileTest, WriteSeekReadAndSize) {
    const std::u16string path = Path("data.bin");
    HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A file that CREATE_ALWAYS had to create leaves the error at success; one that was there
    // before would give ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    const char text[] = "0123456789";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, text, 10, &written, nullptr));
    EXPECT_EQ(written, 10u);
    // Starts at 77 to show that the call writes the high half, even when that is 0.
    DWORD high = 77;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);

    // The position from here on: seek to 3, read 4 bytes to reach 7, go back 2 to 5, then 1 before
    // the end of 10 bytes, which is 9. One byte is left for the next read.
    EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_BEGIN), 3u);
    char buffer[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, buffer, 4, &read, nullptr));
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_CURRENT), 5u);
    EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_END), 9u);

    // Reading at the end succeeds with fewer (here: no) bytes.
    ASSERT_TRUE(ReadFile(file, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 1u);
    ASSERT_TRUE(ReadFile(file, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FileTest, SeekWithHighPartReachesBeyondFourGiB) {
    HANDLE file = Open(Path("sparse.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The high part is both input and output. Going in, 1 asks for 1 * 2^32 + 16; coming back, it
    // holds the upper half of the new position.
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(file, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    // A move by 0 from the current position only asks where the pointer is: 16 is returned and
    // high changes from 0 to 1.
    high = 0;
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_CURRENT), 16u);
    EXPECT_EQ(high, 1);
    // Without a high part a position past 4 GiB cannot be reported: the call fails and stays put.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    LARGE_INTEGER none{};
    LARGE_INTEGER position{};
    // Reports the position as one 64-bit number, which shows that the failed call above has not
    // moved the pointer.
    ASSERT_TRUE(SetFilePointerEx(file, none, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, (LONGLONG{1} << 32) + 16);
    CloseHandle(file);
}

TEST_F(FileTest, NegativeSeekFailsAndKeepsThePosition) {
    HANDLE file = Open(Path("neg.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    // 4 - 5 would be -1, so the call is refused, and the next query still finds 4.
    EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 4u);
    // 7 is none of the three move methods and is rejected as a bad parameter.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(file);
}

TEST_F(FileTest, DispositionsAndTheirErrors) {
    const std::u16string path = Path("d.bin");
    EXPECT_EQ(Open(path, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing parent directory is reported with the same code as a missing file.
    EXPECT_EQ(Open(Path("missing/d.bin"), GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // CREATE_NEW works only while the file does not exist. The three bytes written next let the
    // later steps tell a kept file from an emptied one.
    HANDLE created = Open(path, GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(created, "abc", 3, &written, nullptr);
    CloseHandle(created);

    EXPECT_EQ(Open(path, GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    // The open succeeds and still sets an error code: ERROR_ALREADY_EXISTS tells the caller that
    // the file was there before. OPEN_ALWAYS keeps its 3 bytes.
    HANDLE kept = Open(path, GENERIC_READ, OPEN_ALWAYS);
    ASSERT_NE(kept, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(kept, nullptr), 3u);
    CloseHandle(kept);

    // Same success and same code, but CREATE_ALWAYS empties the file.
    HANDLE truncated = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(truncated, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(truncated, nullptr), 0u);
    CloseHandle(truncated);

    EXPECT_EQ(Open(Path(""), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(Path(""), GENERIC_READ, 99), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // the directory itself cannot be opened as a file
}

TEST_F(FileTest, AccessModeIsEnforcedPerHandle) {
    const std::u16string path = Path("ro.bin");
    HANDLE writer = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
    char byte = 0;
    // Starts at 5 so that the check below can tell that a refused read sets the count to 0.
    DWORD done = 5;
    EXPECT_FALSE(ReadFile(writer, &byte, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(done, 0u);
    CloseHandle(writer);
    HANDLE reader = Open(path, GENERIC_READ, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(reader, &byte, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(reader);
}

// A writer that shares only reading keeps other writers out while its handle is open, as Windows does:
// the refused opener gets a sharing violation and truncates nothing; readers are not held back.
TEST_F(FileTest, AWriterThatSharesOnlyReadingKeepsOtherWritersOut) {
    const std::u16string path = Path("held.bin");
    HANDLE holder = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(holder, "abcdef", 6, &written, nullptr));
    // The access and sharing of each second open, and whether it may succeed while the holder is
    // open. The last row shows that being willing to share writing does not help: the holder's own
    // share mode decides.
    const struct {
        const char* name;
        DWORD access, share, disposition;
        bool opens;
    } cases[] = {
        {"second writer, create always", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, false},
        {"second writer, truncate", GENERIC_WRITE, FILE_SHARE_READ, TRUNCATE_EXISTING, false},
        {"second writer, open existing", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, false},
        {"reader", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, true},
        {"writer sharing writes", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE h = CreateFileW(path.c_str(), c.access, c.share, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
        // Checked after each attempt: the refused rows that would truncate must leave the 6 bytes
        // in place, so the sharing test has to come before any truncation.
        EXPECT_EQ(GetFileSize(holder, nullptr), 6u);
    }
    CloseHandle(holder);
    // Writers that share writing hold each other back only from a writer that does not.
    HANDLE shared[2];
    for (HANDLE& h : shared) {
        h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
    }
    // Two writers are open, and this one shares reading only, so it conflicts with them although
    // they would admit it.
    EXPECT_EQ(Open(path, GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    for (HANDLE h : shared) CloseHandle(h);
    // With both handles closed the same call succeeds and empties the file, so closing has to give
    // up the hold.
    HANDLE after = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(after, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(after, nullptr), 0u);
    CloseHandle(after);
}

TEST_F(FileTest, OverlappedOffsetReadsAndWritesAtThatPosition) {
    HANDLE file = Open(Path("ov.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    DWORD done = 0;
    WriteFile(file, "abcdef", 6, &done, nullptr);
    OVERLAPPED at{};
    // The offset in the structure replaces the file pointer for this one call. Writing XY at 2
    // turns abcdef into abXYef, and reading 4 bytes from 1 gives bXYe.
    at.Offset = 2;
    WriteFile(file, "XY", 2, &done, &at);
    at.Offset = 1;
    char buffer[4] = {};
    ASSERT_TRUE(ReadFile(file, buffer, 4, &done, &at));
    EXPECT_EQ(std::string(buffer, done), "bXYe");
    CloseHandle(file);
}

TEST_F(FileTest, Utf16PathsAreStoredAsUtf8) {
    const std::u16string path = Path("\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAC.bin");  // "été 🎬.bin"
    HANDLE file = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // Looks the file up through the POSIX call with the UTF-8 bytes, independently of the
    // conversion under test. The name includes a character outside the basic plane, which takes a
    // surrogate pair in UTF-16.
    EXPECT_EQ(access((dir_ + "/\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAC.bin").c_str(), F_OK), 0);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, EndOfFileTruncatesAtThePointer) {
    HANDLE file = Open(Path("t.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    DWORD done = 0;
    WriteFile(file, "0123456789", 10, &done, nullptr);
    // Writing left the pointer at 10. Moved back to 4, it marks the new end, so the last six bytes
    // are cut off.
    SetFilePointer(file, 4, nullptr, FILE_BEGIN);
    ASSERT_TRUE(SetEndOfFile(file));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 4);
    CloseHandle(file);
}

// An event is a valid handle of another sort, so the file calls have to check what a handle refers
// to and not just that it exists. INVALID_HANDLE_VALUE, the result of a failed open, gives the
// same error.
TEST(FileHandles, OperationsOnNonFileHandlesFail) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD done = 0;
    char byte = 0;
    EXPECT_FALSE(ReadFile(event, &byte, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(event, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, &byte, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
