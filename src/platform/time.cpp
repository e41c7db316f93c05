// Sleep, tick counts and calendar time of the native stand-in.
// The native stand-in only: the Windows build uses the system's own implementation.
#ifndef _WIN32

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "platform/win32.h"

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochIn100ns = 116444736000000000ull;

// Gregorian calendar from days since 1970-01-01 (H. Hinnant's civil_from_days).
void CivilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 0000-03-01, so that a counted year starts in March and the leap day falls at
    // its very end.
    days += 719468;
    // Floor division into 400-year eras of 146097 days. C++ division truncates toward zero, so
    // negative days are shifted first: -1 gives era -1, not 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365. The last term keeps the final day of an era
    // in year 399: 146096 - 100 + 4 - 1 = 145999, and 145999 / 365 = 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0. For 1970-01-01, doy is 306, so mp is 1532 / 153 = 10, day is
    // 306 - 306 + 1 = 1 and month is 10 - 9 = 1.
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began in the previous calendar
    // year, hence the added 1.
    year = static_cast<int>(yoe + era * 400) + (month <= 2 ? 1 : 0);
}

// Inverse of CivilFromDays with the same March-based year. It checks nothing, so callers must pass
// a month from 1 to 12.
std::int64_t DaysFromCivil(int year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31
    // for April, 61 for May.
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Splits seconds since 1970 into calendar fields without any time zone of its own; a caller that
// wants local time adds the offset beforehand.
void Fill(LPSYSTEMTIME time, std::int64_t unixSeconds, unsigned milliseconds) {
    std::int64_t days = unixSeconds / 86400;
    std::int64_t rest = unixSeconds % 86400;
    // Makes the remainder non-negative for times before 1970: -1 second becomes day -1 with 86399
    // left, which is 1969-12-31 23:59:59.
    if (rest < 0) rest += 86400, --days;
    int year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    time->wYear = static_cast<WORD>(year);
    time->wMonth = static_cast<WORD>(month);
    time->wDay = static_cast<WORD>(day);
    // days % 7 lies between -6 and 6, so adding 11 keeps the sum positive. Day 0 gives 11 % 7 = 4,
    // and day -1 gives 10 % 7 = 3, a Wednesday.
    time->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
    time->wHour = static_cast<WORD>(rest / 3600);
    time->wMinute = static_cast<WORD>(rest / 60 % 60);
    time->wSecond = static_cast<WORD>(rest % 60);
    time->wMilliseconds = static_cast<WORD>(milliseconds);
}

// QVM_SYSTEM_TIME pins the calendar clock for reproducible files: seconds since 1970-01-01 UTC, or
// "YYYY-MM-DDThh:mm:ss" UTC (a space for the T and a trailing Z are accepted).
std::optional<std::int64_t> PinnedUnixSeconds() {
    // The environment is read at each call, and an empty value counts as unset.
    const char* text = std::getenv("QVM_SYSTEM_TIME");
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    // Plain seconds count only if the number takes up the whole text. A date such as
    // 2024-01-02T03:04:05 stops strtoll at the first hyphen and goes on to the pattern below.
    if (*end == '\0' && seconds >= 0) return seconds;
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char sep = 0;
    int used = 0;
    // %n is not included in the count of 7. It leaves in used the offset just after the seconds,
    // where only the end of the text or a single final Z may follow.
    if (std::sscanf(text, "%4d-%2u-%2u%c%2u:%2u:%2u%n", &year, &month, &day, &sep, &hour, &minute, &second,
                    &used) == 7 &&
        (sep == 'T' || sep == ' ') && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 &&
        minute < 60 && second < 60 && (text[used] == '\0' || (text[used] == 'Z' && text[used + 1] == '\0')))
        return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    std::fprintf(stderr, "QVM_SYSTEM_TIME=%s is neither seconds since 1970 nor YYYY-MM-DDThh:mm:ss; ignored\n", text);
    return std::nullopt;
}

}  // namespace

void WINAPI Sleep(DWORD milliseconds) {
    // Zero only offers the processor to other threads; it does not wait for a set time.
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Uses the steady clock, so intervals are not disturbed by changes to the calendar clock or by
// QVM_SYSTEM_TIME.
ULONGLONG WINAPI GetTickCount64() {
    using namespace std::chrono;
    return static_cast<ULONGLONG>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

DWORD WINAPI GetTickCount() {
    // Keeps the low 32 bits, which wrap after about 49.7 days. Unsigned subtraction still gives
    // the interval across one wrap: 0x10 - 0xFFFFFFF0 = 0x20, or 32 ms.
    return static_cast<DWORD>(GetTickCount64());
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME time) {
    using namespace std::chrono;
    const std::optional<std::int64_t> pinned = PinnedUnixSeconds();
    // Both branches yield 100-ns units since 1970: pinned seconds times 10000000, or nanoseconds
    // divided by 100.
    const auto since1970 = pinned ? *pinned * 10000000
                                  : duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    const ULONGLONG value = kUnixEpochIn100ns + static_cast<ULONGLONG>(since1970);
    time->dwLowDateTime = static_cast<DWORD>(value);
    time->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Goes through GetSystemTimeAsFileTime, so a pinned time applies here too.
void WINAPI GetSystemTime(LPSYSTEMTIME time) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    FileTimeToSystemTime(&now, time);
}

void WINAPI GetLocalTime(LPSYSTEMTIME time) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // Fill knows no time zones, so the UTC offset is added to the seconds first: two hours east of
    // UTC adds 7200. A negative millisecond remainder, possible before 1970, is shown as 0.
    Fill(time, static_cast<std::int64_t>(seconds) + local.tm_gmtoff, static_cast<unsigned>(ms < 0 ? 0 : ms));
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
    const SYSTEMTIME& t = *systemTime;
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // All fields are checked before anything is written, so a refusal leaves fileTime untouched.
    // The month test must precede the kDays lookup, which it keeps in bounds. wDayOfWeek is not
    // looked at.
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > kDays[t.wMonth - 1] || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
        t.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The table lets February 29 through for every year, so the leap rule is applied here: 2000
    // passes, 1900 and 2023 do not.
    const bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    if (t.wMonth == 2 && t.wDay == 29 && !leap) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Rebases the day count to 1601. For 1970-01-01 it is 134774, which comes out below as exactly
    // kUnixEpochIn100ns.
    const std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) - DaysFromCivil(1601, 1, 1);
    const std::int64_t ms =
        ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000 + std::int64_t{t.wSecond} * 1000 + t.wMilliseconds;
    // Even the last day of year 30827 stays below 2^63 in 100-ns units, so FileTimeToSystemTime
    // can read back whatever is produced here.
    const auto value = static_cast<ULONGLONG>(ms) * 10000;
    fileTime->dwLowDateTime = static_cast<DWORD>(value);
    fileTime->dwHighDateTime = static_cast<DWORD>(value >> 32);
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    const ULONGLONG value = (ULONGLONG{fileTime->dwHighDateTime} << 32) | fileTime->dwLowDateTime;
    // Values with the top bit set are refused, which also keeps the signed conversion below in
    // range. systemTime is not written in that case.
    if (value > 0x7FFFFFFFFFFFFFFFull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto since1970 = static_cast<std::int64_t>(value) - static_cast<std::int64_t>(kUnixEpochIn100ns);
    std::int64_t seconds = since1970 / 10000000;
    std::int64_t rest = since1970 % 10000000;
    // Rounds down for times before 1970: -1 unit becomes second -1 with 9999999 left, shown as 999
    // ms. Fill needs a non-negative fraction.
    if (rest < 0) rest += 10000000, --seconds;
    Fill(systemTime, seconds, static_cast<unsigned>(rest / 10000));
    return TRUE;
}

#endif  // _WIN32
