// File times in local calendar fields.
#include "local_time.h"

#include <time.h>

#include "civil_date.h"
#include "file_time.h"

namespace lystrel::linux {
namespace {

constexpr uint64_t kPerSecond = kFileTimePerSecond;
constexpr uint64_t kPerDay = 86400ull * kPerSecond;
constexpr uint64_t kLargestFileTime = 0x7FFFFFFFFFFFFFFFull;

}  // namespace

LocalCalendarTime CalendarTimeAt(uint64_t fileTime, int64_t offsetSeconds) {
    if (fileTime > kLargestFileTime) return LocalCalendarTime{};
    // Unsigned arithmetic: a shift before 1601 wraps to a value past the
    // largest file time, which is refused as one after it is.
    const uint64_t local = fileTime + static_cast<uint64_t>(offsetSeconds) * kPerSecond;
    if (local > kLargestFileTime) return LocalCalendarTime{};
    const uint64_t days = local / kPerDay;
    const uint64_t inDay = local % kPerDay;
    int64_t year;
    unsigned month;
    unsigned day;
    CivilFromDays(static_cast<int64_t>(days) - kDaysFrom1601To1970, year, month, day);
    LocalCalendarTime time;
    time.year = static_cast<uint16_t>(year);
    time.month = static_cast<uint16_t>(month);
    time.day = static_cast<uint16_t>(day);
    time.hour = static_cast<uint16_t>(inDay / (3600 * kPerSecond));
    time.minute = static_cast<uint16_t>(inDay / (60 * kPerSecond) % 60);
    return time;
}

LocalCalendarTime LocalCalendarTimeOf(uint64_t fileTime) {
    const time_t now = time(nullptr);
    struct tm local;
    const int64_t offset = localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
    return CalendarTimeAt(fileTime, offset);
}

}  // namespace lystrel::linux
