// How often the layer scans /proc/PID/fd for the owners of sockets: once per
// run, and again only when a new scan could find a holder the first missed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fault_injection_testing.h"
#include "fixture_tree.h"
#include "owned_sockets_testing.h"
#include "root_testing.h"
#include "win32.h"

namespace lystrel::test {
namespace {

const char kHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One /proc/net line: a listening TCP or a UDP socket on port 1000 + slot,
// of the given user, with the given inode.
std::string Line(bool ipv6, bool tcp, unsigned slot, uint32_t uid, uint64_t inode) {
    char port[5];
    std::snprintf(port, sizeof port, "%04X", 1000 + slot);
    const std::string zero(ipv6 ? 32 : 8, '0');
    return "  " + std::to_string(slot) + ": " + zero + ":" + port + " " + zero + ":0000 " + (tcp ? "0A" : "07") +
           " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + " 0 " + std::to_string(inode) +
           " 1 0000000000000000 100 0 0 10 0\n";
}

const char* TableFile(bool ipv6, bool tcp) {
    if (tcp) return ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp";
    return ipv6 ? "/proc/net/udp6" : "/proc/net/udp";
}

template <typename Row>
std::vector<DWORD> PidsOf(const std::vector<uint8_t>& table) {
    DWORD count;
    std::memcpy(&count, table.data(), 4);
    std::vector<DWORD> pids;
    for (DWORD index = 0; index < count && 8 + (index + 1) * sizeof(Row) <= table.size(); ++index) {
        Row row;
        std::memcpy(&row, table.data() + 8 + index * sizeof row, sizeof row);
        pids.push_back(row.dwOwningPid);
    }
    return pids;
}

// The owning pids of one table, fetched as the program does: a probe, then
// exactly the probed size. Empty with `ok` false when a call fails.
std::vector<DWORD> Owners(bool ipv6, bool tcp, bool& ok) {
    const ULONG family = ipv6 ? AF_INET6 : AF_INET;
    const auto call = [&](void* buffer, DWORD* size) {
        return tcp ? GetExtendedTcpTable(buffer, size, TRUE, family, TCP_TABLE_OWNER_MODULE_LISTENER, 0)
                   : GetExtendedUdpTable(buffer, size, TRUE, family, UDP_TABLE_OWNER_MODULE, 0);
    };
    uint8_t scratch[1];
    DWORD size = 1;
    std::vector<DWORD> pids;
    ok = call(scratch, &size) == ERROR_INSUFFICIENT_BUFFER;
    if (!ok) return pids;
    std::vector<uint8_t> table(size);
    ok = call(table.data(), &size) == NO_ERROR;
    if (!ok) return pids;
    if (tcp) return ipv6 ? PidsOf<MIB_TCP6ROW_OWNER_MODULE>(table) : PidsOf<MIB_TCPROW_OWNER_MODULE>(table);
    return ipv6 ? PidsOf<MIB_UDP6ROW_OWNER_MODULE>(table) : PidsOf<MIB_UDPROW_OWNER_MODULE>(table);
}

// Runs unprivileged over a machine where every table holds a socket of
// root's in a process the caller may not read (pid 20) and one of a
// readable process (pid 30). Each of the four tables is fetched; the exit
// code names the first thing that went wrong.
int FetchEveryTableUnprivileged(const std::string& rootPath) {
    kernel::SetRoot(rootPath);
    unsigned section = 0;
    for (bool ipv6 : {false, true}) {
        for (bool tcp : {true, false}) {
            bool ok = false;
            const std::vector<DWORD> pids = Owners(ipv6, tcp, ok);
            if (!ok) return 10 + section;
            if (pids != std::vector<DWORD>{0, 30}) return 20 + section;
            ++section;
        }
    }
    return kernel::OwnerScanCount() == 1 ? 0 : 30 + static_cast<int>(kernel::OwnerScanCount());
}

TEST(OwnerScan, OneScanPerRunWhenSomeHoldersAreNotOursToRead) {
    FixtureTree tree;
    unsigned section = 0;
    for (bool ipv6 : {false, true}) {
        for (bool tcp : {true, false}) {
            const uint64_t rootSocket = 100 + section;
            const uint64_t ourSocket = 200 + section;
            tree.Write(TableFile(ipv6, tcp), std::string(kHeader) + Line(ipv6, tcp, 0, 0, rootSocket) +
                                                  Line(ipv6, tcp, 1, 65534, ourSocket));
            tree.Link("/proc/20/fd/" + std::to_string(section), "socket:[" + std::to_string(rootSocket) + "]");
            tree.Link("/proc/30/fd/" + std::to_string(section), "socket:[" + std::to_string(ourSocket) + "]");
            ++section;
        }
    }
    tree.Mode("/proc/20/fd", 0);
    tree.Mode("", 0755);
    if (getuid() != 0 && geteuid() != 0 && access((tree.Path() + "/proc/20/fd").c_str(), R_OK) == 0)
        GTEST_SKIP() << "permissions are not enforced for this user";
    // Exit 31 and up: that many scans instead of one.
    EXPECT_EQ(0, RunUnprivileged(FetchEveryTableUnprivileged, tree.Path()));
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
    unsigned scans;
    DWORD owner;
};

// The first scan runs for the TCP table and does not find the UDP socket,
// whose holder takes it only afterwards; the UDP table then shows whether a
// second scan ran.
const RescanCase kRescanCases[] = {
    {"another user's socket, some processes unread, no new process", true, false, "/proc/20/fd/9", 1, 0},
    {"another user's socket in a process that appeared", true, false, "/proc/77/fd/1", 2, 77},
    {"the caller's own socket, some processes unread", true, true, "/proc/20/fd/9", 2, 20},
    {"another user's socket, every process read", false, false, "/proc/20/fd/9", 2, 20},
};

TEST(OwnerScan, RescanOnlyWhenANewScanCouldFindTheHolder) {
    const uint32_t us = static_cast<uint32_t>(geteuid());
    for (const RescanCase& c : kRescanCases) {
        SCOPED_TRACE(c.what);
        FixtureTree tree;
        tree.Write("/proc/net/tcp", std::string(kHeader) + Line(false, true, 0, us, 100));
        tree.Write("/proc/net/udp", std::string(kHeader) + Line(false, false, 0, c.ownSocket ? us : us + 1, 300));
        tree.Link("/proc/20/fd/3", "socket:[100]");
        RootGuard root(tree.Path());
        // A denied descriptor directory stands for another user's process.
        if (c.firstScanDenied) kernel::ArmFault(kernel::Fault::FdDirectoryOpen, EACCES);
        bool ok = false;
        EXPECT_EQ(std::vector<DWORD>{c.firstScanDenied ? 0u : 20u}, Owners(false, true, ok));
        kernel::DisarmFaults();
        EXPECT_TRUE(ok);
        EXPECT_EQ(1u, kernel::OwnerScanCount());

        tree.Link(c.holder, "socket:[300]");
        EXPECT_EQ(std::vector<DWORD>{c.owner}, Owners(false, false, ok));
        EXPECT_TRUE(ok);
        EXPECT_EQ(c.scans, kernel::OwnerScanCount());
    }
}

}  // namespace
}  // namespace lystrel::test
