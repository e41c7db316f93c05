/*
 * Drives text conversion, Win32-style string calls and calendar functions with fixed inputs and
 * exact expected results. Text goes from UTF-8 to UTF-16 and back, and dates go from SYSTEMTIME to
 * FILETIME and back, so one direction checks the other. Failing conversions must return zero or
 * false, and GetLastError is read straight after the code page failures. The clock tests depend on
 * the process environment, so QVM_SYSTEM_TIME has to be unset again before another test reads the
 * running clock.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/utf.h"
#include "platform/win32.h"

namespace {

TEST(Utf, RoundTripsAllPlanesAndReplacesIllFormedInput) {
    const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC";  // A é € 🎬
    const std::u16string utf16 = qvm_platform::Utf8ToUtf16(utf8);
    // The last character needs a surrogate pair: U+1F3AC less 0x10000 is 0xF3AC, whose upper ten
    // bits give 0xD83C and lower ten bits 0xDFAC.
    EXPECT_EQ(utf16, (std::u16string{u'A', 0x00E9, 0x20AC, 0xD83C, 0xDFAC}));
    EXPECT_EQ(qvm_platform::Utf16ToUtf8(utf16), utf8);

    struct Case {
        std::string in;
        std::u16string out;
    };
    // One bad sequence yields one U+FFFD, not one per byte, and decoding resumes at the next good
    // character, so the z in the last case survives.
    const Case cases[] = {
        {"\xFF", u"\uFFFD"},          // not a lead byte
        {"\xC3", u"\uFFFD"},          // truncated sequence
        {"\xC0\xAF", u"\uFFFD"},      // overlong
        {"\xED\xA0\x80", u"\uFFFD"},  // encoded surrogate
        {"a\xE2\x82z", u"a\uFFFDz"},  // broken in the middle
    };
    for (const Case& c : cases) EXPECT_EQ(qvm_platform::Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_EQ(qvm_platform::Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
}

TEST(CodePages, SizeQueryThenConversionIncludingTheTerminator) {
    const char* text = "h\xC3\xA9llo";
    // A length of -1 means the input ends at its terminator, which is then counted: five
    // characters plus one make 6. The zero-sized output only asks for that count.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    EXPECT_EQ(needed, 6);
    WCHAR wide[6];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 6), 6);
    EXPECT_EQ(std::u16string(wide), u"h\u00E9llo");
    // One unit short is a failure, not a truncation. The text and terminator already in wide must
    // survive it, because the conversions below read wide again.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    char back[8];
    // Seven bytes: é takes two, the other four letters one each, and the terminator one.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr), 7);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, 8, nullptr, nullptr), 7);
    EXPECT_STREQ(back, text);
    // An explicit count converts exactly that many units, without a terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, 1, back, 8, nullptr, nullptr), 1);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, text, -1, wide, 6), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WideStrings, LengthCopyCompare) {
    WCHAR buffer[8];
    EXPECT_EQ(lstrlenW(u"abc"), 3);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    // The count includes the terminator, so 8 leaves room for seven characters.
    lstrcpynW(buffer, u"abcdefghij", 8);
    EXPECT_EQ(std::u16string(buffer), u"abcdefg");
    lstrcpyW(buffer, u"ab");
    lstrcatW(buffer, u"cd");
    EXPECT_EQ(std::u16string(buffer), u"abcd");
    EXPECT_EQ(lstrcmpW(u"abc", u"abc"), 0);
    EXPECT_LT(lstrcmpW(u"abc", u"abd"), 0);
    EXPECT_GT(lstrcmpW(u"abcd", u"abc"), 0);
    char narrow[4];
    lstrcpynA(narrow, "hello", 4);
    EXPECT_STREQ(narrow, "hel");
}

TEST(CalendarTime, KnownDatesConvertBothWays) {
    struct Case {
        // FILETIME counts 100 ns steps from the start of 1601, hence 0 for the first case. In the
        // third, 789 ms contributes the trailing 7890000.
        SYSTEMTIME time;
        ULONGLONG fileTime;
    };
    const Case cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
        {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
        {{2024, 12, 2, 31, 23, 59, 59, 999}, 133801631999990000ull},
    };
    for (const Case& c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft));
        EXPECT_EQ((ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime, c.fileTime) << c.time.wYear;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.time.wYear);
        EXPECT_EQ(back.wMonth, c.time.wMonth);
        EXPECT_EQ(back.wDay, c.time.wDay);
        // A FILETIME carries no weekday, so this value has to be computed from the date on the way
        // back.
        EXPECT_EQ(back.wDayOfWeek, c.time.wDayOfWeek);
        EXPECT_EQ(back.wHour, c.time.wHour);
        EXPECT_EQ(back.wMinute, c.time.wMinute);
        EXPECT_EQ(back.wSecond, c.time.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
    }
}

TEST(CalendarTime, InvalidDatesAreRefused) {
    // These cover 1900 (divisible by 100 but not 400), month 13, April 31, a year before the 1601
    // epoch and hour 24.
    const SYSTEMTIME bad[] = {
        {2023, 2, 0, 29, 0, 0, 0, 0},  // not a leap year
        {1900, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 4, 0, 31, 0, 0, 0, 0},
        {1600, 1, 0, 1, 0, 0, 0, 0},  {2024, 1, 0, 1, 24, 0, 0, 0},
    };
    for (const SYSTEMTIME& t : bad) {
        FILETIME ft{};
        EXPECT_FALSE(SystemTimeToFileTime(&t, &ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    }
}

TEST(CalendarTime, SystemTimeIsNow) {
    SYSTEMTIME now{};
    // This clock is read first and only to the millisecond, so the direct reading below cannot be
    // smaller unless the clock is set back.
    GetSystemTime(&now);
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&now, &ft));
    FILETIME direct{};
    GetSystemTimeAsFileTime(&direct);
    const ULONGLONG a = (ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    const ULONGLONG b = (ULONGLONG{direct.dwHighDateTime} << 32) | direct.dwLowDateTime;
    EXPECT_GE(b, a);
    EXPECT_LT(b - a, 50000000ull);  // within 5 s
    EXPECT_GE(now.wYear, 2024);
}

// QVM_SYSTEM_TIME pins the clock in both of its forms and leaves it running for anything else.
TEST(CalendarTime, PinnedClock) {
    struct Case {
        const char* value;
        bool pinned;
        WORD year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {"1709210096", true, 2024, 2, 29, 12, 34, 56},        {"2024-02-29T12:34:56Z", true, 2024, 2, 29, 12, 34, 56},
        {"2024-02-29 12:34:56", true, 2024, 2, 29, 12, 34, 56}, {"0", true, 1970, 1, 1, 0, 0, 0},
        {"2024-13-01T00:00:00", false, 0, 0, 0, 0, 0, 0},      {"2024-02-29T12:34:56+01", false, 0, 0, 0, 0, 0, 0},
        {"-5", false, 0, 0, 0, 0, 0, 0},                        {"soon", false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The variable is changed for each case, so GetSystemTime must look at it on each call; a
        // remembered value would fail the next case.
        setenv("QVM_SYSTEM_TIME", c.value, 1);
        SYSTEMTIME t{};
        GetSystemTime(&t);
        unsetenv("QVM_SYSTEM_TIME");
        if (c.pinned) {
            EXPECT_EQ(t.wYear, c.year) << c.value;
            EXPECT_EQ(t.wMonth, c.month) << c.value;
            EXPECT_EQ(t.wDay, c.day) << c.value;
            EXPECT_EQ(t.wHour, c.hour) << c.value;
            EXPECT_EQ(t.wMinute, c.minute) << c.value;
            EXPECT_EQ(t.wSecond, c.second) << c.value;
        } else {
            EXPECT_GE(t.wYear, 2024) << c.value;  // the running clock
        }
    }
}

}  // namespace
