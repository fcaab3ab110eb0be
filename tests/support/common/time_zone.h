// Sets the TZ environment variable for the length of a scope, for the test
// process and the programs it starts, and restores it afterwards.
#pragma once

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lystrel::test {

/// A POSIX TZ text for a zone whose daylight saving is in force at every
/// instant of any year from 1971 on: standard time is `standardEast` seconds
/// east of UTC, daylight saving time `daylightEast` (which may be below the
/// standard offset, as Dublin's winter time is). Daylight saving starts a day
/// before each year and ends two days after it (a rule's hour may lie outside
/// 0 to 24), so the C library, which places the change times within each UTC
/// year, takes it as in force whatever the date and hour of the run. A test
/// under such a zone knows the offset in force without asking the clock.
inline std::string DaylightSavingAllYear(long standardEast, long daylightEast) {
    // POSIX counts west of UTC as positive.
    auto offset = [](long east) {
        const long west = -east;
        const long magnitude = west < 0 ? -west : west;
        char text[32];
        std::snprintf(text, sizeof text, "%c%ld:%02ld:%02ld", west < 0 ? '-' : '+', magnitude / 3600,
                      magnitude / 60 % 60, magnitude % 60);
        return std::string(text);
    };
    return "LYS" + offset(standardEast) + "LYD" + offset(daylightEast) + ",0/-24,J365/48";
}

class TimeZone {
public:
    explicit TimeZone(const std::string& zone) {
        const char* old = getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) previous_ = old;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~TimeZone() {
        if (hadOld_)
            setenv("TZ", previous_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    bool hadOld_ = false;
    std::string previous_;
};

}  // namespace lystrel::test
