// Checks the Windows system queries (the lystrel_system objects that
// lystrel.exe links) against what the Win32 implementation it runs on answers
// by other routes: image paths, the debug privilege, endpoint tables and
// address texts, services, local time and the fatal paths of lystrel.exe. Runs
// under Wine in `make check`, each case in a process of its own.
//
// Two kinds of case need the Unix environment Wine starts in (CTest sets it
// for them): LocalTime/*/ZONE runs with TZ set to the zone (Wine takes a
// process's time zone from it, not from the environment block of
// CreateProcess) and LYSTREL_HOST_UTC_OFFSET set to the offset the host's own
// zone data says is in force now (+HHMM); FatalPaths.* runs with
// WINEDLLOVERRIDES=iphlpapi=n,b, so that the copy of lystrel.exe in the folder
// fault takes the stand-in IP Helper beside it.
//
//   lystrel_windows_tests.exe --privilege-child <restricted|removed>
// is the child of the debug privilege cases: it prints one result line.
#include "win32.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "windows_queries.h"

namespace lystrel::test {
namespace {

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::string Error(const char* call) { return std::string(call) + " failed, error " + std::to_string(GetLastError()); }

std::string OwnPath() {
    char path[1024] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
}

std::string OwnFolder() {
    std::string path = OwnPath();
    return path.substr(0, path.find_last_of('\\') + 1);
}

// ---- child processes ------------------------------------------------------

struct ChildOutput {
    bool started = false;
    std::string error;
    std::string output;
    DWORD exitCode = 0;
};

// Start-up information that gives a child these standard input and output
// handles and our standard error.
template <typename StartupInfo>
StartupInfo StartupWith(HANDLE input, HANDLE output) {
    StartupInfo startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    return startup;
}

// Runs a command line with its standard output into a pipe and collects it.
// environment: a block of NUL-terminated "NAME=VALUE" texts, or empty for ours.
// token: a primary token to start the child with, or null for ours.
ChildOutput RunCollecting(const std::string& commandLine, const std::string& environment, HANDLE token) {
    ChildOutput result;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        result.error = Error("CreatePipe");
        return result;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = StartupWith<STARTUPINFOA>(GetStdHandle(STD_INPUT_HANDLE), writeEnd);
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    void* block = environment.empty() ? nullptr : const_cast<char*>(environment.data());
    BOOL created = token != nullptr
        ? CreateProcessAsUserA(token, nullptr, line.data(), nullptr, nullptr, TRUE, 0, block, nullptr,
                               &startup, &process)
        : CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, block, nullptr, &startup,
                         &process);
    if (!created) result.error = Error(token != nullptr ? "CreateProcessAsUserA" : "CreateProcessA");
    CloseHandle(writeEnd);
    if (created) {
        result.started = true;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0) result.output.append(buffer, read);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return result;
}

// A child that lives until its standard input reaches its end.
struct PipeChild {
    PROCESS_INFORMATION process = {};
    HANDLE input = nullptr;  // our end of its standard input
    std::string error;

    bool Start(const std::string& image, bool wide) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr;
        if (!CreatePipe(&readEnd, &input, &inherit, 0)) {
            error = Error("CreatePipe");
            return false;
        }
        SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
        BOOL created;
        if (wide) {
            // Paths beyond MAX_PATH: the wide call with the \\?\ prefix.
            std::wstring path(image.begin(), image.end());
            std::wstring commandLine = L"\"" + path + L"\"";
            STARTUPINFOW startup = StartupWith<STARTUPINFOW>(readEnd, GetStdHandle(STD_OUTPUT_HANDLE));
            created = CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &process);
            if (!created) {
                path = L"\\\\?\\" + path;
                created = CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &startup, &process);
            }
        } else {
            std::string commandLine = Quote(image);
            STARTUPINFOA startup = StartupWith<STARTUPINFOA>(readEnd, GetStdHandle(STD_OUTPUT_HANDLE));
            created = CreateProcessA(image.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &process);
        }
        if (!created) error = Error(wide ? "CreateProcessW" : "CreateProcessA");
        CloseHandle(readEnd);
        return created != FALSE;
    }

    // Lets the child end, waits for it and closes every handle to it.
    void End() {
        if (input != nullptr) CloseHandle(input);
        input = nullptr;
        if (process.hProcess != nullptr) {
            WaitForSingleObject(process.hProcess, INFINITE);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        process = PROCESS_INFORMATION();
    }

    ~PipeChild() { End(); }
};

// ---- image paths ----------------------------------------------------------

std::string DescribePath(const std::optional<std::string>& path) {
    return path ? Quote(*path) : std::string("none");
}

// Whether no process has this id, by the process list.
bool PidInUse(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return true;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        found = found || entry.th32ProcessID == pid;
    CloseHandle(snapshot);
    return found;
}

// A copy of the pipe child whose full path is `length` characters long, in a
// folder of its own under the temporary folder. Returns the path, or empty.
std::string LongImageCopy(const std::string& child, size_t length, const std::string& folder, std::string* why) {
    std::wstring wideFolder(folder.begin(), folder.end());
    CreateDirectoryW((L"\\\\?\\" + wideFolder).c_str(), nullptr);
    const std::string suffix = ".exe";
    if (folder.size() + 1 + suffix.size() + 1 > length) {
        *why = "the temporary folder's path is too long";
        return std::string();
    }
    // The name fills the rest; a name above 255 characters is split into folders.
    std::string path = folder;
    size_t rest = length - folder.size() - suffix.size();  // including its backslashes
    while (rest > 201) {
        path += "\\" + std::string(199, 'd');
        rest -= 200;
        std::wstring wide(path.begin(), path.end());
        CreateDirectoryW((L"\\\\?\\" + wide).c_str(), nullptr);
    }
    path += "\\" + std::string(rest - 1, 'n') + suffix;
    std::wstring source(child.begin(), child.end());
    std::wstring target(path.begin(), path.end());
    if (!CopyFileW(source.c_str(), (L"\\\\?\\" + target).c_str(), FALSE)) {
        *why = Error("CopyFileW");
        return std::string();
    }
    return path;
}

const std::string& ChildImage() {
    static const std::string image = OwnFolder() + "lystrel_pipe_child.exe";
    return image;
}

TEST(ImagePath, OwnPid) {
    windows::WindowsSystemQueries queries;
    const std::string own = OwnPath();
    std::optional<std::string> path = queries.QueryProcessImagePath(GetCurrentProcessId());
    EXPECT_TRUE(path && *path == own) << "gave " << DescribePath(path) << ", GetModuleFileNameA gives " << Quote(own);
}

TEST(ImagePath, Child) {
    windows::WindowsSystemQueries queries;
    PipeChild child;
    ASSERT_TRUE(child.Start(ChildImage(), false)) << child.error;
    const DWORD pid = child.process.dwProcessId;
    std::optional<std::string> path = queries.QueryProcessImagePath(pid);
    EXPECT_TRUE(path && *path == ChildImage())
        << "pid " << pid << " gave " << DescribePath(path) << ", started as " << Quote(ChildImage());
}

TEST(ImagePath, EndedChild) {
    windows::WindowsSystemQueries queries;
    PipeChild child;
    ASSERT_TRUE(child.Start(ChildImage(), false)) << "no child: " << child.error;
    const DWORD pid = child.process.dwProcessId;
    child.End();
    std::optional<std::string> after = queries.QueryProcessImagePath(pid);
    if (!after) return;
    // What the platform still holds under that pid.
    DWORD code = 0;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process != nullptr) {
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
    }
    const std::string detail =
        "pid " + std::to_string(pid) + " gave " + DescribePath(after) +
        " after it ended and every handle was closed (OpenProcess " +
        (process != nullptr ? "succeeds, exit code " + std::to_string(code) : std::string("fails")) +
        (PidInUse(pid) ? ", still in the process list)" : ", not in the process list)");
    // Wine keeps an ended child's process object after every handle to it is
    // closed: OpenProcess still opens the ended process there.
    if (!PidInUse(pid) && detail.find("succeeds, exit code 0,") != std::string::npos)
        GTEST_SKIP() << "the platform still opens the ended process: " << detail;
    ADD_FAILURE() << detail;
}

TEST(ImagePath, PidZero) {
    std::optional<std::string> path = windows::WindowsSystemQueries().QueryProcessImagePath(0);
    EXPECT_FALSE(path) << "gave " << DescribePath(path);
}

TEST(ImagePath, UnusedPid) {
    // Process ids are multiples of 4; take one far above any in use.
    DWORD pid = 0x3FFFFFFC;
    while (PidInUse(pid)) pid -= 4;
    std::optional<std::string> path = windows::WindowsSystemQueries().QueryProcessImagePath(pid);
    EXPECT_FALSE(path) << "pid " << pid << " gave " << DescribePath(path);
}

// An image at a path of `length` characters; `named`: whether the path fits
// the 260-character buffer of the query.
void CheckLongImagePath(size_t length, bool named) {
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(sizeof temp, temp);
    const std::string folder = std::string(temp) + "lystrel-long-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(length);
    std::string why;
    const std::string image = LongImageCopy(ChildImage(), length, folder, &why);
    ASSERT_FALSE(image.empty()) << "cannot place an image at a path of " << length << " characters: " << why;
    PipeChild child;
    if (!child.Start(image, !named))
        GTEST_SKIP() << "this platform cannot start an image at a path of " << length << " characters: " << child.error;
    // The other route: the wide call with a large buffer names the image in full.
    std::wstring wide(1024, L'\0');
    DWORD wideLength = static_cast<DWORD>(wide.size());
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.process.dwProcessId);
    const bool wideOk = process != nullptr && QueryFullProcessImageNameW(process, 0, &wide[0], &wideLength);
    if (process != nullptr) CloseHandle(process);
    wide.resize(wideOk ? wideLength : 0);
    std::optional<std::string> path = windows::WindowsSystemQueries().QueryProcessImagePath(child.process.dwProcessId);
    ASSERT_TRUE(wideOk && wide.size() == length)
        << "QueryFullProcessImageNameW names " << wide.size() << " characters, not " << length;
    if (named)
        EXPECT_TRUE(path && *path == image) << "gave " << DescribePath(path) << " for the " << length << "-character path";
    else
        EXPECT_FALSE(path) << "gave " << (path ? path->size() : 0) << " characters " << DescribePath(path)
                           << " for a path the 260-character buffer cannot hold";
}

TEST(ImagePath, Path259) { CheckLongImagePath(259, true); }
TEST(ImagePath, Path260) { CheckLongImagePath(260, false); }
TEST(ImagePath, Path300) { CheckLongImagePath(300, false); }

// ---- the debug privilege --------------------------------------------------

struct Privilege {
    LUID luid;
    DWORD attributes;
};

bool ReadPrivileges(HANDLE token, std::vector<Privilege>* privileges, std::string* why) {
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size + 16);
    if (!GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
        *why = Error("GetTokenInformation");
        return false;
    }
    const TOKEN_PRIVILEGES* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    privileges->clear();
    for (DWORD index = 0; index < list->PrivilegeCount; ++index)
        privileges->push_back({list->Privileges[index].Luid, list->Privileges[index].Attributes});
    return true;
}

bool OwnPrivileges(std::vector<Privilege>* privileges, std::string* why) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *why = Error("OpenProcessToken");
        return false;
    }
    bool ok = ReadPrivileges(token, privileges, why);
    CloseHandle(token);
    return ok;
}

const Privilege* FindDebug(const std::vector<Privilege>& privileges) {
    LUID debug = {};
    if (!LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &debug)) return nullptr;
    for (const Privilege& privilege : privileges)
        if (privilege.luid.LowPart == debug.LowPart && privilege.luid.HighPart == debug.HighPart) return &privilege;
    return nullptr;
}

std::string DescribePrivileges(const std::vector<Privilege>& privileges) {
    std::string text;
    for (const Privilege& privilege : privileges)
        text += " " + std::to_string(privilege.luid.LowPart) + "=" + std::to_string(privilege.attributes);
    return "{" + text + " }";
}

// In a process whose token does not hold the privilege: the call changes nothing.
// In a process whose token does not hold the privilege: the call changes
// nothing. Returns "PASS", "SKIP: why" or "FAIL: what".
std::string UnchangedWithoutPrivilege() {
    std::vector<Privilege> before, after;
    std::string why;
    if (!OwnPrivileges(&before, &why)) return "FAIL: " + why;
    if (FindDebug(before) != nullptr)
        return "SKIP: the child's token still holds SeDebugPrivilege " + DescribePrivileges(before);
    windows::WindowsSystemQueries().EnableDebugPrivilege();
    if (!OwnPrivileges(&after, &why)) return "FAIL: " + why;
    bool same = before.size() == after.size();
    for (size_t index = 0; same && index < before.size(); ++index)
        same = before[index].luid.LowPart == after[index].luid.LowPart &&
               before[index].luid.HighPart == after[index].luid.HighPart &&
               before[index].attributes == after[index].attributes;
    return same ? "PASS" : "FAIL: the token changed from " + DescribePrivileges(before) + " to " + DescribePrivileges(after);
}

// The child of the privilege cases: prints its one result line.
int PrivilegeChild(const std::string& how) {
    if (how == "removed") {
        // Drops the privilege from this process's token for good.
        HANDLE token = nullptr;
        TOKEN_PRIVILEGES remove;
        std::memset(&remove, 0, sizeof remove);
        remove.PrivilegeCount = 1;
        remove.Privileges[0].Attributes = SE_PRIVILEGE_REMOVED;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token) ||
            !LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &remove.Privileges[0].Luid) ||
            !AdjustTokenPrivileges(token, FALSE, &remove, 0, nullptr, nullptr)) {
            std::printf("SKIP: %s\n", Error("removing SeDebugPrivilege").c_str());
            return 0;
        }
        CloseHandle(token);
    }
    std::printf("%s\n", UnchangedWithoutPrivilege().c_str());
    return 0;
}

// Judges the result line of a privilege child.
void JudgeChild(const ChildOutput& child) {
    ASSERT_TRUE(child.started) << child.error;
    std::string line = child.output.substr(0, child.output.find_first_of("\r\n"));
    if (line.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << line.substr(6);
    ASSERT_NE(line.rfind("FAIL: ", 0), 0u) << line.substr(6);
    EXPECT_EQ(line, "PASS") << "the child printed no result, exit code " << child.exitCode << ":\n" << child.output;
}

TEST(DebugPrivilege, EnabledWhenHeld) {
    std::vector<Privilege> before, after;
    std::string why;
    ASSERT_TRUE(OwnPrivileges(&before, &why)) << why;
    if (FindDebug(before) == nullptr)
        GTEST_SKIP() << "this process's token does not hold SeDebugPrivilege " << DescribePrivileges(before);
    windows::WindowsSystemQueries().EnableDebugPrivilege();
    ASSERT_TRUE(OwnPrivileges(&after, &why)) << why;
    const Privilege* debug = FindDebug(after);
    EXPECT_TRUE(debug != nullptr && (debug->attributes & SE_PRIVILEGE_ENABLED) != 0)
        << "SeDebugPrivilege not enabled afterwards: " << DescribePrivileges(after);
    EXPECT_EQ(after.size(), before.size()) << "the number of privileges changed: " << DescribePrivileges(after);
}

// A child started with a restricted token that holds no privileges but
// SeChangeNotifyPrivilege.
TEST(DebugPrivilege, UnchangedRestricted) {
    HANDLE token = nullptr, restricted = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token)) << Error("OpenProcessToken");
    const bool made = CreateRestrictedToken(token, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr, &restricted);
    const std::string madeError = made ? std::string() : Error("CreateRestrictedToken");
    CloseHandle(token);
    if (!made) GTEST_SKIP() << madeError;
    std::vector<Privilege> held;
    std::string why;
    const ChildOutput child = RunCollecting(Quote(OwnPath()) + " --privilege-child restricted", "", restricted);
    const bool kept = ReadPrivileges(restricted, &held, &why) && FindDebug(held) != nullptr;
    CloseHandle(restricted);
    if (kept)
        GTEST_SKIP() << "CreateRestrictedToken(DISABLE_MAX_PRIVILEGE) kept SeDebugPrivilege: " << DescribePrivileges(held);
    if (!child.started) GTEST_SKIP() << "cannot start a child with the restricted token: " << child.error;
    JudgeChild(child);
}

// A child that removed the privilege itself.
TEST(DebugPrivilege, UnchangedRemoved) {
    JudgeChild(RunCollecting(Quote(OwnPath()) + " --privilege-child removed", "", nullptr));
}

// ---- local time -----------------------------------------------------------

constexpr uint64_t kPerMinute = 600000000ull;
constexpr uint64_t kPerDay = 1440ull * kPerMinute;

// Calendar fields of a count of 100-ns intervals since 1601-01-01, computed
// here without the platform (proleptic Gregorian calendar).
LocalCalendarTime FieldsOf(uint64_t value) {
    int64_t days = static_cast<int64_t>(value / kPerDay) - 134774 + 719468;  // from 0000-03-01
    const uint64_t minutes = (value % kPerDay) / kPerMinute;
    const int64_t era = days / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    LocalCalendarTime time;
    time.day = static_cast<uint16_t>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    time.month = static_cast<uint16_t>(shifted < 10 ? shifted + 3 : shifted - 9);
    time.year = static_cast<uint16_t>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
    time.hour = static_cast<uint16_t>(minutes / 60);
    time.minute = static_cast<uint16_t>(minutes % 60);
    return time;
}

std::string DescribeTime(const LocalCalendarTime& time) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", time.year, time.month, time.day, time.hour,
                  time.minute);
    return text;
}

// Runs in a child whose TZ is the zone: every case is named <prefix>.<case>.
// The zones of the local time cases, from the build (test_zones.inc): the
// name a case ends in, and the zone, which the build gives the case as TZ in
// its Unix environment (see the head of this file).
struct Zone {
    const char* name;
    const char* zone;
};
const Zone kZones[] = {
#include "test_zones.inc"
};

class LocalTime : public ::testing::TestWithParam<Zone> {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        if (zone == nullptr || std::strcmp(zone, GetParam().zone) != 0)
            GTEST_SKIP() << "needs TZ=" << GetParam().zone << " in the Unix environment Wine starts in; TZ is "
                         << (zone != nullptr ? zone : "unset");
        TIME_ZONE_INFORMATION info;
        std::memset(&info, 0, sizeof info);
        which = GetTimeZoneInformation(&info);
        long bias = info.Bias;
        if (which == TIME_ZONE_ID_DAYLIGHT) bias += info.DaylightBias;
        if (which == TIME_ZONE_ID_STANDARD) bias += info.StandardBias;
        daylightBias = info.DaylightBias;
        offsetMinutes = -bias;  // local = UTC + offset
    }

    // The local time of `value` by our query against the fields computed here.
    void CheckValue(uint64_t value) {
        // The local value, when it lies in 0 .. 2^63-1; otherwise the
        // all-zero fallback, as the Linux layer gives.
        LocalCalendarTime expected;
        const int64_t offset = static_cast<int64_t>(offsetMinutes) * static_cast<int64_t>(kPerMinute);
        if (value < 0x8000000000000000ull) {
            const int64_t utc = static_cast<int64_t>(value);
            const bool fits = offset >= 0 ? utc <= INT64_MAX - offset : utc >= -offset;
            if (fits) expected = FieldsOf(static_cast<uint64_t>(utc + offset));
        }
        const LocalCalendarTime got = windows::WindowsSystemQueries().ToLocalCalendarTime(value);
        EXPECT_TRUE(got.year == expected.year && got.month == expected.month && got.day == expected.day &&
                    got.hour == expected.hour && got.minute == expected.minute)
            << "gave " << DescribeTime(got) << ", expected " << DescribeTime(expected) << " at offset "
            << offsetMinutes << " minutes";
    }

    DWORD which = 0;
    long daylightBias = 0;
    long offsetMinutes = 0;
};

// The host's offset in +HHMM form against the platform's.
TEST_P(LocalTime, OffsetNow) {
    const char* text = std::getenv("LYSTREL_HOST_UTC_OFFSET");
    const std::string hostOffset = text != nullptr ? text : "";
    ASSERT_EQ(hostOffset.size(), 5u) << "LYSTREL_HOST_UTC_OFFSET (+HHMM) is " << Quote(hostOffset);
    long host = std::atol(hostOffset.substr(1, 2).c_str()) * 60 + std::atol(hostOffset.substr(3, 2).c_str());
    if (hostOffset[0] == '-') host = -host;
    if (host == offsetMinutes) return;
    const std::string detail = "GetTimeZoneInformation gives " + std::to_string(offsetMinutes) + " minutes (state " +
                               std::to_string(which) + ", daylight bias " + std::to_string(daylightBias) +
                               "), the host's zone data " + hostOffset;
    // Wine describes every daylight saving as 60 minutes; a zone whose shift
    // is 30 minutes (Lord Howe) is then off by 30 while it is in force.
    if (which == TIME_ZONE_ID_DAYLIGHT && daylightBias == -60 && offsetMinutes - host == 30)
        GTEST_SKIP() << "Wine takes this zone's 30-minute daylight saving as 60: " << detail;
    ADD_FAILURE() << detail;
}

TEST_P(LocalTime, Zero) { CheckValue(0); }
TEST_P(LocalTime, UnixEpoch) { CheckValue(116444736000000000ull); }
TEST_P(LocalTime, Y2038) { CheckValue(116444736000000000ull + 2147483648ull * 10000000ull); }
TEST_P(LocalTime, Y9999LastMinute) { CheckValue(116444736000000000ull + 253402300740ull * 10000000ull); }
TEST_P(LocalTime, YearAbove9999) { CheckValue(5800000000000000000ull); }
TEST_P(LocalTime, MaxSigned) { CheckValue(0x7FFFFFFFFFFFFFFFull); }
TEST_P(LocalTime, SignBit) { CheckValue(0x8000000000000000ull); }
TEST_P(LocalTime, AllOnes) { CheckValue(0xFFFFFFFFFFFFFFFFull); }

// Case names end in the zone's name: LocalTime.Zero/Asia_Kathmandu.
INSTANTIATE_TEST_SUITE_P(Zones, LocalTime, ::testing::ValuesIn(kZones),
                         [](const ::testing::TestParamInfo<Zone>& info) { return std::string(info.param.name); });

// ---- endpoint tables and address texts -------------------------------------

struct OpenSocket {
    SOCKET handle = INVALID_SOCKET;
    ~OpenSocket() {
        if (handle != INVALID_SOCKET) closesocket(handle);
    }
};

// Binds a socket of the kind to the address (port 0) and returns its port, or 0.
uint16_t BindSocket(OpenSocket& socketHandle, int family, bool tcp, const char* address, bool v6only,
                    std::string* why) {
    socketHandle.handle = socket(family, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP);
    if (socketHandle.handle == INVALID_SOCKET) {
        *why = "socket failed, error " + std::to_string(WSAGetLastError());
        return 0;
    }
    if (family == AF_INET6) {
        DWORD only = v6only ? 1 : 0;
        setsockopt(socketHandle.handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
    }
    sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    int length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    void* addressBytes = family == AF_INET ? static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&storage)->sin_addr)
                                           : static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr);
    storage.ss_family = static_cast<short>(family);
    if (InetPtonA(family, address, addressBytes) != 1) {
        *why = std::string("InetPtonA cannot read ") + address;
        return 0;
    }
    if (bind(socketHandle.handle, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        (tcp && listen(socketHandle.handle, 4) != 0) ||
        getsockname(socketHandle.handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        *why = std::string("bind/listen on ") + address + " failed, error " + std::to_string(WSAGetLastError());
        return 0;
    }
    return ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

// The text of an address by the other route: InetNtopA, and "%scope" when nonzero.
std::string NtopText(const ListeningEndpoint& endpoint) {
    char text[INET6_ADDRSTRLEN + 16] = {};
    const bool ipv4 = endpoint.family == AddressFamily::IPv4;
    IN_ADDR v4;
    IN6_ADDR v6;
    std::memcpy(&v4, endpoint.localAddress, 4);
    std::memcpy(&v6, endpoint.localAddress, 16);
    if (InetNtopA(ipv4 ? AF_INET : AF_INET6, ipv4 ? static_cast<void*>(&v4) : static_cast<void*>(&v6), text,
                  sizeof text) == nullptr)
        return "(InetNtopA failed)";
    std::string result = text;
    if (!ipv4 && endpoint.scopeId != 0) result += "%" + std::to_string(endpoint.scopeId);
    return result;
}

size_t SectionIndex(bool ipv6, bool tcp) { return (ipv6 ? 2 : 0) + (tcp ? 0 : 1); }


struct SocketCase {
    int family;
    bool tcp;
    const char* address;
    bool v6only;
    const char* text;  // the address text the table's row must format to
};

// Loopback only: no test socket is reachable from outside the machine.
const SocketCase kSocketCases[] = {
    {AF_INET, true, "127.0.0.1", true, "127.0.0.1"},
    {AF_INET, false, "127.0.0.1", true, "127.0.0.1"},
    {AF_INET6, true, "::1", true, "::1"},
    {AF_INET6, false, "::1", true, "::1"},
    {AF_INET6, true, "::ffff:127.0.0.1", false, "::ffff:127.0.0.1"},
    {AF_INET6, false, "::ffff:127.0.0.1", false, "::ffff:127.0.0.1"},
};
constexpr size_t kSocketCount = sizeof kSocketCases / sizeof kSocketCases[0];

// The sockets of every case, a connected pair on 127.0.0.1 and the four
// tables read while all of them are open.
class Endpoints : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_TRUE(queries.StartSocketLayer() == 0 && WSAStartup(0x0202, &data) == 0) << "WSAStartup failed";
        for (size_t index = 0; index < kSocketCount; ++index)
            ports[index] = BindSocket(sockets[index], kSocketCases[index].family, kSocketCases[index].tcp,
                                      kSocketCases[index].address, kSocketCases[index].v6only, &bindErrors[index]);
        // A connected pair on 127.0.0.1: its client end must not be listed as listening.
        if (ports[0] != 0) {
            client.handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in to;
            std::memset(&to, 0, sizeof to);
            to.sin_family = AF_INET;
            to.sin_port = htons(ports[0]);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int length = sizeof to;
            if (connect(client.handle, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                (accepted.handle = accept(sockets[0].handle, nullptr, nullptr)) != INVALID_SOCKET &&
                getsockname(client.handle, reinterpret_cast<sockaddr*>(&to), &length) == 0)
                clientPort = ntohs(to.sin_port);
            else
                connectError = "connect/accept failed, error " + std::to_string(WSAGetLastError());
        }
        for (size_t section = 0; section < 4; ++section) tables[section] = queries.ReadEndpointTable(kPortSections[section]);
    }

    void CheckSection(size_t section) {
        EXPECT_EQ(tables[section].status, EndpointTable::Status::Ok)
            << "status " << static_cast<int>(tables[section].status) << " code " << tables[section].fetchCode;
    }

    // The case's socket is listed once, in its own section, formatted as InetNtopA does.
    void CheckSocket(size_t index) {
        const SocketCase& test = kSocketCases[index];
        if (ports[index] == 0) {
            if (!test.v6only) GTEST_SKIP() << "this platform does not allow it: " << bindErrors[index];
            FAIL() << bindErrors[index];
        }
        const size_t own = SectionIndex(test.family == AF_INET6, test.tcp);
        std::string detail;
        int found = 0;
        for (size_t section = 0; section < 4; ++section) {
            for (const ListeningEndpoint& endpoint : tables[section].endpoints) {
                if (endpoint.localPort != ports[index]) continue;
                AddressText text = queries.FormatEndpointAddress(endpoint);
                if (!text.ok) {
                    detail += " FormatEndpointAddress failed with " + std::to_string(text.errorCode) + ";";
                    continue;
                }
                std::string bare = text.text.substr(0, text.text.find('%'));
                if (bare != test.text) continue;
                if (section != own) {
                    detail += " also listed in section " + std::to_string(section) + ";";
                    continue;
                }
                ++found;
                if (text.text != NtopText(endpoint))
                    detail += " text " + Quote(text.text) + " but InetNtopA gives " + Quote(NtopText(endpoint)) + ";";
                if (endpoint.scopeId != 0 && text.text != bare + "%" + std::to_string(endpoint.scopeId))
                    detail += " scope " + std::to_string(endpoint.scopeId) + " missing from " + Quote(text.text) + ";";
            }
        }
        if (found != 1)
            detail += " listed " + std::to_string(found) + " times in section " + std::to_string(own) + " at port " +
                      std::to_string(ports[index]) + ";";
        EXPECT_EQ(detail, "");
    }

    windows::WindowsSystemQueries queries;
    OpenSocket sockets[kSocketCount];
    uint16_t ports[kSocketCount] = {};
    std::string bindErrors[kSocketCount];
    OpenSocket client, accepted;
    uint16_t clientPort = 0;
    std::string connectError;
    EndpointTable tables[4];
};

TEST_F(Endpoints, ReadSection0) { CheckSection(0); }
TEST_F(Endpoints, ReadSection1) { CheckSection(1); }
TEST_F(Endpoints, ReadSection2) { CheckSection(2); }
TEST_F(Endpoints, ReadSection3) { CheckSection(3); }
TEST_F(Endpoints, Tcp4Loopback) { CheckSocket(0); }
TEST_F(Endpoints, Udp4Loopback) { CheckSocket(1); }
TEST_F(Endpoints, Tcp6Loopback) { CheckSocket(2); }
TEST_F(Endpoints, Udp6Loopback) { CheckSocket(3); }
TEST_F(Endpoints, Tcp6V4Mapped) { CheckSocket(4); }
TEST_F(Endpoints, Udp6V4Mapped) { CheckSocket(5); }

TEST_F(Endpoints, ConnectedTcpNotListed) {
    ASSERT_NE(clientPort, 0) << (connectError.empty() ? "no listener to connect to" : connectError);
    for (const ListeningEndpoint& endpoint : tables[0].endpoints)
        EXPECT_NE(endpoint.localPort, clientPort) << "the client's port " << clientPort << " is listed";
}

// Every row of every table, the host's own included: the text equals InetNtopA's.
TEST_F(Endpoints, EveryRowFormatsAsInetNtop) {
    size_t rows = 0;
    for (const EndpointTable& table : tables) {
        for (const ListeningEndpoint& endpoint : table.endpoints) {
            ++rows;
            AddressText text = queries.FormatEndpointAddress(endpoint);
            EXPECT_TRUE(text.ok && text.text == NtopText(endpoint)) << Quote(text.text) << " vs " << Quote(NtopText(endpoint));
        }
    }
    EXPECT_NE(rows, 0u) << "no rows at all";
}

// The wildcard and other addresses, formatted without binding to them.
struct FormatCase {
    const char* name;
    AddressFamily family;
    const char* address;
    uint32_t scope;
};

class AddressFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AddressFormat, AsInetNtop) {
    windows::WindowsSystemQueries queries;
    WSADATA data;
    ASSERT_TRUE(queries.StartSocketLayer() == 0 && WSAStartup(0x0202, &data) == 0) << "WSAStartup failed";
    const FormatCase& test = GetParam();
    ListeningEndpoint endpoint;
    endpoint.family = test.family;
    endpoint.scopeId = test.scope;
    InetPtonA(test.family == AddressFamily::IPv4 ? AF_INET : AF_INET6, test.address, endpoint.localAddress);
    AddressText text = queries.FormatEndpointAddress(endpoint);
    EXPECT_TRUE(text.ok && text.text == NtopText(endpoint))
        << "gave " << Quote(text.text) << " (ok " << text.ok << ", error " << text.errorCode << "), InetNtopA gives "
        << Quote(NtopText(endpoint));
}

const FormatCase kFormatCases[] = {
    {"Any4", AddressFamily::IPv4, "0.0.0.0", 0},
    {"Any6", AddressFamily::IPv6, "::", 0},
    {"LinkLocalScope", AddressFamily::IPv6, "fe80::1", 12},
    {"V4MappedZero", AddressFamily::IPv6, "::ffff:0.0.0.0", 0},
    {"LongestZeroRun", AddressFamily::IPv6, "2001:db8:0:1:0:0:0:1", 0},
};

INSTANTIATE_TEST_SUITE_P(Addresses, AddressFormat, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// ---- services ---------------------------------------------------------------

// Collects what the report code writes.
class TextSink : public ReportSink {
public:
    void Write(const char* data, size_t size) override { text.append(data, size); }
    void Flush() override {}
    std::string text;
};


// The snapshot's entry for the service name, or null.
const ServiceEntry* FindService(const ServiceSnapshot& snapshot, const std::string& name) {
    for (const ServiceEntry& entry : snapshot.entries)
        if (entry.serviceName == name) return &entry;
    return nullptr;
}

// Removes a service of that name, if one is registered (a leftover of a run
// that ended early, or ours at the end). Returns the error, or empty.
std::string DeleteServiceNamed(SC_HANDLE manager, const std::string& name) {
    SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (service == nullptr) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? std::string() : Error("OpenServiceA");
    SERVICE_STATUS status;
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    std::string error = DeleteService(service) ? std::string() : Error("DeleteService");
    CloseServiceHandle(service);
    return error;
}

// Every entry against OpenServiceA + QueryServiceStatusEx + GetServiceDisplayNameA.
std::string CompareSnapshotEntries(SC_HANDLE manager, const ServiceSnapshot& snapshot) {
    std::string detail;
    for (const ServiceEntry& entry : snapshot.entries) {
        SC_HANDLE service = OpenServiceA(manager, entry.serviceName.c_str(), SERVICE_QUERY_STATUS);
        if (service == nullptr) {
            detail += " " + Quote(entry.serviceName) + ": " + Error("OpenServiceA") + ";";
            continue;
        }
        SERVICE_STATUS_PROCESS status;
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
            detail += " " + Quote(entry.serviceName) + ": " + Error("QueryServiceStatusEx") + ";";
        else if (status.dwProcessId != entry.processId)
            detail += " " + Quote(entry.serviceName) + ": pid " + std::to_string(entry.processId) +
                      ", QueryServiceStatusEx " + std::to_string(status.dwProcessId) + ";";
        CloseServiceHandle(service);
        char display[1024] = {};
        DWORD length = sizeof display;
        if (!GetServiceDisplayNameA(manager, entry.serviceName.c_str(), display, &length))
            detail += " " + Quote(entry.serviceName) + ": " + Error("GetServiceDisplayNameA") + ";";
        else if (entry.displayName != display)
            detail += " " + Quote(entry.serviceName) + ": display name " + Quote(entry.displayName) +
                      ", GetServiceDisplayNameA " + Quote(display) + ";";
    }
    if (snapshot.entries.empty()) detail = "the snapshot is empty";
    return detail;
}

// The checks while our service runs with process `pid` and a listener on `port`.

// Our own-process service (lystrel_check_service.exe), registered and started
// before each case and stopped and removed after it. Its names carry this
// process's id, so that cases that run at the same time in one Wine do not meet.
class Services : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string pid = std::to_string(GetCurrentProcessId());
        name = "LystrelCheckService" + pid;
        display = "Lystrel check service " + pid;
        manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager == nullptr) GTEST_SKIP() << "cannot manage services here: " << Error("OpenSCManagerA");
        DeleteServiceNamed(manager, name);
        char temp[MAX_PATH + 1] = {};
        GetTempPathA(sizeof temp, temp);
        portFile = std::string(temp) + "lystrel-check-service-" + pid + ".port";
        const std::string eventName = "LystrelCheckServiceReady" + pid;
        DeleteFileA(portFile.c_str());
        const std::string command =
            Quote(OwnFolder() + "lystrel_check_service.exe") + " " + name + " " + Quote(portFile) + " " + eventName;
        ready = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
        service = CreateServiceA(manager, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(service, nullptr) << Error("CreateServiceA");
        ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << Error("StartServiceA");
        ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0) << "the service did not report itself running within 60 s";
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                         &needed))
            << Error("QueryServiceStatusEx");
        ASSERT_TRUE(status.dwCurrentState == SERVICE_RUNNING && status.dwProcessId != 0)
            << "state " << status.dwCurrentState << " pid " << status.dwProcessId;
        process = OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
        FILE* file = std::fopen(portFile.c_str(), "r");
        const bool read = file != nullptr && std::fscanf(file, "%u", &port) == 1 && port != 0;
        if (file != nullptr) std::fclose(file);
        ASSERT_TRUE(read) << "no port in " << portFile;
    }

    void TearDown() override {
        if (service != nullptr) {
            SERVICE_STATUS stopped;
            ControlService(service, SERVICE_CONTROL_STOP, &stopped);
            if (process != nullptr) WaitForSingleObject(process, 60000);
            if (!deleted) DeleteService(service);
            CloseServiceHandle(service);
        }
        if (process != nullptr) CloseHandle(process);
        if (ready != nullptr) CloseHandle(ready);
        DeleteFileA(portFile.c_str());
        if (manager != nullptr) CloseServiceHandle(manager);
    }

    std::string name, display, portFile;
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    HANDLE ready = nullptr;
    HANDLE process = nullptr;
    SERVICE_STATUS_PROCESS status = {};
    unsigned port = 0;
    bool deleted = false;
};

TEST_F(Services, OwnServiceListed) {
    std::optional<ServiceSnapshot> snapshot = windows::WindowsSystemQueries().TakeServiceSnapshot();
    ASSERT_TRUE(snapshot) << "TakeServiceSnapshot gave none";
    const ServiceEntry* own = FindService(*snapshot, name);
    ASSERT_NE(own, nullptr) << "not in the snapshot of " << snapshot->entries.size() << " services";
    EXPECT_TRUE(own->displayName == display && own->processId == status.dwProcessId)
        << "listed as " << Quote(own->displayName) << " pid " << own->processId << ", QueryServiceStatusEx pid "
        << status.dwProcessId;
}

TEST_F(Services, SnapshotAgrees) {
    std::optional<ServiceSnapshot> snapshot = windows::WindowsSystemQueries().TakeServiceSnapshot();
    ASSERT_TRUE(snapshot) << "TakeServiceSnapshot gave none";
    EXPECT_EQ(CompareSnapshotEntries(manager, *snapshot), "");
}

// Wine reports pid 0 for every socket, so a real report cannot name the
// service by its pid there: the join of the report code is checked over the
// real snapshot and a row that carries the service's pid.
TEST_F(Services, ReportJoin) {
    std::optional<ServiceSnapshot> snapshot = windows::WindowsSystemQueries().TakeServiceSnapshot();
    ASSERT_TRUE(snapshot) << "TakeServiceSnapshot gave none";
    ListeningEndpoint endpoint;
    endpoint.localAddress[0] = 127;
    endpoint.localAddress[3] = 1;
    endpoint.localPort = static_cast<uint16_t>(port);
    endpoint.owningPid = status.dwProcessId;
    TextSink sink;
    WriteEndpointBlock(sink, endpoint, "127.0.0.1", nullptr, &*snapshot, LocalCalendarTime());
    const std::string lines =
        "  - Service display name        : " + display + "\n  - Service name                : " + name + "\n";
    TextSink other;
    endpoint.owningPid = 0x3FFFFFFC;
    WriteEndpointBlock(other, endpoint, "127.0.0.1", nullptr, &*snapshot, LocalCalendarTime());
    EXPECT_NE(sink.text.find(lines), std::string::npos)
        << "the block of pid " << status.dwProcessId << " lacks the service lines:\n" << sink.text;
    EXPECT_EQ(other.text.find(name), std::string::npos) << "a block of another pid names the service:\n" << other.text;
}

// The real exe's report lists the service's listener. Wine's size probe of
// the listener table may count every TCP connection of the host, so a
// connection that any process opens between the probe and the fetch ends the
// report, rightly, with the fetch error 122. Such a run says nothing about the
// listener: it is run again, at most twice, and any other outcome is judged
// at once.
TEST_F(Services, ReportListsListener) {
    ChildOutput report;
    for (int attempt = 0; attempt < 3; ++attempt) {
        report = RunCollecting(Quote(OwnFolder() + "lystrel.exe"), "", nullptr);
        const std::string grewLine = " (122)\r\n";
        const bool tableGrew = report.started && report.exitCode == 1 &&
                               report.output.find("Error: Unable to get ports information ") != std::string::npos &&
                               report.output.size() >= grewLine.size() &&
                               report.output.compare(report.output.size() - grewLine.size(), grewLine.size(),
                                                     grewLine) == 0;
        if (!tableGrew) break;
    }
    ASSERT_TRUE(report.started) << "lystrel.exe did not start: " << report.error;
    const std::string block = std::to_string(port) + " TCP\r\n\r\n  - Listening at IP address     : 127.0.0.1\r\n";
    const size_t section = report.output.find("- IPv4 TCP ports -\r\n");
    const size_t found = report.output.find(block);
    const size_t next = report.output.find("- IPv4 UDP ports -\r\n");
    EXPECT_TRUE(report.exitCode == 0 && section != std::string::npos && found != std::string::npos &&
                found > section && found < next)
        << "exit code " << report.exitCode << ", no block for port " << port << " under IPv4 TCP in:\n"
        << report.output;
}

// Stopped: gone from the snapshot.
TEST_F(Services, StoppedServiceGone) {
    SERVICE_STATUS stopped;
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &stopped)) << Error("ControlService");
    ASSERT_TRUE(process != nullptr && WaitForSingleObject(process, 60000) == WAIT_OBJECT_0)
        << "the service process did not end within 60 s";
    std::optional<ServiceSnapshot> snapshot = windows::WindowsSystemQueries().TakeServiceSnapshot();
    ASSERT_TRUE(snapshot) << "TakeServiceSnapshot gave none";
    EXPECT_EQ(FindService(*snapshot, name), nullptr) << "still listed after it stopped";
}

TEST_F(Services, Deleted) {
    SERVICE_STATUS stopped;
    ControlService(service, SERVICE_CONTROL_STOP, &stopped);
    if (process != nullptr) WaitForSingleObject(process, 60000);
    ASSERT_TRUE(DeleteService(service)) << Error("DeleteService");
    deleted = true;
    // Gone, or still open somewhere (the manager may hold it while it notes
    // the process's end) and then marked for deletion.
    SC_HANDLE again = OpenServiceA(manager, name.c_str(), DELETE);
    if (again != nullptr) {
        EXPECT_TRUE(!DeleteService(again) && GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE)
            << "still registered after DeleteService and not marked for deletion (error " << GetLastError() << ")";
        CloseServiceHandle(again);
    } else {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST)) << Error("OpenServiceA") << " after DeleteService";
    }
}

// ---- the fatal paths of the exe -------------------------------------------------

// Our environment block with the given NAME=VALUE entries set.
std::string EnvironmentWith(const std::vector<std::string>& entries) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    for (const char* entry = strings; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
        bool replaced = false;
        for (const std::string& own : entries) {
            const size_t equals = own.find('=');
            replaced = replaced || _strnicmp(entry, own.c_str(), equals + 1) == 0;
        }
        if (!replaced) block.append(entry).push_back('\0');
    }
    if (strings != nullptr) FreeEnvironmentStringsA(strings);
    for (const std::string& own : entries) block.append(own).push_back('\0');
    block.push_back('\0');
    return block;
}

// Runs the copy of lystrel.exe in fault\ over the stand-in IP Helper, whose
// tables are empty except the one that fails, and compares the whole output.
// Under Wine this process must start with WINEDLLOVERRIDES=iphlpapi=n,b (Wine
// reads it from the Unix environment it starts in, not from the environment
// block of CreateProcess), so that the child takes the DLL beside it.

// The fatal paths: the copy of lystrel.exe in fault\ runs over the stand-in
// IP Helper beside it, whose tables are empty except the one that fails, and
// its whole output is compared. Under Wine this process must start with
// WINEDLLOVERRIDES=iphlpapi=n,b (see the head of this file).
struct FatalCase {
    const char* name;
    const char* fault;
    const char* output;  // after the banner
    DWORD exitCode;
};

class FatalPaths : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalPaths, WholeOutput) {
    const std::string banner =
        "Lystrel 2.0 - who listens on which port of this machine\r\n"
        "            - https://lystrel.dev/\r\n"
        "\r\n";
    const FatalCase& test = GetParam();
    const ChildOutput run = RunCollecting(Quote(OwnFolder() + "fault\\lystrel.exe"),
                                          EnvironmentWith({std::string("LYSTREL_FAULT=") + test.fault}), nullptr);
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.output, banner + test.output);
    EXPECT_EQ(run.exitCode, test.exitCode);
}

#define LYSTREL_V4TCP "- IPv4 TCP ports -\r\n\r\n"
#define LYSTREL_V4UDP "- IPv4 UDP ports -\r\n\r\n"
#define LYSTREL_V6TCP "- IPv6 TCP ports -\r\n\r\n"
#define LYSTREL_V6UDP "- IPv6 UDP ports -\r\n\r\n"
const FatalCase kFatalCases[] = {
    {"NoneEmptyTables", "none", LYSTREL_V4TCP LYSTREL_V4UDP LYSTREL_V6TCP LYSTREL_V6UDP, 0},
    {"SizeProbeIpv4Tcp", "tcp 2 probe 87", LYSTREL_V4TCP "Error: Unable to determine buffer size IP v4 TCP\r\n", 1},
    {"SizeProbeIpv6Udp", "udp 23 probe 0",
     LYSTREL_V4TCP LYSTREL_V4UDP LYSTREL_V6TCP LYSTREL_V6UDP "Error: Unable to determine buffer size IP v6 UDP\r\n", 1},
    {"FetchIpv4Udp", "udp 2 fetch 122",
     LYSTREL_V4TCP LYSTREL_V4UDP "Error: Unable to get ports information IP v4 UDP (122)\r\n", 1},
    {"FetchIpv6Tcp", "tcp 23 fetch 5",
     LYSTREL_V4TCP LYSTREL_V4UDP LYSTREL_V6TCP "Error: Unable to get ports information IP v6 TCP (5)\r\n", 1},
};

INSTANTIATE_TEST_SUITE_P(Faults, FatalPaths, ::testing::ValuesIn(kFatalCases),
                         [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lystrel::test

// GoogleTest's own main, but for the child of the debug privilege cases.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--privilege-child") == 0) return lystrel::test::PrivilegeChild(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
