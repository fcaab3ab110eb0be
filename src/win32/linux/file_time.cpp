// FileTimeToLocalFileTime and FileTimeToSystemTime.
#include <time.h>

#include <cstdint>

#include "civil_date.h"
#include "layer.h"
#include "win32.h"

using namespace lystrel;

namespace {

// FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC, so a millisecond is 10,000 of
// them and a day 864,000,000,000.
constexpr uint64_t kPerMillisecond = 10000ull;
constexpr uint64_t kPerSecond = 10000000ull;
constexpr uint64_t kPerDay = 86400ull * kPerSecond;
// 1601-01-01 was a Monday.
constexpr unsigned kFirstDayOfWeek = 1;

// Joins the two DWORD halves into the one 64-bit count, the high half shifted up 32 bits.
uint64_t ValueOf(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    if (lpFileTime == nullptr || lpLocalFileTime == nullptr) {
        win32::SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The offset in force now, daylight saving of today included.
    const time_t now = time(nullptr);
    struct tm local;
    long offsetSeconds = 0;
    // If localtime_r fails, the offset stays 0 and the time passes through unchanged.
    if (localtime_r(&now, &local) != nullptr) offsetSeconds = local.tm_gmtoff;
    // Unsigned arithmetic: a time before 1601 wraps to a value that
    // FileTimeToSystemTime refuses.
    const uint64_t offset = static_cast<uint64_t>(static_cast<int64_t>(offsetSeconds)) * kPerSecond;
    // A negative offset adds as its wrapped form, e.g. -3600 s becomes 2^64 - 36,000,000,000,
    // which subtracts 36,000,000,000.
    const uint64_t value = ValueOf(*lpFileTime) + offset;
    lpLocalFileTime->dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    lpLocalFileTime->dwHighDateTime = static_cast<DWORD>(value >> 32);
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    if (lpFileTime == nullptr || lpSystemTime == nullptr) {
        win32::SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t value = ValueOf(*lpFileTime);
    // Counts of 2^63 and above are refused, so the day count cast to int64_t below cannot turn
    // negative.
    if (value >= 0x8000000000000000ull) {
        win32::SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t days = value / kPerDay;
    const uint64_t inDay = value % kPerDay;
    int64_t year;
    unsigned month;
    unsigned day;
    // CivilFromDays counts days from 1970, so the days since 1601 are shifted back by the span
    // between the two epochs.
    win32::CivilFromDays(static_cast<int64_t>(days) - win32::kDaysFrom1601To1970, year, month, day);
    lpSystemTime->wYear = static_cast<WORD>(year);
    lpSystemTime->wMonth = static_cast<WORD>(month);
    // Day 0 was a Monday, so the result runs 0 for Sunday to 6 for Saturday: days 6 gives (6 + 1)
    // % 7 = 0, a Sunday.
    lpSystemTime->wDayOfWeek = static_cast<WORD>((days + kFirstDayOfWeek) % 7);
    lpSystemTime->wDay = static_cast<WORD>(day);
    // inDay is less than a day, so the hour stays 0-23; 452,967,890,000 gives 12 h, 754 % 60 = 34
    // min, 45,296 % 60 = 56 s and 45,296,789 % 1000 = 789 ms.
    lpSystemTime->wHour = static_cast<WORD>(inDay / (3600 * kPerSecond));
    lpSystemTime->wMinute = static_cast<WORD>(inDay / (60 * kPerSecond) % 60);
    lpSystemTime->wSecond = static_cast<WORD>(inDay / kPerSecond % 60);
    lpSystemTime->wMilliseconds = static_cast<WORD>(inDay / kPerMillisecond % 1000);
    return TRUE;
}
