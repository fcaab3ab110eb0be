// Feeds the same cases to the Linux probe, which answers with the Linux
// report's own code, and to the Windows probe built with MinGW-w64 running
// under Wine, which answers through the Win32 calls of the Windows report,
// and compares their answers line by line: the address texts and the local
// times that the two reports share. Where Wine is known to differ from
// Windows, the comparer accounts for exactly that difference, with the
// reason.
//
// LYSTREL_COMPARE_STREAM numbers the random stream (default a fixed number),
// LYSTREL_COMPARE_CASES the number of random cases per comparison (default
// 3000), and LYSTREL_COMPARE_REPORT names a file that receives every
// difference. The Windows probes are those of the Windows builds
// (LYSTREL_WINDOWS_BUILD_ROOT), run through scripts/wine.sh.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "case_generator.h"
#include "child_process.h"
#include "probe_runner.h"
#include "wine_launcher.h"
#include "requirements.h"

namespace lystrel::test {
namespace {

constexpr uint64_t kDefaultStream = 20261212;
constexpr size_t kDefaultCases = 3000;
constexpr uint64_t kTopBit = 0x8000000000000000ull;

uint64_t StreamNumber() {
    const char* text = std::getenv("LYSTREL_COMPARE_STREAM");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : kDefaultStream;
}

size_t RandomCount() {
    const char* text = std::getenv("LYSTREL_COMPARE_CASES");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : kDefaultCases;
}

// Wine 8 takes any daylight saving as one hour ahead of standard time. Where
// the zone's daylight saving in force now is anything else, Wine's local time
// runs ahead of the true one by a known number of seconds: Lord Howe Island's
// daylight saving is 30 minutes (Windows: "Lord Howe Standard Time", daylight
// bias -30), so Wine is 30 minutes ahead in its summer; Dublin's winter time
// is the negative daylight saving of the zone data (standard time +1, winter
// +0; Windows: "GMT Standard Time", +0 in winter), where Wine answers +2, two
// hours ahead. Wine describes a zone by the changes of offset it finds in the
// current year; a zone without any (one that keeps its daylight saving all
// year) it takes with the offset in force, which is then right. The
// difference under `zone` now, in seconds, 0 when Wine's offset is the true
// one.
long WineDaylightError(const std::string& zone) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    setenv("TZ", zone.c_str(), 1);
    tzset();
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const long standard = -timezone;
    // Whether the offset changes in this year: a change lasts far longer
    // than a day, so the offset at each day's same hour shows it.
    bool changes = false;
    struct tm yearStart = local;
    yearStart.tm_mon = 0;
    yearStart.tm_mday = 1;
    yearStart.tm_isdst = -1;
    const time_t first = mktime(&yearStart);
    for (int day = 0; day < 366 && !changes; ++day) {
        const time_t instant = first + static_cast<time_t>(day) * 86400;
        struct tm then {};
        localtime_r(&instant, &then);
        changes = then.tm_year == local.tm_year && then.tm_gmtoff != local.tm_gmtoff;
    }
    if (saved != nullptr)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    if (local.tm_isdst <= 0 || !changes) return 0;
    return standard + 3600 - local.tm_gmtoff;
}

// The local time cases ("L <file time>") moved `seconds` later, as the
// conversions add an offset (modulo 2^64). Our answer to a case moved by
// Wine's known error is Wine's answer to the case itself, down to the
// calendar fields and the refusals past the end of the range. A value at or
// above 2^63 is refused on both sides whatever the offset, and is not moved,
// so that a sum that wraps past 2^64 does not bring it back into range.
std::vector<std::string> LocalTimeCasesLater(const std::vector<std::string>& cases, long seconds) {
    std::vector<std::string> moved;
    for (const std::string& line : cases) {
        if (line.rfind("L ", 0) != 0) {
            moved.push_back(line);
            continue;
        }
        uint64_t value = std::strtoull(line.c_str() + 2, nullptr, 16);
        if (value < kTopBit) value += static_cast<uint64_t>(static_cast<int64_t>(seconds) * 10000000);
        char text[32];
        std::snprintf(text, sizeof text, "L %llx", static_cast<unsigned long long>(value));
        moved.push_back(text);
    }
    return moved;
}

struct Outcome {
    size_t compared = 0;
    std::vector<std::string> differences;  // the first ten in full
    size_t differing = 0;
};

Outcome CompareLines(const std::vector<std::string>& cases, const std::vector<std::string>& ours,
                     const std::vector<std::string>& wine) {
    Outcome outcome;
    const char* reportPath = std::getenv("LYSTREL_COMPARE_REPORT");
    FILE* report = reportPath != nullptr && *reportPath != '\0' ? std::fopen(reportPath, "a") : nullptr;
    const size_t count = std::min({cases.size(), ours.size(), wine.size()});
    for (size_t index = 0; index < count; ++index) {
        ++outcome.compared;
        if (ours[index] == wine[index]) continue;
        const std::string text = "case  " + cases[index] + "\n  ours " + ours[index] + "\n  wine " + wine[index];
        if (outcome.differences.size() < 10) outcome.differences.push_back(text);
        ++outcome.differing;
        if (report != nullptr) std::fprintf(report, "%s\n", text.c_str());
    }
    if (report != nullptr) std::fclose(report);
    return outcome;
}

enum class Side { Wine64, Wine32 };

Wine WineOf(Side side) { return side == Side::Wine64 ? Wine::Wine64 : Wine::Wine32; }

std::string Probe(Wine wine) { return WindowsBuild(wine) + "/tests/compare/lystrel_win32_probe.exe"; }

class Compare : public ::testing::TestWithParam<Side> {
protected:
    void SetUp() override {
        const Wine wine = WineOf(GetParam());
        // The launcher says "SKIP: <why>" when this Wine cannot run here;
        // any other failure of it is a failure of the test.
        const ChildResult check = RunChild(UnderWine(wine, "check"), ChildOptions());
        const std::string unavailable = WineUnavailableLine(check);
        if (!unavailable.empty())
            GTEST_SKIP() << "the probe of " << WindowsBuild(wine) << " not compared: " << unavailable;
        ASSERT_TRUE(check.exited && check.exitStatus == 0)
            << "the Wine check failed: " << DescribeEnd(check) << "\n" << check.standardOutput << check.standardError;
        LYSTREL_NEED_WINDOWS_BUILD(Probe(wine));
    }

    std::string Name(const std::string& comparison) const {
        return comparison + (GetParam() == Side::Wine64 ? "" : " (i686)");
    }

    // Runs both probes on the cases and compares every line. With
    // `wineAhead`, Wine's local time runs that many seconds ahead of the true
    // one: both probes answer the cases and the cases moved that much later,
    // and our answers to the moved cases are compared with Wine's to the
    // cases themselves.
    void Check(const std::string& comparison, const std::vector<std::string>& cases,
               const std::vector<std::string>& environment = {}, long wineAhead = 0) {
        std::vector<std::string> asked = cases;
        if (wineAhead != 0) {
            const std::vector<std::string> later = LocalTimeCasesLater(cases, wineAhead);
            asked.insert(asked.end(), later.begin(), later.end());
        }
        const ProbeRun ours = RunProbe({LYSTREL_NATIVE_PROBE}, environment, asked);
        const Wine wine = WineOf(GetParam());
        const ProbeRun windows = RunProbe(UnderWine(wine, Probe(wine)), environment, asked);
        ASSERT_TRUE(ours.ok) << ours.error;
        ASSERT_TRUE(windows.ok) << windows.error;
        ASSERT_EQ(ours.lines.size(), asked.size()) << "the Linux probe answered a different number of cases";
        ASSERT_EQ(windows.lines.size(), asked.size()) << "the Windows probe answered a different number of cases";
        const long count = static_cast<long>(cases.size());
        const std::vector<std::string> ourAnswers(ours.lines.end() - count, ours.lines.end());
        const std::vector<std::string> wineAnswers(windows.lines.begin(), windows.lines.begin() + count);
        if (wineAhead != 0)
            std::printf("[ compare  ] %s: Wine runs %ld minutes ahead (it takes daylight saving as 60 minutes): "
                        "our answers are those at that much later times\n",
                        Name(comparison).c_str(), wineAhead / 60);
        const Outcome outcome = CompareLines(cases, ourAnswers, wineAnswers);
        std::printf("[ compare  ] %s: %zu cases compared (stream %llu; Linux %.1f s, Wine %.1f s)\n",
                    Name(comparison).c_str(), outcome.compared, static_cast<unsigned long long>(StreamNumber()),
                    ours.seconds, windows.seconds);
        if (outcome.differing != 0) {
            std::string shown;
            for (const std::string& difference : outcome.differences) shown += difference + "\n";
            ADD_FAILURE() << Name(comparison) << ": " << outcome.differing << " of " << outcome.compared
                          << " cases differ (LYSTREL_COMPARE_STREAM=" << StreamNumber()
                          << " LYSTREL_COMPARE_CASES=" << RandomCount() << "); the first:\n"
                          << shown;
        }
    }
};

TEST_P(Compare, AddressText) { Check("address text", AddressCases(StreamNumber(), RandomCount())); }

// The offset in force now, under zones with half-hour, 45-minute, +14 and -11
// hour offsets, half-hour daylight saving and Dublin's negative one. Which of
// their rules is in force depends on the day; the last three zones keep
// daylight saving all year (it starts a day before each year and ends two
// days after it), an hour ahead, half an hour ahead and an hour behind
// standard time, so that daylight saving is compared on any day. Wine finds
// no change of offset in those and takes the offset in force as it is.
TEST_P(Compare, LocalTime) {
    const char* zones[] = {"UTC",
                           "Asia/Kathmandu",
                           "America/St_Johns",
                           "Australia/Lord_Howe",
                           "Pacific/Kiritimati",
                           "Pacific/Pago_Pago",
                           "Europe/Dublin",
                           "LYS-1LYD-2,0/-24,J365/48",
                           "LYS-10:30LYD-11,0/-24,J365/48",
                           "LYS-1LYD+0,0/-24,J365/48"};
    const std::vector<std::string> cases = LocalTimeCases(StreamNumber(), RandomCount());
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        Check(std::string("local time ") + zone, cases, {std::string("TZ=") + zone}, WineDaylightError(zone));
    }
}

INSTANTIATE_TEST_SUITE_P(Wine, Compare, ::testing::Values(Side::Wine64, Side::Wine32),
                         [](const ::testing::TestParamInfo<Side>& info) {
                             return info.param == Side::Wine64 ? std::string("x86_64") : std::string("i686");
                         });

}  // namespace
}  // namespace lystrel::test
