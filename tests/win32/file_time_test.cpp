// FileTimeToSystemTime and FileTimeToLocalFileTime.
#include <gtest/gtest.h>

#include <time.h>

#include <cstring>

#include "time_zone.h"
#include "win32.h"

namespace lystrel::test {
namespace {

// Packs a 64-bit tick count into the two 32-bit halves of a FILETIME. For example, 0x100000002
// gives a high half of 1 and a low half of 2. ValueOf below rejoins them.
FILETIME Make(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

uint64_t ValueOf(const FILETIME& time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// One second in FILETIME ticks, so each tick is 100 ns. For example, 1230000 ticks is 123 ms.
constexpr uint64_t kSecond = 10000000ull;
// The FILETIME tick count at 1970-01-01 00:00 UTC. The "unix epoch" case checks it, and Unix
// seconds times kSecond are added to it.
constexpr uint64_t kUnixEpoch = 116444736000000000ull;

TEST(FileTimeToSystemTime, CalendarFields) {
    struct Case {
        const char* name;
        uint64_t value;
        SYSTEMTIME fields;  // year, month, day of week, day, hour, minute, second, ms
    } cases[] = {
        {"zero", 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {"unix epoch", kUnixEpoch, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {"2019-02-03 09:07:05.123", kUnixEpoch + 1549184825ull * kSecond + 1230000, {2019, 2, 0, 3, 9, 7, 5, 123}},
        {"leap day 2000", kUnixEpoch + 951782400ull * kSecond, {2000, 2, 2, 29, 0, 0, 0, 0}},
        {"last instant of 1999", kUnixEpoch + 946684799ull * kSecond + 9999999, {1999, 12, 5, 31, 23, 59, 59, 999}},
        {"year 9999 end", kUnixEpoch + 253402300799ull * kSecond, {9999, 12, 5, 31, 23, 59, 59, 0}},
        {"year 10000", kUnixEpoch + 253402300800ull * kSecond, {10000, 1, 6, 1, 0, 0, 0, 0}},
        {"largest", 0x7FFFFFFFFFFFFFFFull, {30828, 9, 4, 14, 2, 48, 5, 477}},
    };
    // Each case converts one tick count and compares all eight calendar fields. SCOPED_TRACE names
    // the case in any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FILETIME time = Make(c.value);
        SYSTEMTIME fields;
        // Fills the output with 0xFF first, so a field the conversion never writes reads 65535 and
        // fails rather than matching by chance.
        std::memset(&fields, 0xFF, sizeof fields);
        ASSERT_TRUE(FileTimeToSystemTime(&time, &fields));
        EXPECT_EQ(c.fields.wYear, fields.wYear);
        EXPECT_EQ(c.fields.wMonth, fields.wMonth);
        EXPECT_EQ(c.fields.wDayOfWeek, fields.wDayOfWeek);
        EXPECT_EQ(c.fields.wDay, fields.wDay);
        EXPECT_EQ(c.fields.wHour, fields.wHour);
        EXPECT_EQ(c.fields.wMinute, fields.wMinute);
        EXPECT_EQ(c.fields.wSecond, fields.wSecond);
        EXPECT_EQ(c.fields.wMilliseconds, fields.wMilliseconds);
    }
}

// Any value with the top bit set is refused. The function returns false, sets error 87 and writes
// no byte of the output.
TEST(FileTimeToSystemTime, ValuesFromTheTopBitOnFailAndLeaveTheOutput) {
    for (uint64_t value : {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull}) {
        SCOPED_TRACE(value);
        const FILETIME time = Make(value);
        SYSTEMTIME fields;
        // The 0xAB fill lets the byte loop below detect any write at all, even to padding.
        std::memset(&fields, 0xAB, sizeof fields);
        SetLastError(0);
        EXPECT_FALSE(FileTimeToSystemTime(&time, &fields));
        EXPECT_EQ(87u, GetLastError());
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&fields);
        for (size_t i = 0; i < sizeof fields; ++i) ASSERT_EQ(0xAB, bytes[i]);
    }
}

// Each pointer argument of either function is checked on its own. A null input or a null output
// fails with 87.
TEST(FileTimes, NullPointersGive87) {
    FILETIME time = Make(0);
    SYSTEMTIME fields;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(nullptr, &fields));
    EXPECT_EQ(87u, GetLastError());
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&time, nullptr));
    EXPECT_EQ(87u, GetLastError());
    SetLastError(0);
    EXPECT_FALSE(FileTimeToLocalFileTime(nullptr, &time));
    EXPECT_EQ(87u, GetLastError());
    SetLastError(0);
    EXPECT_FALSE(FileTimeToLocalFileTime(&time, nullptr));
    EXPECT_EQ(87u, GetLastError());
}

// Each zone's fixed offset, in seconds east of UTC, is added to the UTC ticks. For example,
// "<+02>-2" adds 7200 s, which is 72,000,000,000 ticks.
TEST(FileTimeToLocalFileTime, AppliesTheOffsetInForceNow) {
    struct Case {
        const char* zone;
        int64_t offsetSeconds;
    } cases[] = {{"UTC0", 0}, {"<+02>-2", 7200}, {"<-0530>+5:30", -19800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        TimeZone zone(c.zone);
        // 12:05 UTC on some day.
        const uint64_t utc = kUnixEpoch + (1549184825ull / 86400 * 86400 + 12 * 3600 + 5 * 60) * kSecond;
        const FILETIME in = Make(utc);
        FILETIME out;
        ASSERT_TRUE(FileTimeToLocalFileTime(&in, &out));
        // Compared as signed values, so the negative offset of the -05:30 zone subtracts cleanly.
        EXPECT_EQ(static_cast<int64_t>(utc) + c.offsetSeconds * static_cast<int64_t>(kSecond),
                  static_cast<int64_t>(ValueOf(out)));
    }
    // Two hours east: 12:05 UTC reads 14:05.
    TimeZone zone("<+02>-2");
    // 1549184825 / 86400 * 86400 truncates to midnight of that day (1549152000). Adding 12 h 5 min
    // gives 1549195500 seconds.
    const FILETIME in = Make(kUnixEpoch + (1549184825ull / 86400 * 86400 + 12 * 3600 + 5 * 60) * kSecond);
    FILETIME local;
    SYSTEMTIME fields;
    ASSERT_TRUE(FileTimeToLocalFileTime(&in, &local));
    // Chains both conversions, so the local ticks are read back as a wall-clock time.
    ASSERT_TRUE(FileTimeToSystemTime(&local, &fields));
    EXPECT_EQ(14, fields.wHour);
    EXPECT_EQ(5, fields.wMinute);
}

// The offset in force now, daylight saving included, applies to a winter
// time and a summer time alike. The zones that keep daylight saving all year
// have a known offset on any day of the run: one hour ahead, half an hour
// ahead (as Lord Howe Island's), behind standard time (as Dublin's winter),
// west of UTC, and one that crosses the date line. Central European time
// shows the same for whichever of its rules is in force today.
TEST(FileTimeToLocalFileTime, UsesTodaysDaylightSavingForAnyTime) {
    struct Case {
        const char* name;
        std::string zone;
        bool daylightSaving;
        int64_t offsetSeconds;  // east of UTC; for CET, read from the clock
    } cases[] = {
        {"an hour ahead", DaylightSavingAllYear(3600, 7200), true, 7200},
        {"half an hour ahead", DaylightSavingAllYear(37800, 39600), true, 39600},
        {"behind standard time", DaylightSavingAllYear(3600, 0), true, 0},
        {"west of UTC", DaylightSavingAllYear(-5 * 3600 - 1800, -4 * 3600 - 1800), true, -4 * 3600 - 1800},
        {"across the date line", DaylightSavingAllYear(13 * 3600, 14 * 3600), true, 14 * 3600},
        {"CET, today's rule", "CET-1CEST,M3.5.0,M10.5.0/3", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimeZone zone(c.zone);
        const time_t now = time(nullptr);
        struct tm local;
        ASSERT_NE(nullptr, localtime_r(&now, &local));
        // Only zones that keep daylight saving all year have a known offset. For those, the test
        // first confirms that the C library reports daylight saving and that offset now. The CET
        // case relies on whatever localtime reports today.
        if (c.daylightSaving) {
            ASSERT_EQ(1, local.tm_isdst) << c.zone;
            ASSERT_EQ(c.offsetSeconds, local.tm_gmtoff) << c.zone;
        }
        // The offset in force now is taken once and then expected for both the January and the
        // July input.
        const int64_t offset = local.tm_gmtoff * static_cast<int64_t>(kSecond);
        for (uint64_t unixSeconds : {1547000000ull /* January */, 1562000000ull /* July */}) {
            const FILETIME in = Make(kUnixEpoch + unixSeconds * kSecond);
            FILETIME out;
            ASSERT_TRUE(FileTimeToLocalFileTime(&in, &out));
            EXPECT_EQ(static_cast<int64_t>(ValueOf(in)) + offset, static_cast<int64_t>(ValueOf(out)));
        }
    }
}

// 01:00 UTC minus five hours is 4 h before the FILETIME zero. The unsigned result wraps to a value
// with the top bit set. The local conversion still succeeds, but FileTimeToSystemTime then refuses
// that value with 87.
TEST(FileTimeToLocalFileTime, BelowZeroWrapsAndTheConversionThenFails) {
    TimeZone zone("<-05>+5");
    const FILETIME in = Make(3600 * kSecond);  // 1601-01-01 01:00 UTC
    FILETIME local;
    ASSERT_TRUE(FileTimeToLocalFileTime(&in, &local));
    SYSTEMTIME fields;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&local, &fields));
    EXPECT_EQ(87u, GetLastError());
}

}  // namespace
}  // namespace lystrel::test
