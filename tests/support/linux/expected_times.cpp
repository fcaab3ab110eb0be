/*
 * Derives the opening times a Linux report should print from /proc as this process sees it: a
 * process's start is the boot time from /proc/stat plus its start ticks turned into seconds, and
 * either instant is printed by LocalTimeText in local time.
 */
#include "expected_times.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "process_handle.h"

namespace lystrel::test {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

long long StartSeconds(int pid) {
    const std::optional<uint64_t> startTicks = StartTicksOf(pid);
    if (!startTicks) return -1;
    const std::string procStat = ReadText("/proc/stat");
    const size_t at = procStat.find("\nbtime ");
    if (at == std::string::npos) return -1;
    // Whole seconds only: ticks / _SC_CLK_TCK truncates, so btime 1000 with 250 ticks at 100 per
    // second gives 1002; the 7 skips "\nbtime " and stoll stops at the end of that line.
    return std::stoll(procStat.substr(at + 7)) + static_cast<long long>(*startTicks / sysconf(_SC_CLK_TCK));
}

namespace {

// Seconds since the epoch as the report prints them: local time with the
// offset in force now.
std::string LocalTimeText(long long seconds) {
    const time_t now = time(nullptr);
    struct tm nowLocal;
    localtime_r(&now, &nowLocal);
    // Shifting by the offset in force now and reading the fields as UTC applies that one offset
    // whatever the date; "%d:%d" prints 09:05 as 9:5.
    const time_t local = static_cast<time_t>(seconds + nowLocal.tm_gmtoff);
    struct tm fieldsOut;
    gmtime_r(&local, &fieldsOut);
    char text[64];
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %d:%d", fieldsOut.tm_year + 1900, fieldsOut.tm_mon + 1,
                  fieldsOut.tm_mday, fieldsOut.tm_hour, fieldsOut.tm_min);
    return text;
}

}  // namespace

std::string ExpectedOpenedAt(int pid) {
    const long long started = StartSeconds(pid);
    if (started < 0) return "unreadable start time";
    return LocalTimeText(started);
}

std::string ExpectedBootTime() {
    const std::string procStat = ReadText("/proc/stat");
    const size_t at = procStat.find("\nbtime ");
    if (at == std::string::npos) return "unreadable boot time";
    return LocalTimeText(std::stoll(procStat.substr(at + 7)));
}

}  // namespace lystrel::test
