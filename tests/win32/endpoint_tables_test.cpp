// GetExtendedTcpTable and GetExtendedUdpTable over a fixture /proc tree: the
// size protocol, row layouts, order, owners and opening times.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture_tree.h"
#include "proc_text.h"
#include "owned_sockets_testing.h"
#include "process_start.h"
#include "win32.h"

namespace lystrel::test {
namespace {

// The header line written atop the IPv6 fixture files, with the wider address columns the kernel
// uses there. Only the rows after it are counted in the tests.
const char kTcp6Header[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";
// The btime written to /proc/stat, in seconds since the Unix epoch. Process start times are clock
// ticks after it.
constexpr uint64_t kBootSeconds = 1600000000;

// One /proc/net row with first field 0. The state is the kernel's: 0x0A listening, 0x01 connected,
// 0x07 for an unconnected UDP socket. The inode ties the row to a "socket:[inode]" link under
// /proc/<pid>/fd.
std::string Line(const std::string& local, const std::string& remote, unsigned state, uint64_t inode) {
    return ProcNetRow(0, local, remote, state, inode);
}

// Builds the expected FILETIME with the same conversion and tick rate the code uses, so the
// expectations hold on any host.
uint64_t StartOf(uint64_t ticks) {
    return lystrel::kernel::FileTimeAfterBoot(kBootSeconds, ticks, lystrel::kernel::ClockTicksPerSecond());
}
// The time a socket with no owning process gets, as the unowned 8080 row expects.
uint64_t BootFileTime() { return StartOf(0); }

// The kernel prints each 32-bit address word as the host reads it.
std::string HexWord(const uint8_t bytes[4]) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}
std::string V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    const uint8_t bytes[4] = {a, b, c, d};
    return ProcNetEndpoint(HexWord(bytes), port);
}
// The kernel prints an IPv6 address as four 32-bit words, each in host order, not as one 16-byte
// string.
std::string V6(const uint8_t bytes[16], uint16_t port) {
    return ProcNetEndpoint(HexWord(bytes) + HexWord(bytes + 4) + HexWord(bytes + 8) + HexWord(bytes + 12), port);
}

// Network-order addresses ::, ::1 and fe80::1. Compared as numbers they rise in that order, which
// the sort expectations use.
const uint8_t kAny6[16] = {};
const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t kLinkLocal[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// A machine with a few sockets: pids 20 and 30 share the SSH listener.
void WriteMachine(const FixtureTree& tree) {
    const std::string zero4 = V4(0, 0, 0, 0, 0);
    // Five IPv4 TCP lines in scrambled order. Inodes 101, 103 and 100 are listeners; 102 is a
    // connection, which a listener table leaves out. The truncated line is expected to be skipped
    // without failing the table.
    tree.Write("/proc/net/tcp", std::string(kProcNetHeader) +
                                    Line(V4(127, 0, 0, 1, 8080), zero4, 0x0A, 101) +
                                    Line(V4(10, 0, 0, 1, 80), zero4, 0x0A, 103) +
                                    Line(V4(127, 0, 0, 1, 8080), V4(127, 0, 0, 1, 50000), 0x01, 102) +
                                    Line(V4(0, 0, 0, 0, 22), zero4, 0x0A, 100) +
                                    "   9: truncated line\n");
    const std::string zero6 = V6(kAny6, 0);
    // Two IPv6 listeners: ::1 port 443 (inode 200, later owned by pid 30) and :: port 22 (inode
    // 201, owned by pid 20).
    tree.Write("/proc/net/tcp6", std::string(kTcp6Header) + Line(V6(kLoopback6, 443), zero6, 0x0A, 200) +
                                     Line(V6(kAny6, 22), zero6, 0x0A, 201));
    tree.Write("/proc/net/udp", std::string(kProcNetHeader) + Line(V4(127, 0, 0, 1, 53), zero4, 0x07, 300) +
                                    Line(V4(127, 0, 0, 1, 5353), V4(127, 0, 0, 1, 53), 0x01, 301));
    tree.Write("/proc/net/udp6", std::string(kTcp6Header) + Line(V6(kLinkLocal, 546), zero6, 0x07, 400));
    // The cpu line comes first, so btime has to be found past other lines.
    tree.Write("/proc/stat", "cpu 1 2 3\nbtime " + std::to_string(kBootSeconds) + "\n");
    tree.Write("/proc/20/stat", ProcStatText(20, "sshd", 500));
    // Pid 30's command name holds ") S 1 (". Its start time of 1234 ticks is read correctly only
    // by parsing fields after the last ")".
    tree.Write("/proc/30/stat", ProcStatText(30, "odd) S 1 (name", 1234));
    // Inode 100 is open in both processes and linked for pid 30 first; the tests still expect pid
    // 20 as its owner. Inodes 101 and 102 have no links, so they get pid 0.
    tree.Link("/proc/30/fd/4", "socket:[100]");
    tree.Link("/proc/20/fd/3", "socket:[100]");
    tree.Link("/proc/30/fd/5", "socket:[103]");
    tree.Link("/proc/30/fd/6", "socket:[200]");
    tree.Link("/proc/30/fd/7", "socket:[300]");
    tree.Link("/proc/20/fd/8", "socket:[301]");
    tree.Link("/proc/20/fd/9", "socket:[400]");
    tree.Link("/proc/20/fd/10", "socket:[201]");
}

// Probes and fetches a table the way our code does; gives the buffer.
std::vector<uint8_t> Fetch(bool tcp, ULONG family) {
    // A size of 1 is nonzero but below even the 8-byte empty table. The probe must fail with
    // ERROR_INSUFFICIENT_BUFFER and set size to what is needed.
    uint8_t scratch[1];
    DWORD size = 1;
    const DWORD probe = tcp ? GetExtendedTcpTable(scratch, &size, TRUE, family, TCP_TABLE_OWNER_MODULE_LISTENER, 0)
                            : GetExtendedUdpTable(scratch, &size, TRUE, family, UDP_TABLE_OWNER_MODULE, 0);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), probe);
    // The 0xEE fill shows which bytes the fetch leaves unwritten, such as bytes 4 to 7 after the
    // count.
    std::vector<uint8_t> buffer(size, 0xEE);
    const DWORD probed = size;
    const DWORD fetch = tcp ? GetExtendedTcpTable(buffer.data(), &size, TRUE, family, TCP_TABLE_OWNER_MODULE_LISTENER, 0)
                            : GetExtendedUdpTable(buffer.data(), &size, TRUE, family, UDP_TABLE_OWNER_MODULE, 0);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), fetch);
    // A fetch into exactly the probed size leaves size as it was.
    EXPECT_EQ(probed, size);
    return buffer;
}

// The first DWORD of every table is its row count.
DWORD Count(const std::vector<uint8_t>& table) {
    DWORD count;
    std::memcpy(&count, table.data(), 4);
    return count;
}

// Rows start at byte 8, after the count and four bytes of padding. Copying with memcpy instead of
// casting the pointer keeps the read within aliasing and alignment rules.
template <typename Row>
Row RowAt(const std::vector<uint8_t>& table, size_t index) {
    Row row;
    std::memcpy(&row, table.data() + 8 + index * sizeof(Row), sizeof row);
    return row;
}

// The port is in the low two bytes in network order, with the upper two zero. For example, 8080
// (0x1F90) is stored as bytes 1F 90 00 00 and comes back as 8080.
uint16_t PortOf(DWORD stored) {
    uint8_t bytes[4];
    std::memcpy(bytes, &stored, 4);
    EXPECT_EQ(0, bytes[2]);
    EXPECT_EQ(0, bytes[3]);
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

bool AllZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(GetExtendedTcpTable, IPv4ListenersSortedWithOwnersAndTimes) {
    FixtureTree tree;
    WriteMachine(tree);
    RootGuard root(tree.Path());
    const std::vector<uint8_t> table = Fetch(true, AF_INET);
    // Only three of the five IPv4 lines are listeners, so the table is the 8-byte head plus three
    // rows.
    ASSERT_EQ(8 + 3 * sizeof(MIB_TCPROW_OWNER_MODULE), table.size());
    ASSERT_EQ(3u, Count(table));
    EXPECT_EQ(0xEE, table[4]);  // bytes 4-7 untouched
    EXPECT_EQ(0xEE, table[7]);

    struct Expected {
        uint8_t address[4];
        uint16_t port;
        DWORD pid;
        uint64_t time;
    } expected[] = {
        {{0, 0, 0, 0}, 22, 20, StartOf(500)},
        {{10, 0, 0, 1}, 80, 30, StartOf(1234)},
        {{127, 0, 0, 1}, 8080, 0, BootFileTime()},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto row = RowAt<MIB_TCPROW_OWNER_MODULE>(table, i);
        EXPECT_EQ(static_cast<DWORD>(MIB_TCP_STATE_LISTEN), row.dwState);
        EXPECT_EQ(0, std::memcmp(expected[i].address, &row.dwLocalAddr, 4));
        EXPECT_EQ(expected[i].port, PortOf(row.dwLocalPort));
        EXPECT_EQ(expected[i].pid, row.dwOwningPid);
        EXPECT_EQ(expected[i].time, static_cast<uint64_t>(row.liCreateTimestamp.QuadPart));
        EXPECT_EQ(0u, row.dwRemoteAddr);
        EXPECT_EQ(0u, row.dwRemotePort);
        EXPECT_TRUE(AllZero(row.OwningModuleInfo, sizeof row.OwningModuleInfo));
    }
}

// Rows come sorted by address (as a number, most significant byte first),
// then port. The kernel's order is scrambled here, and the ports fall as the
// addresses rise, so a sort by port alone or by the address as a host-order
// word gives a different order.
TEST(GetExtendedTcpTable, RowsSortByAddressThenPort) {
    FixtureTree tree;
    const std::string zero4 = V4(0, 0, 0, 0, 0);
    tree.Write("/proc/net/tcp", std::string(kProcNetHeader) + Line(V4(192, 168, 1, 1, 80), zero4, 0x0A, 601) +
                                    Line(V4(127, 0, 0, 1, 9000), zero4, 0x0A, 602) +
                                    Line(V4(127, 0, 0, 1, 8000), zero4, 0x0A, 603) +
                                    Line(V4(10, 0, 0, 1, 5000), zero4, 0x0A, 604) +
                                    Line(V4(9, 0, 0, 2, 6000), zero4, 0x0A, 605) +
                                    Line(V4(0, 0, 0, 0, 7000), zero4, 0x0A, 606));
    const std::string zero6 = V6(kAny6, 0);
    tree.Write("/proc/net/udp6", std::string(kTcp6Header) + Line(V6(kLoopback6, 700), zero6, 0x07, 701) +
                                     Line(V6(kAny6, 900), zero6, 0x07, 702) +
                                     Line(V6(kLinkLocal, 100), zero6, 0x07, 703) +
                                     Line(V6(kLoopback6, 600), zero6, 0x07, 704));
    // There are no fd links here, so every owner is pid 0 and only the order is checked.
    tree.Write("/proc/stat", "cpu 1 2 3\nbtime " + std::to_string(kBootSeconds) + "\n");
    RootGuard root(tree.Path());

    const std::vector<uint8_t> table4 = Fetch(true, AF_INET);
    struct Expected4 {
        uint8_t address[4];
        uint16_t port;
    } const expected4[] = {
        {{0, 0, 0, 0}, 7000},     {{9, 0, 0, 2}, 6000},     {{10, 0, 0, 1}, 5000},
        {{127, 0, 0, 1}, 8000},   {{127, 0, 0, 1}, 9000},   {{192, 168, 1, 1}, 80},
    };
    ASSERT_EQ(6u, Count(table4));
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto row = RowAt<MIB_TCPROW_OWNER_MODULE>(table4, i);
        EXPECT_EQ(0, std::memcmp(expected4[i].address, &row.dwLocalAddr, 4));
        EXPECT_EQ(expected4[i].port, PortOf(row.dwLocalPort));
    }

    // The IPv6 half goes through the UDP table, so the same sort is checked there. fe80::1 sorts
    // last because its first byte is the highest.
    const std::vector<uint8_t> table6 = Fetch(false, AF_INET6);
    struct Expected6 {
        const uint8_t* address;
        uint16_t port;
    } const expected6[] = {{kAny6, 900}, {kLoopback6, 600}, {kLoopback6, 700}, {kLinkLocal, 100}};
    ASSERT_EQ(4u, Count(table6));
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto row = RowAt<MIB_UDP6ROW_OWNER_MODULE>(table6, i);
        EXPECT_EQ(0, std::memcmp(expected6[i].address, row.ucLocalAddr, 16));
        EXPECT_EQ(expected6[i].port, PortOf(row.dwLocalPort));
    }
}

TEST(GetExtendedTcpTable, IPv6Listeners) {
    FixtureTree tree;
    WriteMachine(tree);
    RootGuard root(tree.Path());
    const std::vector<uint8_t> table = Fetch(true, AF_INET6);
    ASSERT_EQ(2u, Count(table));
    // :: sorts before ::1. Index 0 is the port-22 listener (inode 201, pid 20). Index 1 is
    // loopback port 443 (inode 200, pid 30, started at tick 1234).
    const auto any = RowAt<MIB_TCP6ROW_OWNER_MODULE>(table, 0);
    const auto loopback = RowAt<MIB_TCP6ROW_OWNER_MODULE>(table, 1);
    EXPECT_EQ(0, std::memcmp(kAny6, any.ucLocalAddr, 16));
    EXPECT_EQ(22, PortOf(any.dwLocalPort));
    EXPECT_EQ(20u, any.dwOwningPid);
    EXPECT_EQ(0, std::memcmp(kLoopback6, loopback.ucLocalAddr, 16));
    EXPECT_EQ(443, PortOf(loopback.dwLocalPort));
    EXPECT_EQ(30u, loopback.dwOwningPid);
    EXPECT_EQ(static_cast<DWORD>(MIB_TCP_STATE_LISTEN), loopback.dwState);
    EXPECT_EQ(0u, loopback.dwLocalScopeId);  // /proc/net carries no interface
    EXPECT_EQ(StartOf(1234), static_cast<uint64_t>(loopback.liCreateTimestamp.QuadPart));
}

TEST(GetExtendedUdpTable, EveryUdpSocketConnectedOnesIncluded) {
    FixtureTree tree;
    WriteMachine(tree);
    RootGuard root(tree.Path());
    const std::vector<uint8_t> table = Fetch(false, AF_INET);
    ASSERT_EQ(8 + 2 * sizeof(MIB_UDPROW_OWNER_MODULE), table.size());
    ASSERT_EQ(2u, Count(table));
    const auto first = RowAt<MIB_UDPROW_OWNER_MODULE>(table, 0);
    const auto second = RowAt<MIB_UDPROW_OWNER_MODULE>(table, 1);
    EXPECT_EQ(53, PortOf(first.dwLocalPort));
    EXPECT_EQ(30u, first.dwOwningPid);
    EXPECT_EQ(5353, PortOf(second.dwLocalPort));
    EXPECT_EQ(20u, second.dwOwningPid);
    EXPECT_EQ(StartOf(500), static_cast<uint64_t>(second.liCreateTimestamp.QuadPart));
    EXPECT_EQ(0, first.dwFlags);

    const std::vector<uint8_t> table6 = Fetch(false, AF_INET6);
    ASSERT_EQ(1u, Count(table6));
    const auto row6 = RowAt<MIB_UDP6ROW_OWNER_MODULE>(table6, 0);
    EXPECT_EQ(0, std::memcmp(kLinkLocal, row6.ucLocalAddr, 16));
    EXPECT_EQ(546, PortOf(row6.dwLocalPort));
    EXPECT_EQ(20u, row6.dwOwningPid);
}

TEST(GetExtendedTcpTable, TooSmallFetchAsksAgainAndWritesNothing) {
    FixtureTree tree;
    WriteMachine(tree);
    RootGuard root(tree.Path());
    // The 0x5A marker shows that the probe writes nothing into a buffer too small for the table.
    uint8_t scratch[1] = {0x5A};
    DWORD size = 1;
    ASSERT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER),
              GetExtendedTcpTable(scratch, &size, TRUE, AF_INET, TCP_TABLE_OWNER_MODULE_LISTENER, 0));
    EXPECT_EQ(0x5A, scratch[0]);
    const DWORD need = size;
    std::vector<uint8_t> buffer(need, 0xEE);
    // One byte short of the need is still too small. The call restates the need and leaves the
    // 0xEE fill intact.
    size = need - 1;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER),
              GetExtendedTcpTable(buffer.data(), &size, TRUE, AF_INET, TCP_TABLE_OWNER_MODULE_LISTENER, 0));
    EXPECT_EQ(need, size);
    for (uint8_t byte : buffer) ASSERT_EQ(0xEE, byte);
    // size is back at the need, so the same call now succeeds.
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR),
              GetExtendedTcpTable(buffer.data(), &size, TRUE, AF_INET, TCP_TABLE_OWNER_MODULE_LISTENER, 0));
}

TEST(GetExtendedTcpTable, TheFetchSeesWhatTheProbeMeasured) {
    FixtureTree tree;
    WriteMachine(tree);
    RootGuard root(tree.Path());
    uint8_t scratch[1];
    DWORD size = 1;
    ASSERT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER),
              GetExtendedTcpTable(scratch, &size, TRUE, AF_INET, TCP_TABLE_OWNER_MODULE_LISTENER, 0));
    const DWORD probed = size;
    // The table changes between the two calls: three listeners become four.
    tree.Write("/proc/net/tcp", std::string(kProcNetHeader) + Line(V4(1, 2, 3, 4, 1), V4(0, 0, 0, 0, 0), 0x0A, 1) +
                                    Line(V4(1, 2, 3, 4, 2), V4(0, 0, 0, 0, 0), 0x0A, 2) +
                                    Line(V4(1, 2, 3, 4, 3), V4(0, 0, 0, 0, 0), 0x0A, 3) +
                                    Line(V4(1, 2, 3, 4, 4), V4(0, 0, 0, 0, 0), 0x0A, 4));
    // The buffer is exactly the probed size. The tests expect three rows back, not the four now in
    // the file: the fetch gives what the probe counted.
    std::vector<uint8_t> buffer(probed);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR),
              GetExtendedTcpTable(buffer.data(), &size, TRUE, AF_INET, TCP_TABLE_OWNER_MODULE_LISTENER, 0));
    EXPECT_EQ(3u, Count(buffer));
    // The next probe reads afresh.
    size = 1;
    ASSERT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER),
              GetExtendedTcpTable(scratch, &size, TRUE, AF_INET, TCP_TABLE_OWNER_MODULE_LISTENER, 0));
    EXPECT_EQ(8 + 4 * sizeof(MIB_TCPROW_OWNER_MODULE), size);
}

TEST(GetExtendedUdpTable, AnEmptyTableNeedsEightBytes) {
    FixtureTree tree;
    tree.Write("/proc/net/udp", kProcNetHeader);
    RootGuard root(tree.Path());
    uint8_t scratch[1];
    DWORD size = 1;
    ASSERT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER),
              GetExtendedUdpTable(scratch, &size, TRUE, AF_INET, UDP_TABLE_OWNER_MODULE, 0));
    // An empty table is the 4-byte count plus 4 bytes of padding.
    ASSERT_EQ(8u, size);
    uint8_t table[8];
    std::memset(table, 0xEE, sizeof table);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR),
              GetExtendedUdpTable(table, &size, TRUE, AF_INET, UDP_TABLE_OWNER_MODULE, 0));
    EXPECT_EQ(8u, size);
    // Only the zero count is written; the padding keeps the 0xEE fill.
    EXPECT_TRUE(AllZero(table, 4));
    EXPECT_EQ(0xEE, table[4]);
}

TEST(GetExtendedTables, InvalidArgumentsGive87) {
    FixtureTree tree;
    WriteMachine(tree);
    RootGuard root(tree.Path());
    uint8_t scratch[1];
    DWORD size = 1;
    // 87 is ERROR_INVALID_PARAMETER, returned here for a null size pointer, a family other than
    // AF_INET or AF_INET6 (10, Linux's AF_INET6 number, included), or an unknown table class.
    EXPECT_EQ(87u, GetExtendedTcpTable(scratch, nullptr, TRUE, AF_INET, TCP_TABLE_OWNER_MODULE_LISTENER, 0));
    EXPECT_EQ(87u, GetExtendedUdpTable(scratch, nullptr, TRUE, AF_INET, UDP_TABLE_OWNER_MODULE, 0));
    EXPECT_EQ(87u, GetExtendedTcpTable(scratch, &size, TRUE, 10, TCP_TABLE_OWNER_MODULE_LISTENER, 0));
    EXPECT_EQ(87u, GetExtendedUdpTable(scratch, &size, TRUE, 99, UDP_TABLE_OWNER_MODULE, 0));
    EXPECT_EQ(87u, GetExtendedTcpTable(scratch, &size, TRUE, AF_INET, static_cast<TCP_TABLE_CLASS>(42), 0));
    EXPECT_EQ(87u, GetExtendedUdpTable(scratch, &size, TRUE, AF_INET6, static_cast<UDP_TABLE_CLASS>(7), 0));
    // None of the rejected calls changes size.
    EXPECT_EQ(1u, size);
}

TEST(GetExtendedTables, OneProcScanServesEveryTableWhenAllSocketsAreKnown) {
    FixtureTree tree;
    const std::string zero4 = V4(0, 0, 0, 0, 0);
    tree.Write("/proc/net/tcp", std::string(kProcNetHeader) + Line(V4(0, 0, 0, 0, 22), zero4, 0x0A, 100));
    tree.Write("/proc/net/udp", std::string(kProcNetHeader) + Line(V4(0, 0, 0, 0, 53), zero4, 0x07, 300));
    tree.Write("/proc/net/tcp6", kTcp6Header);
    tree.Write("/proc/net/udp6", kTcp6Header);
    tree.Link("/proc/20/fd/3", "socket:[100]");
    tree.Link("/proc/20/fd/4", "socket:[300]");
    RootGuard root(tree.Path());
    // Both inodes, 100 and 300, are found in pid 20 by the first scan of /proc. The three later
    // fetches find every socket already known and scan no more.
    Fetch(true, AF_INET);
    Fetch(false, AF_INET);
    Fetch(true, AF_INET6);
    Fetch(false, AF_INET6);
    EXPECT_EQ(1u, lystrel::kernel::OwnerScanCount());
}

TEST(GetExtendedTables, AnUnknownSocketRescansOncePerTable) {
    FixtureTree tree;
    const std::string zero4 = V4(0, 0, 0, 0, 0);
    tree.Write("/proc/net/tcp", std::string(kProcNetHeader) + Line(V4(0, 0, 0, 0, 22), zero4, 0x0A, 100));
    tree.Write("/proc/net/udp", std::string(kProcNetHeader) + Line(V4(0, 0, 0, 0, 53), zero4, 0x07, 300) +
                                    Line(V4(0, 0, 0, 0, 54), zero4, 0x07, 301) +
                                    Line(V4(0, 0, 0, 0, 55), zero4, 0x07, 302));
    tree.Link("/proc/20/fd/3", "socket:[100]");
    RootGuard root(tree.Path());
    // The TCP fetch scans once and finds inode 100 in pid 20.
    Fetch(true, AF_INET);
    EXPECT_EQ(1u, lystrel::kernel::OwnerScanCount());
    // A process that opened a socket after the first scan is found by the rescan.
    tree.Link("/proc/77/fd/1", "socket:[300]");
    // Inodes 300 to 302 are unknown to the first scan, so the UDP fetch rescans once. That rescan
    // finds 300 in pid 77, and 301 and 302 are left at pid 0 without another scan.
    const std::vector<uint8_t> udp = Fetch(false, AF_INET);
    EXPECT_EQ(2u, lystrel::kernel::OwnerScanCount());  // 301 and 302 stay unknown: one rescan only
    ASSERT_EQ(3u, Count(udp));
    EXPECT_EQ(77u, RowAt<MIB_UDPROW_OWNER_MODULE>(udp, 0).dwOwningPid);
    EXPECT_EQ(0u, RowAt<MIB_UDPROW_OWNER_MODULE>(udp, 1).dwOwningPid);
}

TEST(GetExtendedTables, MissingTablesFailTheProbe) {
    FixtureTree tree;
    RootGuard root(tree.Path());
    uint8_t scratch[1];
    DWORD size = 1;
    // With no /proc/net files at all, the tests only require that neither call reports a needed
    // size or success.
    EXPECT_NE(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER),
              GetExtendedTcpTable(scratch, &size, TRUE, AF_INET, TCP_TABLE_OWNER_MODULE_LISTENER, 0));
    EXPECT_NE(static_cast<DWORD>(NO_ERROR),
              GetExtendedTcpTable(scratch, &size, TRUE, AF_INET, TCP_TABLE_OWNER_MODULE_LISTENER, 0));
}

}  // namespace
}  // namespace lystrel::test
