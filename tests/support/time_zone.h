// Sets the TZ environment variable for the length of a scope, for the test
// process and the programs it starts, and restores it afterwards.
#pragma once

#include <time.h>

#include <cstdlib>
#include <string>

namespace lystrel::test {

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
