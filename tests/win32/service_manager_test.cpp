// OpenSCManagerA and EnumServicesStatusExA over fixture trees, and the
// service snapshot that the report takes through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_tree.h"
#include "win32.h"
#include "windows_queries.h"

namespace lystrel::test {
namespace {

// Checks that OpenSCManagerA and EnumServicesStatusExA, run over a fixture tree of systemd unit
// files and /proc cgroup files, list processes in service units as running own-process services.
// WriteMachine lays out one machine, and kMachineServices holds the entries expected from it in
// the order they must come back. ReadEntries turns a filled buffer back into Expected records and
// ExpectServices compares them field by field. The fixture writes and switches to the tree before
// opening the manager handle, so each test starts from that machine before making its own changes.
// The size a call reports is the fixed-size records plus each entry's two NUL-terminated texts,
// which TextBytes sums.
struct Expected {
    std::string serviceName;
    std::string displayName;
    uint32_t processId;
};

// A machine with services of every kind the scan meets.
void WriteMachine(const FixtureTree& tree) {
    // Without this marker nothing is listed, as NoSystemdMeansNoServices shows.
    tree.MarkSystemd();
    tree.Write("/lib/systemd/system/ssh.service", "[Unit]\nDescription=OpenBSD Secure Shell server\n");
    tree.Write("/lib/systemd/system/getty@.service", "[Unit]\nDescription=Getty on %I\n");
    tree.Write("/lib/systemd/system/cron.service", "[Unit]\nDescription=Regular background program\n");
    // Both drop-ins set Description, and cron is expected with "Second override", so the later
    // file in name order wins over the first and over the unit file.
    tree.Write("/etc/systemd/system/cron.service.d/10-a.conf", "[Unit]\nDescription=First override\n");
    tree.Write("/etc/systemd/system/cron.service.d/20-b.conf", "[Unit]\nDescription=Second override\n");
    tree.Write("/lib/systemd/system/user@.service", "[Unit]\nDescription=User Manager for UID %i\n");
    tree.Write("/lib/systemd/system/odd@.service", "[Unit]\nDescription=Odd %I \x1b[31m\n");
    // cgroup v2, two processes of one service.
    tree.Process(612, "0::/system.slice/ssh.service\n");
    // A second process of the same unit gives a second entry, so ssh is expected twice, once per
    // process id.
    tree.Process(700, "0::/system.slice/ssh.service\n");
    // cgroup v1 and hybrid layouts.
    tree.Process(55, "5:memory:/system.slice/cron.service\n1:name=systemd:/system.slice/cron.service\n");
    // The v1 name=systemd line and the v2 line name the same unit, and process 80 is still
    // expected only once.
    tree.Process(80, "1:name=systemd:/system.slice/system-getty.slice/getty@tty1.service\n"
                     "0::/system.slice/system-getty.slice/getty@tty1.service\n");
    // A user's unit inside the user manager.
    tree.Process(1500, "0::/user.slice/user-1000.slice/user@1000.service/app.slice/foo.service\n");
    // No unit file at all.
    tree.Process(90, "0::/system.slice/nofile.service\n");
    // Control bytes in a description, one of them from the unescaped
    // instance, and a backslash in a unit name.
    tree.Process(91, "0::/system.slice/odd@a\\x0ab.service\n");
    // Not services: a session, the init scope, malformed and truncated files.
    tree.Process(2000, "0::/user.slice/user-1000.slice/session-2.scope\n");
    // Scopes are not services: neither this nor session-2.scope appears in kMachineServices.
    tree.Process(1, "0::/init.scope\n");
    tree.Process(3000, "garbage without colons");
    // Cut off before the .service suffix ends, so no unit is taken from this process.
    tree.Process(3001, "0::/system.slice/trunc.serv");
    tree.Process(3002, "");
    // A process that vanished: its directory is left, its files are gone.
    tree.MakeFolder("/proc/4000");
    // Entries of /proc that are not processes.
    tree.Write("/proc/self/cgroup", "0::/system.slice/ssh.service\n");
    // Directory names that are not all digits are skipped even though their files name a unit;
    // otherwise ssh would be listed more than twice.
    tree.Write("/proc/12ab/cgroup", "0::/system.slice/ssh.service\n");
}

// Sorted by service name, with the two ssh processes by id; nofile has no unit file and so uses
// its service name as display name.
const std::vector<Expected> kMachineServices = {
    {"cron", "Second override", 55},
    {"getty@tty1", "Getty on tty1", 80},
    {"nofile", "nofile", 90},
    {"odd@a\\x0ab", "Odd a\\x0ab \\x1b[31m", 91},
    {"ssh", "OpenBSD Secure Shell server", 612},
    {"ssh", "OpenBSD Secure Shell server", 700},
    {"user@1000", "User Manager for UID 1000", 1500},
};

// Each entry's two texts plus their NULs; cron with "Second override" gives 4 + 1 + 15 + 1 = 21
// bytes.
size_t TextBytes(const std::vector<Expected>& services) {
    size_t bytes = 0;
    for (const Expected& s : services) bytes += s.serviceName.size() + 1 + s.displayName.size() + 1;
    return bytes;
}

// Reads `count` entries from a filled buffer, checking that every text lies
// inside it after the array.
std::vector<Expected> ReadEntries(const std::vector<uint8_t>& buffer, DWORD count) {
    std::vector<Expected> services;
    const char* begin = reinterpret_cast<const char*>(buffer.data());
    // Texts must follow the whole array of count records; a pointer below this would point into
    // the records themselves.
    const char* textsBegin = begin + count * sizeof(ENUM_SERVICE_STATUS_PROCESSA);
    const char* end = begin + buffer.size();
    for (DWORD index = 0; index < count; ++index) {
        ENUM_SERVICE_STATUS_PROCESSA entry;
        // Records lie back to back from the start of the buffer, each at index times the record
        // size.
        std::memcpy(&entry, buffer.data() + index * sizeof entry, sizeof entry);
        for (const char* text : {entry.lpServiceName, entry.lpDisplayName}) {
            EXPECT_GE(text, textsBegin);
            EXPECT_LT(text, end);
            // Stop before reading through a pointer outside the buffer; the EXPECTs above have
            // already recorded the failure.
            if (text < textsBegin || text >= end) return services;
            // A NUL must lie before the buffer's end, so building the std::string below reads only
            // inside the buffer.
            EXPECT_NE(std::memchr(text, '\0', static_cast<size_t>(end - text)), nullptr);
        }
        // Each listed entry must be a running own-process service.
        EXPECT_EQ(entry.ServiceStatusProcess.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(entry.ServiceStatusProcess.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        services.push_back({entry.lpServiceName, entry.lpDisplayName, entry.ServiceStatusProcess.dwProcessId});
    }
    return services;
}

// The ASSERT stops on a count mismatch before indexing, and SCOPED_TRACE names the index of any
// field that differs.
void ExpectServices(const std::vector<Expected>& actual, const std::vector<Expected>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(actual[index].serviceName, expected[index].serviceName);
        EXPECT_EQ(actual[index].displayName, expected[index].displayName);
        EXPECT_EQ(actual[index].processId, expected[index].processId);
    }
}

// SetUp writes the machine before Use so the manager opened after it scans that tree; gtest builds
// a new fixture, tree and handle for each test.
class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteMachine(tree);
        tree.Use();
        manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
        ASSERT_NE(manager, nullptr);
    }
    // CloseHandle must succeed here; on an already closed handle it fails, as RejectsBadCalls
    // checks.
    void TearDown() override { EXPECT_TRUE(CloseHandle(manager)); }

    // Level, type, state and group are fixed to the one combination that lists services; only the
    // buffer and the outputs vary.
    BOOL Enumerate(uint8_t* buffer, DWORD size, DWORD* needed, DWORD* returned, DWORD* resume) {
        return EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer, size,
                                     needed, returned, resume, nullptr);
    }

    FixtureTree tree;
    SC_HANDLE manager = nullptr;
};

TEST_F(ServiceManagerTest, SizeCallThenExactFetch) {
    uint8_t scratch[1] = {};
    // returned starts at 99 so the check below shows the failing call resets it to 0.
    DWORD needed = 0, returned = 99, resume = 0;
    SetLastError(0);
    EXPECT_FALSE(Enumerate(scratch, 1, &needed, &returned, &resume));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(resume, 0u);
    // Seven records plus all their texts, the size a single exact fetch needs.
    const size_t whole = kMachineServices.size() * sizeof(ENUM_SERVICE_STATUS_PROCESSA) + TextBytes(kMachineServices);
    EXPECT_EQ(needed, whole);

    // Processes that come and go between the calls change nothing.
    tree.Process(5000, "0::/system.slice/late.service\n");
    // The fetch below still returns 612 and not 5000, so the entries it hands out are those found
    // by the size call.
    std::filesystem::remove_all(tree.Path() + "/proc/612");

    std::vector<uint8_t> buffer(needed);
    DWORD moreNeeded = 77;
    EXPECT_EQ(Enumerate(buffer.data(), needed, &moreNeeded, &returned, &resume), TRUE);
    EXPECT_EQ(GetLastError(), 0u);
    // On success needed is set to 0 rather than left at 77.
    EXPECT_EQ(moreNeeded, 0u);
    EXPECT_EQ(resume, 0u);
    ASSERT_EQ(returned, kMachineServices.size());
    ExpectServices(ReadEntries(buffer, returned), kMachineServices);

    // The next enumeration scans afresh.
    needed = 0;
    // With resume back at 0 this size call scans again and sees the changed processes.
    EXPECT_FALSE(Enumerate(scratch, 1, &needed, &returned, &resume));
    std::vector<Expected> now = kMachineServices;
    // Index 4 is ssh with process 612, whose /proc directory was removed.
    now.erase(now.begin() + 4);
    now.push_back({"late", "late", 5000});
    // Sorting by name alone is enough because, with 612 gone, no service name repeats.
    std::sort(now.begin(), now.end(), [](const Expected& a, const Expected& b) { return a.serviceName < b.serviceName; });
    buffer.assign(needed, 0);
    EXPECT_EQ(Enumerate(buffer.data(), needed, &needed, &returned, &resume), TRUE);
    ExpectServices(ReadEntries(buffer, returned), now);
}

TEST_F(ServiceManagerTest, SmallBufferReturnsWhatFitsAndResumes) {
    // Room for the first two entries and a little more, not the third.
    const size_t firstTwo = 2 * sizeof(ENUM_SERVICE_STATUS_PROCESSA) +
                            TextBytes({kMachineServices.begin(), kMachineServices.begin() + 2});
    // Two records and their texts plus one more record's size: room for the third record but not
    // its texts, so only two entries fit.
    std::vector<uint8_t> buffer(firstTwo + sizeof(ENUM_SERVICE_STATUS_PROCESSA));
    DWORD needed = 0, returned = 0, resume = 0;
    EXPECT_FALSE(Enumerate(buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned, &resume));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    ASSERT_EQ(returned, 2u);
    // A nonzero resume handle marks where the next call continues.
    EXPECT_NE(resume, 0u);
    ExpectServices(ReadEntries(buffer, returned), {kMachineServices.begin(), kMachineServices.begin() + 2});
    const std::vector<Expected> rest(kMachineServices.begin() + 2, kMachineServices.end());
    // needed now covers only the entries not yet returned, not the whole list.
    EXPECT_EQ(needed, rest.size() * sizeof(ENUM_SERVICE_STATUS_PROCESSA) + TextBytes(rest));

    // The rest arrives with the resume handle, into exactly the size asked for.
    std::vector<uint8_t> second(needed);
    EXPECT_EQ(Enumerate(second.data(), needed, &needed, &returned, &resume), TRUE);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(resume, 0u);
    ExpectServices(ReadEntries(second, returned), rest);
}

TEST_F(ServiceManagerTest, RejectsBadCalls) {
    uint8_t scratch[1] = {};
    DWORD needed = 0, returned = 0, resume = 0;
    struct Case {
        const char* what;
        SC_HANDLE handle;
        int level;
        DWORD* needed;
        DWORD* returned;
        DWORD error;
    };
    // The address of a local is a pointer the manager never handed out.
    int notAHandle = 0;
    const Case cases[] = {
        {"null handle", nullptr, SC_ENUM_PROCESS_INFO, &needed, &returned, ERROR_INVALID_HANDLE},
        {"unknown handle", &notAHandle, SC_ENUM_PROCESS_INFO, &needed, &returned, ERROR_INVALID_HANDLE},
        {"process pseudo-handle", GetCurrentProcess(), SC_ENUM_PROCESS_INFO, &needed, &returned,
         ERROR_INVALID_HANDLE},
        {"bad level", manager, 1, &needed, &returned, ERROR_INVALID_LEVEL},
        {"null bytes needed", manager, SC_ENUM_PROCESS_INFO, nullptr, &returned, ERROR_INVALID_PARAMETER},
        {"null services returned", manager, SC_ENUM_PROCESS_INFO, &needed, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        // The level is kept as an int in the table so a value outside the enum can be passed.
        EXPECT_FALSE(EnumServicesStatusExA(c.handle, static_cast<SC_ENUM_TYPE>(c.level), SERVICE_WIN32,
                                           SERVICE_ACTIVE, scratch, 1, c.needed, c.returned, &resume, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
    }

    // A manager opened without enumerate rights.
    SC_HANDLE connectOnly = OpenSCManagerA(nullptr, nullptr, 0x0001);
    ASSERT_NE(connectOnly, nullptr);
    EXPECT_FALSE(EnumServicesStatusExA(connectOnly, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, scratch,
                                       1, &needed, &returned, &resume, nullptr));
    // Opening without enumerate rights succeeds; it is the enumeration that is refused.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(connectOnly));

    // A closed manager is a bad handle.
    EXPECT_FALSE(EnumServicesStatusExA(connectOnly, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, scratch,
                                       1, &needed, &returned, &resume, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The second close fails because the handle was already released.
    EXPECT_FALSE(CloseHandle(connectOnly));
}

// Only active Win32 services outside any group are listed, so these filters succeed with nothing
// and report no size needed.
TEST_F(ServiceManagerTest, ListsNothingForOtherKindsOrGroups) {
    struct Case {
        const char* what;
        DWORD type;
        DWORD state;
        const char* group;
    };
    const Case cases[] = {
        {"drivers", 0x0B, SERVICE_ACTIVE, nullptr},
        {"stopped services", SERVICE_WIN32, SERVICE_INACTIVE, nullptr},
        {"a named group", SERVICE_WIN32, SERVICE_ACTIVE, "NetworkProvider"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t scratch[1] = {};
        // Both outputs start at 5 so the checks show the call resets them to 0.
        DWORD needed = 5, returned = 5, resume = 0;
        EXPECT_EQ(EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, c.type, c.state, scratch, 1, &needed,
                                        &returned, &resume, c.group),
                  TRUE);
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(needed, 0u);
    }
}

// A null or empty machine name and a null or ServicesActive database open; another host or
// database gives null.
TEST(ServiceManager, OpensOnlyTheLocalActiveDatabase) {
    EXPECT_EQ(OpenSCManagerA("otherhost", nullptr, SC_MANAGER_ENUMERATE_SERVICE), nullptr);
    EXPECT_EQ(OpenSCManagerA(nullptr, "NoSuchDatabase", SC_MANAGER_ENUMERATE_SERVICE), nullptr);
    SC_HANDLE manager = OpenSCManagerA("", "ServicesActive", SC_MANAGER_ENUMERATE_SERVICE);
    EXPECT_NE(manager, nullptr);
    EXPECT_TRUE(CloseHandle(manager));
}

TEST(ServiceManager, NoSystemdMeansNoServices) {
    FixtureTree tree;
    // Processes in service groups, but no /run/systemd/system.
    tree.Process(612, "0::/system.slice/ssh.service\n");
    tree.Write("/lib/systemd/system/ssh.service", "[Unit]\nDescription=OpenBSD Secure Shell server\n");
    // /run/systemd exists but not its system subfolder, so processes in service cgroups are not
    // reported.
    tree.MakeFolder("/run/systemd");
    tree.Use();
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    ASSERT_NE(manager, nullptr);
    uint8_t scratch[1] = {};
    DWORD needed = 5, returned = 5, resume = 0;
    EXPECT_EQ(EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, scratch, 1,
                                    &needed, &returned, &resume, nullptr),
              TRUE);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(needed, 0u);
    EXPECT_TRUE(CloseHandle(manager));

    // The report then has no snapshot: the size call does not ask for more.
    system::WindowsSystemQueries queries;
    // A successful enumeration with zero entries yields an empty optional rather than an empty
    // snapshot.
    EXPECT_FALSE(queries.TakeServiceSnapshot().has_value());
}

// The snapshot from the system queries holds the same entries, in the same order, as the raw
// enumeration.
TEST(ServiceManager, SnapshotThroughTheSystemQueries) {
    FixtureTree tree;
    WriteMachine(tree);
    tree.Use();
    system::WindowsSystemQueries queries;
    const std::optional<ServiceSnapshot> snapshot = queries.TakeServiceSnapshot();
    ASSERT_TRUE(snapshot.has_value());
    std::vector<Expected> actual;
    for (const ServiceEntry& entry : snapshot->entries)
        actual.push_back({entry.serviceName, entry.displayName, entry.processId});
    ExpectServices(actual, kMachineServices);
}

}  // namespace
}  // namespace lystrel::test
