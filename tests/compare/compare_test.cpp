// Feeds the same cases to the Win32 probe built over our Linux layer and to
// the probe built with MinGW-w64 running under Wine, and compares their
// answers line by line. Where Wine is known to differ from Windows, the
// comparer leaves out exactly that part of the answer, with the reason.
//
// LYSTREL_COMPARE_STREAM numbers the random stream (default a fixed number),
// LYSTREL_COMPARE_CASES the number of random cases per function (default
// 3000). The Windows probes are those of the Windows builds
// (LYSTREL_WINDOWS_BUILD_ROOT), run through scripts/wine.sh.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <time.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "case_generator.h"
#include "probe_runner.h"
#include "wine_launcher.h"

namespace lystrel::test {
namespace {

constexpr uint64_t kDefaultStream = 20261212;
constexpr size_t kDefaultCases = 3000;

uint64_t StreamNumber() {
    const char* text = std::getenv("LYSTREL_COMPARE_STREAM");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : kDefaultStream;
}

size_t RandomCount() {
    const char* text = std::getenv("LYSTREL_COMPARE_CASES");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : kDefaultCases;
}

std::string Setting(const char* variable, const char* fallback) {
    const char* text = std::getenv(variable);
    return text != nullptr && *text != '\0' ? text : fallback;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    std::string field;
    while (stream >> field) fields.push_back(field);
    return fields;
}

std::string Join(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& field : fields) text += (text.empty() ? "" : " ") + field;
    return text;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// ---------------------------------------------------------------------------
// Where the two may differ for a known reason. Each rule takes the case and
// both answers and may mask fields of both; it returns true when it left the
// whole line out.

struct Masked {
    std::vector<std::string> ours;
    std::vector<std::string> wine;
};

// WSAAddressToStringA given a null pointer or an address length short of the
// family's structure: Windows documents WSAEINVAL (and WSAEFAULT for a buffer
// outside the address space); Wine 8 returns SOCKET_ERROR there without
// setting any error. The return, length and buffer are still compared.
void MaskAddressError(const std::vector<std::string>& input, Masked& answer) {
    if (input.size() < 4 || input[1].size() < 4) return;
    const unsigned family = static_cast<unsigned>(std::strtoul(input[1].substr(2, 2).c_str(), nullptr, 16) << 8 |
                                                  std::strtoul(input[1].substr(0, 2).c_str(), nullptr, 16));
    const unsigned long length = std::strtoul(input[2].c_str(), nullptr, 10);
    const bool nullPointer = input.size() > 4;
    const bool shortAddress = (family == 2 && length < 16) || (family == 23 && length < 28);
    if (!nullPointer && !shortAddress) return;
    if (answer.ours.size() > 2 && answer.wine.size() > 2 && answer.wine[2] == std::to_string(0x5EED)) {
        answer.ours[2] = "*";
        answer.wine[2] = "*";
    }
}

// Windows defines privileges with LUIDs 31 to 36 (SeTrustedCredManAccess to
// SeDelegateSessionUserImpersonate, Vista and Windows 10 on); Wine 8's table
// of names, like its conformance test of LookupPrivilegeValueA, ends at
// SeCreateGlobalPrivilege (30) and fails the newer names with 1313.
bool SkipNewerPrivilege(const std::vector<std::string>& input, const std::vector<std::string>& wine) {
    static const char* const newer[] = {"SeTrustedCredManAccessPrivilege", "SeRelabelPrivilege",
                                        "SeIncreaseWorkingSetPrivilege",   "SeTimeZonePrivilege",
                                        "SeCreateSymbolicLinkPrivilege",   "SeDelegateSessionUserImpersonatePrivilege"};
    if (input.size() < 2 || wine.size() < 3 || wine[1] != "0" || wine[2] != "1313") return false;
    for (const char* name : newer)
        if (SameIgnoringCase(input[1], name)) return true;
    return false;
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

// The local time cases ("L <file time>") moved `seconds` later (modulo 2^64,
// as both conversions compute), other cases as they are. Our answer to a case
// moved by Wine's known error is Wine's answer to the case itself, down to the
// calendar fields and the failures past either end.
std::vector<std::string> LocalTimeCasesLater(const std::vector<std::string>& cases, long seconds) {
    std::vector<std::string> moved;
    for (const std::string& line : cases) {
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() != 2 || fields[0] != "L") {
            moved.push_back(line);
            continue;
        }
        const uint64_t value = std::strtoull(fields[1].c_str(), nullptr, 16) +
                               static_cast<uint64_t>(static_cast<int64_t>(seconds) * 10000000);
        char text[32];
        std::snprintf(text, sizeof text, "L %llx", static_cast<unsigned long long>(value));
        moved.push_back(text);
    }
    return moved;
}

// ---------------------------------------------------------------------------

struct Outcome {
    size_t compared = 0;
    size_t excluded = 0;
    std::vector<std::string> differences;
};

Outcome CompareLines(const std::vector<std::string>& cases, const std::vector<std::string>& ours,
                     const std::vector<std::string>& wine) {
    Outcome outcome;
    // LYSTREL_COMPARE_REPORT names a file that receives every difference.
    const std::string reportPath = Setting("LYSTREL_COMPARE_REPORT", "");
    FILE* report = reportPath.empty() ? nullptr : std::fopen(reportPath.c_str(), "a");
    const size_t count = std::min(ours.size(), wine.size());
    for (size_t index = 0; index < cases.size() && index < count; ++index) {
        const std::vector<std::string> input = Fields(cases[index]);
        Masked answer{Fields(ours[index]), Fields(wine[index])};
        if (!input.empty() && input[0] == "A") MaskAddressError(input, answer);
        if (!input.empty() && input[0] == "P" && SkipNewerPrivilege(input, answer.wine)) {
            ++outcome.excluded;
            continue;
        }
        ++outcome.compared;
        if (answer.ours == answer.wine) continue;
        const std::string text = "case  " + cases[index] + "\n  ours " + ours[index] + "\n  wine " + wine[index];
        outcome.differences.push_back(outcome.differences.size() < 10 ? text : "");
        if (report != nullptr) std::fprintf(report, "%s\n", text.c_str());
    }
    if (report != nullptr) std::fclose(report);
    return outcome;
}

// ---------------------------------------------------------------------------
// The Wine side: the probe of a Windows build under its Wine.

std::string Probe(Wine wine) { return WindowsBuild(wine) + "/tests/compare/lystrel_win32_probe.exe"; }

// Why this Wine cannot run here, or "" when it can.
std::string WineUnavailable(Wine wine) {
    ProbeRun check = RunProbe(UnderWine(wine, "check"), {}, {});
    return check.ok ? std::string() : check.lines.empty() ? check.error : Join(check.lines);
}

enum class Side { Wine64, Wine32 };

Wine WineOf(Side side) { return side == Side::Wine64 ? Wine::Wine64 : Wine::Wine32; }

struct Sides {
    ProbeRun ours;
    ProbeRun wine;
};

Sides RunBoth(Side side, const std::vector<std::string>& cases, const std::vector<std::string>& extra) {
    Sides runs;
    runs.ours = RunProbe({LYSTREL_NATIVE_PROBE}, extra, cases);
    runs.wine = RunProbe(UnderWine(WineOf(side), Probe(WineOf(side))), extra, cases);
    return runs;
}

class Compare : public ::testing::TestWithParam<Side> {
protected:
    void SetUp() override {
        const Wine wine = WineOf(GetParam());
        const std::string reason = WineUnavailable(wine);
        if (!reason.empty()) GTEST_SKIP() << "the probe of " << WindowsBuild(wine) << " not compared: " << reason;
        ASSERT_TRUE(std::filesystem::exists(Probe(wine)))
            << Probe(wine) << " is missing: build it with scripts/build-windows.sh";
    }

    // Runs both probes on the cases and compares every line. With
    // `wineAhead`, Wine's local time runs that many seconds ahead of the true
    // one: both probes answer the cases and the cases moved that much later,
    // and our answers to the moved cases are compared with Wine's to the
    // cases themselves.
    void Check(const std::string& function, const std::vector<std::string>& cases,
               const std::vector<std::string>& environment = {}, long wineAhead = 0) {
        std::vector<std::string> asked = cases;
        if (wineAhead != 0) {
            const std::vector<std::string> later = LocalTimeCasesLater(cases, wineAhead);
            asked.insert(asked.end(), later.begin(), later.end());
        }
        const Sides runs = RunBoth(GetParam(), asked, environment);
        ASSERT_TRUE(runs.ours.ok) << runs.ours.error;
        ASSERT_TRUE(runs.wine.ok) << runs.wine.error;
        ASSERT_EQ(runs.ours.lines.size(), asked.size()) << "our probe answered a different number of cases";
        ASSERT_EQ(runs.wine.lines.size(), asked.size()) << "the Windows probe answered a different number of cases";
        const long count = static_cast<long>(cases.size());
        const std::vector<std::string> ours(runs.ours.lines.end() - count, runs.ours.lines.end());
        const std::vector<std::string> wine(runs.wine.lines.begin(), runs.wine.lines.begin() + count);
        if (wineAhead != 0)
            std::printf("[ compare  ] %s%s: Wine runs %ld minutes ahead (it takes daylight saving as 60 minutes): "
                        "our answers are those at that much later times\n",
                        function.c_str(), GetParam() == Side::Wine64 ? "" : " (i686)", wineAhead / 60);
        const Outcome outcome = CompareLines(cases, ours, wine);
        std::printf("[ compare  ] %s%s: %zu cases compared, %zu left out (stream %llu; ours %.1f s, wine %.1f s)\n",
                    function.c_str(), GetParam() == Side::Wine64 ? "" : " (i686)", outcome.compared,
                    outcome.excluded, static_cast<unsigned long long>(StreamNumber()), runs.ours.seconds, runs.wine.seconds);
        RecordProperty(function + "_compared", static_cast<int>(outcome.compared));
        if (!outcome.differences.empty()) {
            std::string shown;
            for (const std::string& difference : outcome.differences)
                if (!difference.empty()) shown += difference + "\n";
            ADD_FAILURE() << function << ": " << outcome.differences.size() << " of " << outcome.compared
                          << " cases differ (LYSTREL_COMPARE_STREAM=" << StreamNumber()
                          << " LYSTREL_COMPARE_CASES=" << RandomCount() << "); the first:\n"
                          << shown;
        }
    }
};

TEST_P(Compare, AddressToString) { Check("WSAAddressToStringA", AddressCases(StreamNumber(), RandomCount())); }

TEST_P(Compare, FileTimeToSystemTime) { Check("FileTimeToSystemTime", SystemTimeCases(StreamNumber(), RandomCount())); }

// The offset in force now, under zones with half-hour, 45-minute, +14 and -11
// hour offsets, half-hour daylight saving and Dublin's negative one. Which of
// their rules is in force depends on the day; the last three zones keep
// daylight saving all year (it starts a day before each year and ends two
// days after it), an hour ahead, half an hour ahead and an hour behind
// standard time, so that daylight saving is compared on any day. Wine finds
// no change of offset in those and takes the offset in force as it is.
TEST_P(Compare, FileTimeToLocalFileTime) {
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
        Check(std::string("FileTimeToLocalFileTime ") + zone, cases, {std::string("TZ=") + zone},
              WineDaylightError(zone));
    }
}

TEST_P(Compare, LookupPrivilegeValue) { Check("LookupPrivilegeValueA", PrivilegeCases(StreamNumber(), RandomCount())); }

TEST_P(Compare, Processes) {
    Check("OpenProcess/QueryFullProcessImageNameA/CloseHandle", ProcessCases(StreamNumber(), RandomCount()));
}

INSTANTIATE_TEST_SUITE_P(Wine, Compare, ::testing::Values(Side::Wine64, Side::Wine32),
                         [](const ::testing::TestParamInfo<Side>& info) {
                             return info.param == Side::Wine64 ? std::string("x86_64") : std::string("i686");
                         });

// ---------------------------------------------------------------------------
// The live tables: both probes read the same kernel while this test holds a
// fixed set of loopback sockets. Other sockets on the machine may come and go
// between the two runs, so only our own sockets' rows are compared, with the
// order among them; the size answers are checked for what each side's own
// rows need.

struct Held {
    int fd;
    bool tcp;
    bool ipv6;
    std::string address;  // the probe's hexadecimal form
    uint16_t port;
    bool listed;  // expected in the table (listeners and UDP sockets)
};

class HeldSockets {
public:
    ~HeldSockets() {
        for (const Held& socket : sockets_) close(socket.fd);
    }

    // Binds to the port when free, else to an ephemeral one; "" or why not.
    std::string Open(bool tcp, bool ipv6, const char* address, uint16_t port) {
        const int fd = socket(ipv6 ? AF_INET6 : AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (fd < 0) return std::string("socket: ") + std::strerror(errno);
        // A listener may take a port whose earlier connection waits out its
        // TIME_WAIT (the connected pair of a previous run).
        const int on = 1;
        if (tcp) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage storage{};
        socklen_t length;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const uint16_t wanted = attempt == 0 ? port : 0;
            if (ipv6) {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
                in6->sin6_family = AF_INET6;
                in6->sin6_port = htons(wanted);
                inet_pton(AF_INET6, address, &in6->sin6_addr);
                length = sizeof *in6;
            } else {
                auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
                in4->sin_family = AF_INET;
                in4->sin_port = htons(wanted);
                inet_pton(AF_INET, address, &in4->sin_addr);
                length = sizeof *in4;
            }
            if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) break;
            if (attempt == 0) fellBack_ = true;
            if (attempt == 1) {
                close(fd);
                return std::string("bind ") + address + ": " + std::strerror(errno);
            }
        }
        if (tcp && listen(fd, 8) != 0) {
            close(fd);
            return std::string("listen: ") + std::strerror(errno);
        }
        Register(fd, tcp, ipv6, true);
        return "";
    }

    // A connected pair to the listener at `index`: neither end is a listener.
    std::string Connect(size_t index) {
        const Held listener = sockets_[index];
        const int fd = socket(listener.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        getsockname(listener.fd, reinterpret_cast<sockaddr*>(&storage), &length);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0)
            return std::string("connect: ") + std::strerror(errno);
        const int accepted = accept(listener.fd, nullptr, nullptr);
        if (accepted < 0) return std::string("accept: ") + std::strerror(errno);
        Register(fd, true, listener.ipv6, false);
        Register(accepted, true, listener.ipv6, false);
        return "";
    }

    const std::vector<Held>& sockets() const { return sockets_; }
    /// Whether a chosen port was taken, so that an ephemeral one stands in.
    bool fellBack() const { return fellBack_; }

private:
    void Register(int fd, bool tcp, bool ipv6, bool listed) {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
        char hex[33] = {};
        uint16_t port;
        const uint8_t* bytes;
        size_t size;
        if (ipv6) {
            const auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            bytes = in6->sin6_addr.s6_addr;
            size = 16;
            port = ntohs(in6->sin6_port);
        } else {
            const auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
            bytes = reinterpret_cast<const uint8_t*>(&in4->sin_addr);
            size = 4;
            port = ntohs(in4->sin_port);
        }
        for (size_t index = 0; index < size; ++index) std::snprintf(hex + 2 * index, 3, "%02x", bytes[index]);
        sockets_.push_back({fd, tcp, ipv6, hex, port, listed});
    }
    std::vector<Held> sockets_;
    bool fellBack_ = false;
};

// One probe answer to a table case: the header line and the row lines.
struct TableAnswer {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

std::vector<TableAnswer> SplitTables(const std::vector<std::string>& lines) {
    std::vector<TableAnswer> tables;
    for (const std::string& line : lines) {
        std::vector<std::string> fields = Fields(line);
        if (fields.empty()) continue;
        if (fields[0] == "row" && !tables.empty())
            tables.back().rows.push_back(fields);
        else
            tables.push_back({fields, {}});
    }
    return tables;
}

// The header's numbers as relations that hold on each side whatever other
// sockets it saw. The probe may ask for more than the rows fill (Wine counts
// every connection for the listener class; Windows may too); the fetch uses
// exactly the rows; a buffer one byte short of that fails and is untouched.
std::string HeaderShape(const std::vector<std::string>& header, size_t rows) {
    // T probe R need N fetch R size S of G rows C pad P short R need N untouched rowsize Z
    if (header.size() < 22 || header[2] != "122") return Join(header);
    const unsigned long need = std::strtoul(header[4].c_str(), nullptr, 10);
    const unsigned long used = std::strtoul(header[8].c_str(), nullptr, 10);
    const unsigned long count = std::strtoul(header[12].c_str(), nullptr, 10);
    const unsigned long shortNeed = std::strtoul(header[18].c_str(), nullptr, 10);
    const unsigned long rowSize = std::strtoul(header[21].c_str(), nullptr, 10);
    std::string shape = header[0] + " probe " + header[2];
    shape += need >= 8 && rowSize != 0 && (need - 8) % rowSize == 0 ? " need=8+k*rowsize" : " need=" + header[4];
    shape += " fetch " + header[6] + (used == 8 + count * rowSize ? " used=8+rows*rowsize" : " used=" + header[8]);
    shape += count == rows ? " rows-listed" : " rows-missing";
    shape += " pad " + header[14];
    shape += " short " + header[16] + (shortNeed >= used ? " need>=used " : " need<used ") + header[19];
    return shape;
}

std::string RowKey(const std::vector<std::string>& row) {
    for (const std::string& field : row)
        if (field.rfind("local=", 0) == 0) return field.substr(6);
    return "";
}

class LiveTables : public Compare {};

TEST_P(LiveTables, OwnSocketsListedAlike) {

    // Ports p and p + 1 where p ends in the byte 0xff (0x7cff and 0x7d00):
    // stored as a DWORD (network order in the low bytes), the larger port
    // has the smaller value, so a sort by the stored DWORD would put it
    // first. Two IPv4 addresses, opened out of order, test the sort by
    // address before port. Both ports must be had on every address and in
    // both protocols, or the case proves nothing about the byte order: the
    // candidate pairs are tried in turn, and the case is skipped when every
    // one is taken. They lie below Linux's default ephemeral range, so that
    // no connection of another program holds them by chance.
    const uint16_t candidates[] = {0x7cff, 0x7bff, 0x7aff, 0x79ff, 0x78ff, 0x77ff, 0x76ff, 0x75ff};
    auto stored = [](uint16_t port) { return static_cast<uint16_t>((port & 0xff) << 8 | port >> 8); };
    std::unique_ptr<HeldSockets> chosen;
    uint16_t low = 0;
    for (const uint16_t candidate : candidates) {
        const uint16_t high = static_cast<uint16_t>(candidate + 1);
        ASSERT_GT(stored(candidate), stored(high));
        auto attempt = std::make_unique<HeldSockets>();
        for (bool tcp : {true, false}) {
            ASSERT_EQ(attempt->Open(tcp, false, "127.0.0.2", candidate), "");
            ASSERT_EQ(attempt->Open(tcp, false, "127.0.0.1", high), "");
            ASSERT_EQ(attempt->Open(tcp, false, "127.0.0.1", candidate), "");
            ASSERT_EQ(attempt->Open(tcp, true, "::1", high), "");
            ASSERT_EQ(attempt->Open(tcp, true, "::1", candidate), "");
        }
        if (!attempt->fellBack()) {
            chosen = std::move(attempt);
            low = candidate;
            break;
        }
    }
    if (!chosen) {
        GTEST_SKIP() << "the byte-order sort cannot be shown: every candidate pair of ports (0x7cff/0x7d00 down to "
                        "0x75ff/0x7600) is taken on a loopback address";
    }
    HeldSockets& held = *chosen;
    // The connected pairs' listeners may take any port.
    const uint16_t pair = 0x7e01;
    ASSERT_EQ(held.Open(true, false, "127.0.0.1", pair), "");
    ASSERT_EQ(held.Connect(held.sockets().size() - 1), "");
    ASSERT_EQ(held.Open(true, true, "::1", pair), "");
    ASSERT_EQ(held.Connect(held.sockets().size() - 1), "");

    // TCP_TABLE_OWNER_MODULE_LISTENER (6) and UDP_TABLE_OWNER_MODULE (2) for
    // AF_INET (2) and AF_INET6 (23); then a family and a class that must
    // fail. An undefined UDP class makes Wine 8 raise an exception inside
    // GetExtendedUdpTable (an invalid parameter to qsort) where Windows
    // documents ERROR_INVALID_PARAMETER: that case is checked on our side only.
    const std::vector<std::string> cases = {"T 2 6", "T 23 6", "U 2 2", "U 23 2", "T 3 6", "U 3 2", "T 2 99"};
    const Sides runs = RunBoth(GetParam(), cases, {});
    ASSERT_TRUE(runs.ours.ok) << runs.ours.error;
    ASSERT_TRUE(runs.wine.ok) << runs.wine.error;
    const std::vector<TableAnswer> ours = SplitTables(runs.ours.lines);
    const std::vector<TableAnswer> wine = SplitTables(runs.wine.lines);
    ASSERT_EQ(ours.size(), cases.size());
    ASSERT_EQ(wine.size(), cases.size());

    size_t compared = 0;
    for (size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index]);
        const bool tcp = cases[index][0] == 'T';
        const bool ipv6 = cases[index].find(" 23 ") != std::string::npos;
        EXPECT_EQ(HeaderShape(ours[index].header, ours[index].rows.size()),
                  HeaderShape(wine[index].header, wine[index].rows.size()))
            << "ours: " << Join(ours[index].header) << "\nwine: " << Join(wine[index].header);
        // Our sockets of this table, in the order the table must list them.
        std::vector<std::string> expected;
        std::set<std::string> own;
        for (const Held& socket : held.sockets()) {
            if (socket.tcp != tcp || socket.ipv6 != ipv6) continue;
            char key[64];
            std::snprintf(key, sizeof key, "%s%s:%u+0000", socket.address.c_str(), ipv6 ? "%0" : "", socket.port);
            own.insert(key);
            if (socket.listed) expected.push_back(key);
        }
        std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
            const size_t colonA = a.rfind(':'), colonB = b.rfind(':');
            const std::string addressA = a.substr(0, colonA), addressB = b.substr(0, colonB);
            if (addressA != addressB) return addressA < addressB;
            return std::stoul(a.substr(colonA + 1)) < std::stoul(b.substr(colonB + 1));
        });
        if (cases[index] != "T 2 6" && cases[index] != "T 23 6" && cases[index] != "U 2 2" &&
            cases[index] != "U 23 2")
            expected.clear();

        auto ownRows = [&](const TableAnswer& answer, bool isWine) {
            std::vector<std::string> rows;
            for (std::vector<std::string> row : answer.rows) {
                for (std::string& field : row) {
                    // Wine reports no time (0), and as owner either 0 or a
                    // pid of its own numbering (its processes' ids are not
                    // the host's): the owner is compared on our side alone,
                    // the time where Wine gives one.
                    if (field == "time=0000000000000000" || (isWine && field.rfind("pid=", 0) == 0)) field = "*";
                    // Wine gives ::1 the loopback interface's index as scope;
                    // Windows reports scope 0 for ::1.
                    const std::string loopbackScoped = "00000000000000000000000000000001%4096:";
                    if (isWine && field.rfind("local=" + loopbackScoped, 0) == 0)
                        field = "local=00000000000000000000000000000001%0:" + field.substr(6 + loopbackScoped.size());
                    if (isWine && field.rfind("remote=" + loopbackScoped, 0) == 0)
                        field = "remote=00000000000000000000000000000001%0:" + field.substr(7 + loopbackScoped.size());
                }
                if (own.count(RowKey(row)) != 0) rows.push_back(Join(row));
            }
            return rows;
        };
        std::vector<std::string> ourRows = ownRows(ours[index], false);
        std::vector<std::string> wineRows = ownRows(wine[index], true);
        // Our side gives real owners and times: each row names this process.
        const std::string ownPid = "pid=" + std::to_string(getpid());
        for (std::string& row : ourRows) {
            const size_t at = row.find(ownPid + " ");
            if (at != std::string::npos) row.replace(at, ownPid.size(), "*");
            const size_t time = row.find("time=");
            if (time != std::string::npos) row.replace(time, row.find(' ', time) - time, "*");
        }
        std::vector<std::string> keys;
        for (const std::string& row : ourRows) keys.push_back(RowKey(Fields(row)));
        EXPECT_EQ(keys, expected) << "our layer does not list our sockets in order";
        // Wine 8 does not give the documented order (local address, then
        // port): the 64-bit Wine listed 127.0.0.2:p between 127.0.0.1:p and
        // 127.0.0.1:p+1, the 32-bit one listed UDP rows of one address out of
        // port order. Wine's rows are therefore compared as a set; the order
        // is checked on our side.
        auto sorted = [](std::vector<std::string> rows) {
            std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
                return RowKey(Fields(a)) < RowKey(Fields(b));
            });
            return rows;
        };
        EXPECT_EQ(sorted(ourRows), sorted(wineRows));
        compared += ourRows.size();
    }
    std::printf("[ compare  ] GetExtendedTcpTable/GetExtendedUdpTable%s: %zu cases, %zu own rows compared, "
                "ports 0x%x and 0x%x sorted%s\n",
                GetParam() == Side::Wine64 ? "" : " (i686)", cases.size(), compared, low, low + 1,
                held.fellBack() ? " (a connected pair's port was taken: an ephemeral one stood in)" : "");

    const ProbeRun undefined = RunProbe({LYSTREL_NATIVE_PROBE}, {}, {"U 2 3", "U 23 99"});
    ASSERT_TRUE(undefined.ok) << undefined.error;
    ASSERT_EQ(undefined.lines.size(), 2u);
    for (const std::string& line : undefined.lines) EXPECT_EQ(line.rfind("U probe 87 ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(Wine, LiveTables, ::testing::Values(Side::Wine64, Side::Wine32),
                         [](const ::testing::TestParamInfo<Side>& info) {
                             return info.param == Side::Wine64 ? std::string("x86_64") : std::string("i686");
                         });

}  // namespace
}  // namespace lystrel::test
