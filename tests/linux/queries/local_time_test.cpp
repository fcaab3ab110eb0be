// The local calendar time of an opening time: the calendar of a file time
// shifted by an offset, and the local time zone's offset in force now applied
// to any date, as Windows converts a file time to local time.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "local_time.h"
#include "time_zone.h"

namespace lystrel::test {
namespace {

using lystrel::linux::CalendarTimeAt;
using lystrel::linux::LocalCalendarTimeOf;

constexpr uint64_t kSecond = 10000000ull;
constexpr uint64_t kUnixEpoch = 116444736000000000ull;
constexpr uint64_t kLargest = 0x7FFFFFFFFFFFFFFFull;

// The file time of a moment given in seconds since 1970 (negative before it)
// and 100-ns intervals within its second.
constexpr uint64_t At(int64_t unixSeconds, uint64_t intervals = 0) {
    return kUnixEpoch + static_cast<uint64_t>(unixSeconds) * kSecond + intervals;
}

// The fields as "YYYY-MM-DD HH:MM", so that a failure shows the whole date.
std::string Text(const LocalCalendarTime& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", time.year, time.month, time.day, time.hour,
                  time.minute);
    return text;
}

const char kNoTime[] = "0000-00-00 00:00";

struct CalendarCase {
    const char* name;
    uint64_t fileTime;
    int64_t offsetSeconds;
    const char* fields;
};

const CalendarCase kCalendarCases[] = {
    {"file time zero", 0, 0, "1601-01-01 00:00"},
    {"Unix epoch", At(0), 0, "1970-01-01 00:00"},
    {"seconds and fractions dropped", At(1549184825, 1230000), 0, "2019-02-03 09:07"},
    {"leap day of a year divisible by 400", At(951782400), 0, "2000-02-29 00:00"},
    {"last interval of a year", At(946684799, 9999999), 0, "1999-12-31 23:59"},
    {"1900 has no leap day", At(-2203891201), 1, "1900-03-01 00:00"},
    {"2100 has no leap day", At(4107540600), 1800, "2100-03-01 00:00"},
    {"2024 has a leap day", At(1709251140), 0, "2024-02-29 23:59"},
    {"after the leap day of 2024", At(1709251140), 60, "2024-03-01 00:00"},
    {"2023 has no leap day", At(1677628740), 60, "2023-03-01 00:00"},
    {"end of a month of 30 days", At(1619827199), 1, "2021-05-01 00:00"},
    {"east offset onto a leap day", At(1582913700), 20700, "2020-02-29 00:00"},
    {"east offset past the end of February", At(1551377700), 20700, "2019-03-01 00:00"},
    {"west offset back into the year before", At(946686600), -12600, "1999-12-31 21:00"},
    {"west offset onto the first moment", 3600 * kSecond, -3600, "1601-01-01 00:00"},
    {"last day of year 9999", At(253402300799), 0, "9999-12-31 23:59"},
    {"year 10000", At(253402300799), 1, "10000-01-01 00:00"},
    {"largest file time", kLargest, 0, "30828-09-14 02:48"},
    {"largest file time reached by an offset", kLargest - 60 * kSecond, 60, "30828-09-14 02:48"},
    // Values that are no file time, and shifts that leave the range.
    {"2^63", 0x8000000000000000ull, 0, kNoTime},
    {"2^63 plus one", 0x8000000000000001ull, 0, kNoTime},
    {"2^63 with a west offset back into range", 0x8000000000000000ull, -3600, kNoTime},
    {"all ones", UINT64_MAX, 0, kNoTime},
    {"all ones with an east offset that wraps into range", UINT64_MAX, 1, kNoTime},
    {"past the largest by an east offset", kLargest, 1, kNoTime},
    {"before 1601 by one second", 0, -1, kNoTime},
    {"an hour into 1601 at five hours west", 3600 * kSecond, -18000, kNoTime},
    {"the Unix epoch at the largest west offset", At(0), INT64_MIN / static_cast<int64_t>(kSecond), kNoTime},
};

TEST(CalendarTimeAt, FieldsOfWrittenOutDates) {
    for (const CalendarCase& c : kCalendarCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fields, Text(CalendarTimeAt(c.fileTime, c.offsetSeconds)));
    }
}

// The offset east of UTC that the C library gives for now in the current
// zone.
long OffsetNow() {
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return -1;
    return local.tm_gmtoff;
}

// Zones whose offset now does not depend on the day of the run: fixed ones,
// and ones whose daylight saving is in force all year (time_zone.h), ahead of
// standard time, half an hour ahead, behind it (as Dublin's winter time is),
// west of UTC and across the date line. Each moment converts with that
// offset, whatever its own season.
TEST(LocalCalendarTimeOf, AppliesTheOffsetInForceNowToAnyDate) {
    struct Case {
        const char* name;
        std::string zone;
        long offsetSeconds;
    } const cases[] = {
        {"UTC", "UTC0", 0},
        {"two hours east", "<+02>-2", 7200},
        {"five and a half hours west", "<-0530>+5:30", -19800},
        {"an hour ahead of standard time", DaylightSavingAllYear(3600, 7200), 7200},
        {"half an hour ahead of standard time", DaylightSavingAllYear(37800, 39600), 39600},
        {"behind standard time", DaylightSavingAllYear(3600, 0), 0},
        {"west of UTC", DaylightSavingAllYear(-19800, -16200), -16200},
        {"across the date line", DaylightSavingAllYear(13 * 3600, 14 * 3600), 14 * 3600},
    };
    // January and July, and the ends of the range, which a west offset
    // takes before 1601 and an east one past the largest file time.
    const uint64_t moments[] = {At(1547553600), At(1563192000), 0, kLargest};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimeZone zone(c.zone);
        ASSERT_EQ(c.offsetSeconds, OffsetNow()) << c.zone;
        for (uint64_t moment : moments) {
            SCOPED_TRACE(moment);
            EXPECT_EQ(Text(CalendarTimeAt(moment, c.offsetSeconds)), Text(LocalCalendarTimeOf(moment)));
        }
    }
}

// Zones of the time zone database with odd offsets. Kathmandu is 5:45 east
// all year; Lord Howe Island is 10:30 east and 11:00 in its summer, a
// daylight saving of half an hour; St. John's is 3:30 west and 2:30 in its
// summer. The offset in force on the day of the run applies to both moments,
// one in January and one in July, so that in the zones with daylight saving
// one of them converts with the offset of the other season.
TEST(LocalCalendarTimeOf, OddZonesUseTodaysOffsetForBothSeasons) {
    struct Moment {
        uint64_t fileTime;
        const char* standard;
        const char* daylight;
    };
    struct Case {
        const char* zone;
        long standardEast;
        long daylightEast;
        Moment moments[2];
    } const cases[] = {
        {"Asia/Kathmandu", 20700, 20700,
         {{At(1577816400), "2020-01-01 00:05", "2020-01-01 00:05"},
          {At(1563192000), "2019-07-15 17:45", "2019-07-15 17:45"}}},
        {"Australia/Lord_Howe", 37800, 39600,
         {{At(1582896600), "2020-02-29 00:00", "2020-02-29 00:30"},
          {At(1563192000), "2019-07-15 22:30", "2019-07-15 23:00"}}},
        {"America/St_Johns", -12600, -9000,
         {{At(1583028000), "2020-02-29 22:30", "2020-02-29 23:30"},
          {At(1563192000), "2019-07-15 08:30", "2019-07-15 09:30"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        const std::string file = std::string("/usr/share/zoneinfo/") + c.zone;
        if (access(file.c_str(), R_OK) != 0) GTEST_SKIP() << "the time zone database has no " << file;
        TimeZone zone(c.zone);
        const long offset = OffsetNow();
        ASSERT_TRUE(offset == c.standardEast || offset == c.daylightEast) << "offset now " << offset;
        for (const Moment& moment : c.moments) {
            SCOPED_TRACE(moment.fileTime);
            EXPECT_EQ(offset == c.daylightEast ? moment.daylight : moment.standard,
                      Text(LocalCalendarTimeOf(moment.fileTime)));
        }
    }
}

}  // namespace
}  // namespace lystrel::test
