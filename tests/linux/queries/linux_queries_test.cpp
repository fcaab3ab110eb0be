// LinuxSystemQueries, the report's queries over the kernel readers, on
// fixture machines: the endpoint tables with their order, owners and opening
// times, the scans of /proc for owners, the images of owners, and the
// failures when /proc/net cannot be read or descriptors or memory run out.
// The cases named Live read this machine's tables against sockets the test
// holds on loopback.
#include <gtest/gtest.h>

#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fault_injection_testing.h"
#include "fixture_tree.h"
#include "linux_queries.h"
#include "loopback_sockets.h"
#include "owner_scan.h"
#include "socket_tables.h"
#include "proc_text.h"
#include "file_time.h"
#include "process_start.h"
#include "root_testing.h"
#include "socket_diag.h"
#include "owners_testing.h"

namespace lystrel::test {
namespace {

using namespace lystrel::linux;

// The sections of kPortSections, in report order.
constexpr size_t kTcp4 = 0;
constexpr size_t kUdp4 = 1;
constexpr size_t kTcp6 = 2;
constexpr size_t kUdp6 = 3;

constexpr uint64_t kBootSeconds = 1700000000;
constexpr uint64_t kSecond = 10000000ull;

// The file time of the moment `seconds` after the fixture machines' boot.
uint64_t AfterBoot(uint64_t seconds) { return kUnixEpochFileTime + (kBootSeconds + seconds) * kSecond; }

// Disarms every fault point when a case ends, also when an assertion ends it.
struct FaultsDisarmed {
    ~FaultsDisarmed() { DisarmFaults(); }
};

using Address = std::vector<uint8_t>;

const Address kAny4 = {0, 0, 0, 0};
const Address kLoopback4 = {127, 0, 0, 1};
const Address kAny6(16, 0);
const Address kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// One socket of a fixture table.
struct TableRow {
    Address address;
    uint16_t port;
    uint64_t inode;
    /// The user that made the socket.
    uint32_t uid = 0;
};

bool IsIPv6(size_t section) { return kPortSections[section].family == AddressFamily::IPv6; }
bool IsTcp(size_t section) { return kPortSections[section].protocol == TransportProtocol::TCP; }

const char* TableFile(size_t section) {
    if (IsTcp(section)) return IsIPv6(section) ? "/proc/net/tcp6" : "/proc/net/tcp";
    return IsIPv6(section) ? "/proc/net/udp6" : "/proc/net/udp";
}

// The address as /proc/net prints it: each 32-bit word as the host reads it.
std::string KernelHex(const Address& address) {
    std::string text;
    for (size_t at = 0; at + 4 <= address.size(); at += 4) {
        uint32_t word;
        std::memcpy(&word, &address[at], 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", word);
        text += hex;
    }
    return text;
}

// Writes the section's /proc/net table: TCP rows listen (0A), UDP rows are
// unconnected (07).
void WriteTable(const FixtureTree& tree, size_t section, const std::vector<TableRow>& rows) {
    std::string text = kProcNetHeader;
    unsigned slot = 0;
    for (const TableRow& row : rows) {
        const std::string local = ProcNetEndpoint(KernelHex(row.address), row.port);
        const std::string remote = ProcNetEndpoint(std::string(row.address.size() * 2, '0'), 0);
        char line[400];
        std::snprintf(line, sizeof line,
                      "%4u: %s %s %s 00000000:00000000 00:00000000 00000000 %5u        0 %llu 1 "
                      "0000000000000000 100 0 0 10 0\n",
                      slot++, local.c_str(), remote.c_str(), IsTcp(section) ? "0A" : "07", row.uid,
                      static_cast<unsigned long long>(row.inode));
        text += line;
    }
    tree.Write(TableFile(section), text);
}

void WriteBootTime(const FixtureTree& tree) {
    tree.Write("/proc/stat", "cpu  1 2 3 4\nbtime " + std::to_string(kBootSeconds) + "\nprocesses 300\n");
}

// A process that started `startSeconds` after the boot, holds the sockets
// with the given inodes and runs `image` (none: no exe link to read).
void WriteProcess(const FixtureTree& tree, uint32_t pid, uint64_t startSeconds, const char* image,
                  const std::vector<uint64_t>& inodes) {
    const std::string folder = "/proc/" + std::to_string(pid);
    const uint64_t ticks = startSeconds * static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    tree.Write(folder + "/stat", ProcStatText(pid, "daemon", ticks));
    if (image != nullptr) tree.Link(folder + "/exe", image);
    tree.MakeFolder(folder + "/fd");
    int fd = 3;
    for (uint64_t inode : inodes) tree.Link(folder + "/fd/" + std::to_string(fd++), "socket:[" + std::to_string(inode) + "]");
}

// The expected content of one endpoint.
struct ExpectedEndpoint {
    Address address;
    uint16_t port;
    uint32_t pid;
    uint64_t creationTime;
};

void ExpectEndpoints(const EndpointTable& table, size_t section, const std::vector<ExpectedEndpoint>& expected) {
    ASSERT_EQ(EndpointTable::Status::Ok, table.status);
    ASSERT_EQ(expected.size(), table.endpoints.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(::testing::Message() << "row " << index << ", port " << expected[index].port);
        const ListeningEndpoint& endpoint = table.endpoints[index];
        Address full = expected[index].address;
        full.resize(16, 0);
        EXPECT_EQ(kPortSections[section].family, endpoint.family);
        EXPECT_EQ(kPortSections[section].protocol, endpoint.protocol);
        EXPECT_EQ(full, Address(endpoint.localAddress, endpoint.localAddress + 16));
        EXPECT_EQ(expected[index].port, endpoint.localPort);
        // /proc/net names no interface: no scope.
        EXPECT_EQ(0u, endpoint.scopeId);
        EXPECT_EQ(expected[index].pid, endpoint.owningPid);
        EXPECT_EQ(expected[index].creationTime, endpoint.creationTime);
    }
}

class SectionTable : public ::testing::TestWithParam<size_t> {};

// The kernel's order is scrambled and the ports fall as the addresses rise,
// so neither a sort by port alone nor one by the addresses' words as the
// host reads them gives the expected order. Port 8080 (0x1F90) and 9000
// (0x2328) would swap places if the bytes of the ports were swapped. The
// owners started at known times; the socket without one opened at the boot.
TEST_P(SectionTable, RowsByAddressThenPortWithOwnersAndStarts) {
    const size_t section = GetParam();
    FixtureTree tree;
    WriteBootTime(tree);
    WriteProcess(tree, 40, 100, "/usr/sbin/forty", {601, 604});
    WriteProcess(tree, 41, 250, "/usr/sbin/forty-one", {602, 605});
    WriteProcess(tree, 42, 3600, "/usr/sbin/forty-two", {606});
    std::vector<TableRow> rows;
    std::vector<ExpectedEndpoint> expected;
    if (!IsIPv6(section)) {
        rows = {{{192, 168, 1, 1}, 80, 601}, {kLoopback4, 9000, 602}, {kLoopback4, 8080, 603},
                {{10, 0, 0, 1}, 5000, 604},  {{9, 0, 0, 2}, 6000, 605}, {kAny4, 7000, 606}};
        expected = {{kAny4, 7000, 42, AfterBoot(3600)},        {{9, 0, 0, 2}, 6000, 41, AfterBoot(250)},
                    {{10, 0, 0, 1}, 5000, 40, AfterBoot(100)}, {kLoopback4, 8080, 0, AfterBoot(0)},
                    {kLoopback4, 9000, 41, AfterBoot(250)},    {{192, 168, 1, 1}, 80, 40, AfterBoot(100)}};
    } else {
        const Address documentation = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
        const Address linkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        const Address mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
        rows = {{kLoopback6, 9000, 601}, {documentation, 50, 602}, {linkLocal, 100, 603},
                {kAny6, 7000, 604},      {kLoopback6, 8080, 605},  {mapped, 80, 606}};
        expected = {{kAny6, 7000, 40, AfterBoot(100)},         {kLoopback6, 8080, 41, AfterBoot(250)},
                    {kLoopback6, 9000, 40, AfterBoot(100)},    {mapped, 80, 42, AfterBoot(3600)},
                    {documentation, 50, 41, AfterBoot(250)},   {linkLocal, 100, 0, AfterBoot(0)}};
    }
    WriteTable(tree, section, rows);
    RootGuard root(tree.Path());
    LinuxSystemQueries queries;
    ExpectEndpoints(queries.ReadEndpointTable(kPortSections[section]), section, expected);
}

std::string SectionName(const ::testing::TestParamInfo<size_t>& info) {
    static const char* const names[] = {"IPv4TCP", "IPv4UDP", "IPv6TCP", "IPv6UDP"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Fixture, SectionTable, ::testing::Values(kTcp4, kUdp4, kTcp6, kUdp6), SectionName);

// Sockets that share address and port (as UDP sockets with SO_REUSEPORT do)
// keep the kernel's order. The table is long enough that an unstable sort
// moves equal rows; each row has its own owner to tell them apart, the pids
// falling in the kernel's order so that a sort by pid would reverse them.
TEST(LinuxSystemQueries, EqualAddressAndPortKeepTheKernelsOrder) {
    FixtureTree tree;
    WriteBootTime(tree);
    std::vector<TableRow> rows;
    std::vector<ExpectedEndpoint> any;
    std::vector<ExpectedEndpoint> loopback;
    for (uint32_t index = 0; index < 40; ++index) {
        const uint32_t pid = 1000 - index;
        const uint64_t inode = 700 + index;
        const Address& address = index % 2 == 0 ? kLoopback4 : kAny4;
        WriteProcess(tree, pid, 10, "/usr/sbin/resolver", {inode});
        rows.push_back({address, 53, inode});
        (index % 2 == 0 ? loopback : any).push_back({address, 53, pid, AfterBoot(10)});
    }
    WriteTable(tree, kUdp4, rows);
    RootGuard root(tree.Path());
    std::vector<ExpectedEndpoint> expected = any;
    expected.insert(expected.end(), loopback.begin(), loopback.end());
    LinuxSystemQueries queries;
    ExpectEndpoints(queries.ReadEndpointTable(kPortSections[kUdp4]), kUdp4, expected);
}

// The four tables share one scan of /proc for owners when it found every
// socket: each process's descriptor folder is opened once in the whole run.
TEST(LinuxSystemQueries, OneOwnerScanServesEveryTable) {
    FixtureTree tree;
    WriteBootTime(tree);
    WriteProcess(tree, 20, 5, "/usr/sbin/twenty", {100, 102});
    WriteProcess(tree, 30, 6, "/usr/sbin/thirty", {101, 103});
    WriteTable(tree, kTcp4, {{kAny4, 22, 100}});
    WriteTable(tree, kUdp4, {{kAny4, 53, 101}});
    WriteTable(tree, kTcp6, {{kAny6, 22, 102}});
    WriteTable(tree, kUdp6, {{kAny6, 53, 103}});
    RootGuard root(tree.Path());
    FaultsDisarmed disarmed;
    ArmFault(Fault::FdDirectoryOpen, 0);
    LinuxSystemQueries queries;
    const uint32_t owners[] = {20, 30, 20, 30};
    for (size_t section = 0; section < 4; ++section) {
        SCOPED_TRACE(section);
        const EndpointTable table = queries.ReadEndpointTable(kPortSections[section]);
        ASSERT_EQ(EndpointTable::Status::Ok, table.status);
        ASSERT_EQ(1u, table.endpoints.size());
        EXPECT_EQ(owners[section], table.endpoints.front().owningPid);
    }
    EXPECT_EQ(2u, FaultReached(Fault::FdDirectoryOpen));
}

// The owning pids of one table of the fixture, owners assigned by
// `ownership` as the queries assign them; empty with `read` false when the
// table cannot be read.
std::vector<uint32_t> Owners(OwnerScan& ownership, size_t section, bool& read) {
    std::vector<KernelSocket> kernelSockets;
    const SocketFamily family = IsIPv6(section) ? SocketFamily::IPv6 : SocketFamily::IPv4;
    read = ReadSocketTable(family, IsTcp(section) ? SocketProtocol::TCP : SocketProtocol::UDP, kernelSockets);
    std::vector<uint32_t> pids;
    if (!read) return pids;
    std::vector<OwnedSocket> sockets(kernelSockets.size());
    for (size_t at = 0; at < kernelSockets.size(); ++at) sockets[at].socket = kernelSockets[at];
    std::vector<ProcessIdentity> owners;
    ownership.AssignOwners(sockets, owners);
    for (const OwnedSocket& owned : sockets) pids.push_back(owned.owner.pid);
    return pids;
}

// A socket the scan did not find costs first a walk of the processes that
// appeared since, which finds the sockets of new processes, then at most one
// more scan in the whole run, however many tables hold such sockets.
TEST(OwnerScan, AnUnknownSocketCostsAtMostOneRescanPerRun) {
    FixtureTree tree;
    WriteTable(tree, kTcp4, {{kAny4, 22, 100}});
    WriteTable(tree, kUdp4, {{kAny4, 53, 300}, {kAny4, 54, 301}, {kAny4, 55, 302}});
    tree.Link("/proc/20/fd/3", "socket:[100]");
    RootGuard root(tree.Path());
    OwnerScan ownership;
    bool read = false;
    EXPECT_EQ(std::vector<uint32_t>{20}, Owners(ownership, kTcp4, read));
    EXPECT_TRUE(read);
    EXPECT_EQ(1u, ownership.ScanCount());

    // 77 appeared: walking it finds 300; 301 and 302 are still unknown and
    // every process was read, so one more scan runs.
    tree.Link("/proc/77/fd/1", "socket:[300]");
    EXPECT_EQ((std::vector<uint32_t>{77, 0, 0}), Owners(ownership, kUdp4, read));
    EXPECT_TRUE(read);
    EXPECT_EQ(1u, ownership.AdditionCount());
    EXPECT_EQ(2u, ownership.ScanCount());
    // The same table again: nothing appeared, and the run has had its rescan.
    tree.Link("/proc/20/fd/4", "socket:[302]");
    EXPECT_EQ((std::vector<uint32_t>{77, 0, 0}), Owners(ownership, kUdp4, read));
    EXPECT_EQ(1u, ownership.AdditionCount());
    EXPECT_EQ(2u, ownership.ScanCount());
    // A process that appears is still walked, at its own cost alone.
    tree.Link("/proc/88/fd/1", "socket:[301]");
    EXPECT_EQ((std::vector<uint32_t>{77, 88, 0}), Owners(ownership, kUdp4, read));
    EXPECT_EQ(2u, ownership.AdditionCount());
    EXPECT_EQ(2u, ownership.ScanCount());
    // A table whose sockets the index knows costs nothing.
    EXPECT_EQ(std::vector<uint32_t>{20}, Owners(ownership, kTcp4, read));
    EXPECT_EQ(2u, ownership.AdditionCount());
    EXPECT_EQ(2u, ownership.ScanCount());
}

struct RescanCase {
    const char* what;
    /// Whether the first scan could not read the processes' descriptors.
    bool firstScanDenied;
    /// Whether the UDP socket is the caller's own user's.
    bool ownSocket;
    /// The process that holds the UDP socket from after the first scan on:
    /// 20 is known to the scan, 77 appears after it.
    const char* holder;
    /// A process that appears after the first scan and holds something
    /// else, or none.
    const char* bystander;
    unsigned additions;
    unsigned scans;
    uint32_t owner;
};

// The first scan runs for the TCP table and does not find the UDP socket,
// whose holder takes it only afterwards; the UDP table then shows what ran.
// The processes that appeared are walked whenever a socket is unknown; a
// second scan of everything runs only when it could find the holder: the
// first read every process, or the socket is the caller's own user's. A
// machine that merely starts processes costs no second scan.
const RescanCase kRescanCases[] = {
    {"another user's socket, some processes unread, no new process", true, false, "/proc/20/fd/9", nullptr, 0, 1, 0},
    {"another user's socket in a process that appeared", true, false, "/proc/77/fd/1", nullptr, 1, 1, 77},
    {"another user's socket, some processes unread, processes start", true, false, "/proc/20/fd/9",
     "/proc/78/fd/1", 1, 1, 0},
    {"the caller's own socket, some processes unread", true, true, "/proc/20/fd/9", nullptr, 0, 2, 20},
    {"another user's socket, every process read", false, false, "/proc/20/fd/9", "/proc/78/fd/1", 1, 2, 20},
};

TEST(OwnerScan, RescansOnlyWhenANewScanCouldFindTheHolder) {
    const uint32_t us = static_cast<uint32_t>(geteuid());
    for (const RescanCase& c : kRescanCases) {
        SCOPED_TRACE(c.what);
        FixtureTree tree;
        WriteTable(tree, kTcp4, {{kAny4, 22, 100, us}});
        WriteTable(tree, kUdp4, {{kAny4, 53, 300, c.ownSocket ? us : us + 1}});
        tree.Link("/proc/20/fd/3", "socket:[100]");
        RootGuard root(tree.Path());
        OwnerScan ownership;
        bool read = false;
        {
            FaultsDisarmed disarmed;
            // A refused descriptor folder stands for another user's process.
            if (c.firstScanDenied) ArmFault(Fault::FdDirectoryOpen, EACCES);
            EXPECT_EQ(std::vector<uint32_t>{c.firstScanDenied ? 0u : 20u}, Owners(ownership, kTcp4, read));
        }
        EXPECT_TRUE(read);
        EXPECT_EQ(1u, ownership.ScanCount());

        tree.Link(c.holder, "socket:[300]");
        if (c.bystander != nullptr) tree.Link(c.bystander, "socket:[999]");
        EXPECT_EQ(std::vector<uint32_t>{c.owner}, Owners(ownership, kUdp4, read));
        EXPECT_TRUE(read);
        EXPECT_EQ(c.additions, ownership.AdditionCount());
        EXPECT_EQ(c.scans, ownership.ScanCount());
    }
}

// A scan begun before the table was read may not know its newest sockets:
// one whose holder started after the scan began is found all the same, by
// walking the processes that appeared, and the begun scan counts as the
// run's first.
TEST(OwnerScan, AScanBegunBeforeTheTableFindsWhatAppearedMeanwhile) {
    FixtureTree tree;
    WriteTable(tree, kTcp4, {{kAny4, 22, 100}, {kAny4, 23, 300}});
    tree.Link("/proc/20/fd/3", "socket:[100]");
    RootGuard root(tree.Path());
    ForceWalkThreads(2);
    OwnerScan ownership;
    ownership.BeginScan();
    tree.Link("/proc/77/fd/1", "socket:[300]");
    bool read = false;
    EXPECT_EQ((std::vector<uint32_t>{20, 77}), Owners(ownership, kTcp4, read));
    ForceWalkThreads(0);
    EXPECT_TRUE(read);
    EXPECT_EQ(1u, ownership.ScanCount());
    EXPECT_EQ(1u, ownership.AdditionCount());
}

// Runs unprivileged over a machine where every table holds a socket of
// root's in a process the caller may not read (pid 20) and one of the
// caller's in a readable process (pid 30). The exit code names the first
// thing that went wrong: 10 + section, a table not read; 20 + section, other
// owners; 30 + scans, more scans than one.
int ReadEveryTableUnprivileged(const std::string& rootPath) {
    SetRoot(rootPath);
    OwnerScan ownership;
    for (size_t section = 0; section < 4; ++section) {
        bool read = false;
        const std::vector<uint32_t> pids = Owners(ownership, section, read);
        if (!read) return 10 + static_cast<int>(section);
        if (pids != std::vector<uint32_t>{0, 30}) return 20 + static_cast<int>(section);
    }
    return ownership.ScanCount() == 1 ? 0 : 30 + static_cast<int>(ownership.ScanCount());
}

TEST(OwnerScan, OneScanPerRunWhenSomeHoldersAreNotOursToRead) {
    FixtureTree tree;
    const uint32_t unprivileged = geteuid() == 0 ? 65534 : static_cast<uint32_t>(geteuid());
    for (size_t section = 0; section < 4; ++section) {
        const uint64_t rootSocket = 100 + section;
        const uint64_t ourSocket = 200 + section;
        const Address& any = IsIPv6(section) ? kAny6 : kAny4;
        WriteTable(tree, section, {{any, 1000, rootSocket, 0}, {any, 1001, ourSocket, unprivileged}});
        tree.Link("/proc/20/fd/" + std::to_string(section), "socket:[" + std::to_string(rootSocket) + "]");
        tree.Link("/proc/30/fd/" + std::to_string(section), "socket:[" + std::to_string(ourSocket) + "]");
    }
    tree.Mode("/proc/20/fd", 0);
    tree.Mode("", 0755);
    if (geteuid() != 0 && access((tree.Path() + "/proc/20/fd").c_str(), R_OK) == 0)
        GTEST_SKIP() << "permissions are not enforced for this user";
    EXPECT_EQ(0, RunUnprivileged(ReadEveryTableUnprivileged, tree.Path()));
}

// The run reads the start and image of each owner once, when a table first
// names it, however many sockets it holds and however many tables name it,
// and the queries for the rows read none again; a process that no table
// named is read when asked for.
TEST(LinuxSystemQueries, OneReadPerOwnerPerRun) {
    FixtureTree tree;
    WriteBootTime(tree);
    WriteProcess(tree, 40, 1, "/usr/sbin/forty", {501, 502, 503});
    WriteProcess(tree, 41, 2, "/usr/sbin/forty-one", {504, 505, 506});
    WriteProcess(tree, 42, 3, "/usr/sbin/forty-two", {507});
    WriteTable(tree, kTcp4, {{kAny4, 1, 501}, {kAny4, 2, 502}, {kAny4, 3, 504}, {kAny4, 4, 503}, {kAny4, 5, 505},
                             {kAny4, 6, 599}});
    WriteTable(tree, kUdp4, {{kAny4, 53, 506}, {kAny4, 54, 507}});
    RootGuard root(tree.Path());
    FaultsDisarmed disarmed;
    ArmFault(Fault::ExeLinkRead, 0);
    ArmFault(Fault::OwnerFolderOpen, 0);
    LinuxSystemQueries queries;

    const EndpointTable tcp = queries.ReadEndpointTable(kPortSections[kTcp4]);
    ASSERT_EQ(EndpointTable::Status::Ok, tcp.status);
    ASSERT_EQ(6u, tcp.endpoints.size());
    EXPECT_EQ(2u, FaultReached(Fault::ExeLinkRead));
    for (const ListeningEndpoint& endpoint : tcp.endpoints) {
        SCOPED_TRACE(endpoint.localPort);
        const std::optional<std::string> image = queries.QueryProcessImagePath(endpoint.owningPid);
        if (endpoint.owningPid == 40) {
            EXPECT_EQ(std::optional<std::string>("/usr/sbin/forty"), image);
        } else if (endpoint.owningPid == 41) {
            EXPECT_EQ(std::optional<std::string>("/usr/sbin/forty-one"), image);
        } else {
            EXPECT_EQ(std::nullopt, image);
        }
    }
    EXPECT_EQ(2u, FaultReached(Fault::ExeLinkRead));
    EXPECT_EQ(2u, FaultReached(Fault::OwnerFolderOpen));

    // 41 was read with the first table; 42 is new.
    const EndpointTable udp = queries.ReadEndpointTable(kPortSections[kUdp4]);
    ASSERT_EQ(EndpointTable::Status::Ok, udp.status);
    EXPECT_EQ(3u, FaultReached(Fault::ExeLinkRead));
    EXPECT_EQ(3u, FaultReached(Fault::OwnerFolderOpen));
    EXPECT_EQ(std::optional<std::string>("/usr/sbin/forty-one"), queries.QueryProcessImagePath(41));
    EXPECT_EQ(std::optional<std::string>("/usr/sbin/forty"), queries.QueryProcessImagePath(40));
    EXPECT_EQ(3u, FaultReached(Fault::ExeLinkRead));
    // The same tables again read nothing of any owner.
    ASSERT_EQ(EndpointTable::Status::Ok, queries.ReadEndpointTable(kPortSections[kTcp4]).status);
    ASSERT_EQ(EndpointTable::Status::Ok, queries.ReadEndpointTable(kPortSections[kUdp4]).status);
    EXPECT_EQ(3u, FaultReached(Fault::ExeLinkRead));
    EXPECT_EQ(3u, FaultReached(Fault::OwnerFolderOpen));
    // A process no table named is read when asked for.
    WriteProcess(tree, 43, 4, "/usr/sbin/forty-three", {});
    EXPECT_EQ(std::optional<std::string>("/usr/sbin/forty-three"), queries.QueryProcessImagePath(43));
    EXPECT_EQ(4u, FaultReached(Fault::ExeLinkRead));
}

// After one table, what the image query gives for each kind of process and
// how many exe links it reads to give it. Images come escaped.
TEST(LinuxSystemQueries, ImagesOfOwnersAndOfOtherProcesses) {
    struct Case {
        const char* what;
        uint32_t pid;
        std::optional<std::string> image;
        unsigned reads;
    } const cases[] = {
        {"an owner of the table, image escaped", 40, std::string("/opt/new\\x0aline"), 0},
        {"an owner whose image cannot be read", 43, std::nullopt, 0},
        {"pid 0, although /proc/0/exe is there", 0, std::nullopt, 0},
        {"a process that holds no socket of the table", 77, std::string("/usr/bin/idle"), 1},
        {"a process that is not there", 78, std::nullopt, 1},
    };
    FixtureTree tree;
    WriteBootTime(tree);
    WriteProcess(tree, 40, 1, "/opt/new\nline", {501});
    WriteProcess(tree, 43, 3, nullptr, {502});
    WriteProcess(tree, 77, 4, "/usr/bin/idle", {});
    tree.Link("/proc/0/exe", "/usr/bin/none");
    WriteTable(tree, kTcp4, {{kAny4, 1, 501}, {kAny4, 2, 502}});
    RootGuard root(tree.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultsDisarmed disarmed;
        LinuxSystemQueries queries;
        const EndpointTable table = queries.ReadEndpointTable(kPortSections[kTcp4]);
        ASSERT_EQ(EndpointTable::Status::Ok, table.status);
        ASSERT_EQ(2u, table.endpoints.size());
        // The socket of the owner without an image still has its owner and start.
        const auto imageless = std::find_if(table.endpoints.begin(), table.endpoints.end(),
                                            [](const ListeningEndpoint& e) { return e.localPort == 2; });
        ASSERT_NE(table.endpoints.end(), imageless);
        EXPECT_EQ(43u, imageless->owningPid);
        EXPECT_EQ(AfterBoot(3), imageless->creationTime);
        ArmFault(Fault::ExeLinkRead, 0);
        EXPECT_EQ(c.image, queries.QueryProcessImagePath(c.pid));
        EXPECT_EQ(c.reads, FaultReached(Fault::ExeLinkRead));
    }
}

// A table that cannot be read at all, or only with the process out of
// descriptors or memory, is a size-probe failure; running out while the
// owners are found is a fetch failure with 4 (descriptors) or 8 (memory).
// The next table, with nothing failing, finds its owners again: a scan cut
// short is not kept as a whole one.
TEST(LinuxSystemQueries, ExhaustionAndUnreadableTables) {
    struct Case {
        const char* what;
        Fault fault;
        int error;
        EndpointTable::Status status;
        int32_t code;
    } const cases[] = {
        {"/proc/net refused", Fault::ProcNetOpen, EACCES, EndpointTable::Status::SizeProbeFailed, 0},
        {"/proc/net not read", Fault::ProcNetRead, EIO, EndpointTable::Status::SizeProbeFailed, 0},
        {"/proc/net out of descriptors", Fault::ProcNetOpen, EMFILE, EndpointTable::Status::SizeProbeFailed, 0},
        {"/proc/net out of memory", Fault::ProcNetRead, ENOMEM, EndpointTable::Status::SizeProbeFailed, 0},
        {"/proc out of descriptors", Fault::ProcDirectoryOpen, EMFILE, EndpointTable::Status::FetchFailed, 4},
        {"descriptor folders out of descriptors", Fault::FdDirectoryOpen, EMFILE, EndpointTable::Status::FetchFailed,
         4},
        {"descriptor folders, system's file table full", Fault::FdDirectoryOpen, ENFILE,
         EndpointTable::Status::FetchFailed, 4},
        {"descriptor folders out of memory", Fault::FdDirectoryOpen, ENOMEM, EndpointTable::Status::FetchFailed, 8},
        {"exe links out of memory", Fault::ExeLinkRead, ENOMEM, EndpointTable::Status::FetchFailed, 8},
    };
    FixtureTree tree;
    WriteBootTime(tree);
    WriteProcess(tree, 40, 1, "/usr/sbin/forty", {501});
    WriteTable(tree, kTcp4, {{kAny4, 22, 501}});
    RootGuard root(tree.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinuxSystemQueries queries;
        {
            FaultsDisarmed disarmed;
            ArmFault(c.fault, c.error);
            const EndpointTable failed = queries.ReadEndpointTable(kPortSections[kTcp4]);
            EXPECT_GE(FaultFailed(c.fault), 1u);
            EXPECT_EQ(c.status, failed.status);
            EXPECT_EQ(c.code, failed.fetchCode);
            EXPECT_TRUE(failed.endpoints.empty());
        }
        const EndpointTable table = queries.ReadEndpointTable(kPortSections[kTcp4]);
        ASSERT_EQ(EndpointTable::Status::Ok, table.status);
        ASSERT_EQ(1u, table.endpoints.size());
        EXPECT_EQ(40u, table.endpoints.front().owningPid);
        EXPECT_EQ(std::optional<std::string>("/usr/sbin/forty"), queries.QueryProcessImagePath(40));
    }
}

// Under a fixture root the tables come from /proc/net alone: a tree without
// it gives a size-probe failure for every section.
TEST(LinuxSystemQueries, NoProcNetIsASizeProbeFailure) {
    FixtureTree tree;
    WriteBootTime(tree);
    RootGuard root(tree.Path());
    LinuxSystemQueries queries;
    for (const PortSection& section : kPortSections) {
        SCOPED_TRACE(section.header);
        EXPECT_EQ(EndpointTable::Status::SizeProbeFailed, queries.ReadEndpointTable(section).status);
    }
}

bool HaveIPv6Loopback() {
    LoopbackSocket probe = OpenUdpSocket(true);
    const bool have = probe.fd >= 0;
    CloseSocket(probe);
    return have;
}

// This process's start as a file time; 0 when it cannot be read.
uint64_t OurStart() {
    const std::optional<uint64_t> ticks = ReadStartTicks(static_cast<uint32_t>(getpid()));
    const std::optional<uint64_t> boot = ReadBootTime();
    if (!ticks || !boot) return 0;
    return FileTimeAfterBoot(*boot, *ticks, ClockTicksPerSecond());
}

// Whether the endpoint is at the loopback address of its family.
bool AtLoopback(const ListeningEndpoint& endpoint) {
    const Address& loopback = endpoint.family == AddressFamily::IPv6 ? kLoopback6 : kLoopback4;
    return std::equal(loopback.begin(), loopback.end(), endpoint.localAddress);
}

class LiveSectionTable : public ::testing::TestWithParam<size_t> {};

// The machine's table of the section lists a socket this test holds on
// loopback, with this process as its owner and this process's start as its
// opening time, in a table ordered by address, then port.
TEST_P(LiveSectionTable, ListsOurSocketWithThisProcessAsOwner) {
    const size_t section = GetParam();
    if (IsIPv6(section) && !HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    LoopbackSocket held = IsTcp(section) ? OpenTcpListener(IsIPv6(section)) : OpenUdpSocket(IsIPv6(section));
    ASSERT_GE(held.fd, 0) << std::strerror(errno);
    const uint64_t started = OurStart();
    ASSERT_NE(0u, started);

    LinuxSystemQueries queries;
    const EndpointTable table = queries.ReadEndpointTable(kPortSections[section]);
    CloseSocket(held);
    ASSERT_EQ(EndpointTable::Status::Ok, table.status);
    const size_t addressSize = IsIPv6(section) ? 16 : 4;
    for (size_t index = 1; index < table.endpoints.size(); ++index) {
        const ListeningEndpoint& before = table.endpoints[index - 1];
        const ListeningEndpoint& after = table.endpoints[index];
        const int order = std::memcmp(before.localAddress, after.localAddress, addressSize);
        EXPECT_TRUE(order < 0 || (order == 0 && before.localPort <= after.localPort)) << "row " << index;
    }
    const auto ours = std::find_if(table.endpoints.begin(), table.endpoints.end(), [&](const ListeningEndpoint& e) {
        return e.localPort == held.port && AtLoopback(e);
    });
    ASSERT_NE(table.endpoints.end(), ours) << "port " << held.port;
    EXPECT_EQ(kPortSections[section].family, ours->family);
    EXPECT_EQ(kPortSections[section].protocol, ours->protocol);
    EXPECT_EQ(static_cast<uint32_t>(getpid()), ours->owningPid);
    EXPECT_EQ(started, ours->creationTime);
}

INSTANTIATE_TEST_SUITE_P(Live, LiveSectionTable, ::testing::Values(kTcp4, kUdp4, kTcp6, kUdp6), SectionName);

// A socket bound to a device: the device's interface index is the scope of
// an IPv6 endpoint; an IPv4 endpoint has none.
TEST(LiveInterfaceScope, TheBoundDeviceIsTheScopeOfIPv6EndpointsOnly) {
    if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    std::vector<KernelSocket> dumped;
    if (!DumpKernelSockets(SocketFamily::IPv6, SocketProtocol::UDP, dumped))
        GTEST_SKIP() << "the kernel answers no socket diagnostics over netlink here; /proc/net names no interface";
    const unsigned device = if_nametoindex("lo");
    ASSERT_NE(0u, device);
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        LoopbackSocket held = OpenUdpSocket(ipv6, "lo");
        if (held.fd < 0 && (errno == EPERM || errno == EACCES)) GTEST_SKIP() << "SO_BINDTODEVICE is not permitted here";
        ASSERT_GE(held.fd, 0) << std::strerror(errno);
        LinuxSystemQueries queries;
        const EndpointTable table = queries.ReadEndpointTable(kPortSections[ipv6 ? kUdp6 : kUdp4]);
        CloseSocket(held);
        ASSERT_EQ(EndpointTable::Status::Ok, table.status);
        const auto ours = std::find_if(table.endpoints.begin(), table.endpoints.end(), [&](const ListeningEndpoint& e) {
            return e.localPort == held.port && AtLoopback(e);
        });
        ASSERT_NE(table.endpoints.end(), ours) << "port " << held.port;
        EXPECT_EQ(ipv6 ? device : 0u, ours->scopeId);
    }
}

}  // namespace
}  // namespace lystrel::test
