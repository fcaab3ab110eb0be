// The endpoint tables on the live system, read through netlink, against
// sockets the test itself holds on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "loopback_sockets.h"
#include "process_start.h"
#include "win32.h"

namespace lystrel::test {
namespace {

// Fetches a table in two calls. A one-byte probe must fail with ERROR_INSUFFICIENT_BUFFER and
// report the size needed. A buffer of that size is then filled. Afterwards it is trimmed to the
// size the second call reports.
std::vector<uint8_t> FetchLive(bool tcp, ULONG family) {
    uint8_t scratch[1];
    DWORD size = 1;
    const DWORD probe = tcp ? GetExtendedTcpTable(scratch, &size, TRUE, family, TCP_TABLE_OWNER_MODULE_LISTENER, 0)
                            : GetExtendedUdpTable(scratch, &size, TRUE, family, UDP_TABLE_OWNER_MODULE, 0);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), probe);
    std::vector<uint8_t> buffer(size);
    const DWORD fetch = tcp ? GetExtendedTcpTable(buffer.data(), &size, TRUE, family, TCP_TABLE_OWNER_MODULE_LISTENER, 0)
                            : GetExtendedUdpTable(buffer.data(), &size, TRUE, family, UDP_TABLE_OWNER_MODULE, 0);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), fetch);
    buffer.resize(size);
    return buffer;
}

// The port sits in network byte order in the first two bytes of the DWORD. Copying out the raw
// bytes makes the result independent of host byte order. For example, bytes 1F 90 give 0x1F90,
// which is 8080.
uint16_t PortOf(DWORD stored) {
    uint8_t bytes[4];
    std::memcpy(bytes, &stored, 4);
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The process start time as a FILETIME, built from the start ticks and the boot time. It returns 0
// when either cannot be read, and the tests assert a nonzero value.
uint64_t OurStartTime() {
    const auto ticks = lystrel::kernel::ReadStartTicks(static_cast<uint32_t>(getpid()));
    const auto boot = lystrel::kernel::ReadBootTime();
    if (!ticks || !boot) return 0;
    return lystrel::kernel::FileTimeAfterBoot(*boot, *ticks, lystrel::kernel::ClockTicksPerSecond());
}

// Finds the row with the port; checks the table's order on the way.
template <typename Row>
bool FindRow(const std::vector<uint8_t>& table, uint16_t port, Row& found, size_t addressSize,
             size_t addressOffset) {
    // The table starts with a 4-byte row count, and rows begin at byte 8.
    DWORD count;
    std::memcpy(&count, table.data(), 4);
    EXPECT_LE(8 + count * sizeof(Row), table.size());
    bool seen = false;
    std::vector<uint8_t> previous;
    uint16_t previousPort = 0;
    // Stops at the end of the buffer even when the count claims more rows.
    for (DWORD i = 0; i < count && 8 + (i + 1) * sizeof(Row) <= table.size(); ++i) {
        Row row;
        std::memcpy(&row, table.data() + 8 + i * sizeof(Row), sizeof row);
        const uint8_t* address = reinterpret_cast<const uint8_t*>(&row) + addressOffset;
        std::vector<uint8_t> current(address, address + addressSize);
        const uint16_t rowPort = PortOf(row.dwLocalPort);
        if (i > 0) {
            // Rows must ascend by address bytes, compared lexicographically, and then by port
            // within the same address.
            EXPECT_TRUE(previous < current || (previous == current && previousPort <= rowPort));
        }
        previous = current;
        previousPort = rowPort;
        // Keeps the first matching row only, but still walks the rest so the order check covers
        // the whole table.
        if (rowPort == port && !seen) {
            found = row;
            seen = true;
        }
    }
    return seen;
}

// Treats a UDP socket that opens on the IPv6 loopback as proof that IPv6 loopback works here.
bool HaveIPv6Loopback() {
    LoopbackSocket probe = OpenUdpSocket(true);
    const bool have = probe.fd >= 0;
    CloseSocket(probe);
    return have;
}

// The index of the IPv4 TCP row with this address and port, or -1.
long IndexOfTcp4(const std::vector<uint8_t>& table, const uint8_t address[4], uint16_t port) {
    DWORD count;
    std::memcpy(&count, table.data(), 4);
    for (DWORD i = 0; i < count && 8 + (i + 1) * sizeof(MIB_TCPROW_OWNER_MODULE) <= table.size(); ++i) {
        MIB_TCPROW_OWNER_MODULE row;
        std::memcpy(&row, table.data() + 8 + i * sizeof row, sizeof row);
        if (std::memcmp(&row.dwLocalAddr, address, 4) == 0 && PortOf(row.dwLocalPort) == port)
            return static_cast<long>(i);
    }
    return -1;
}

TEST(LiveTables, OurIPv4SocketsWithPidAndStartTime) {
    LoopbackSocket tcp4 = OpenTcpListener(false);
    LoopbackSocket udp4 = OpenUdpSocket(false);
    LoopbackSocket bound = OpenTcpBound(false);
    ASSERT_GE(tcp4.fd, 0);
    ASSERT_GE(udp4.fd, 0);
    ASSERT_GE(bound.fd, 0);
    const DWORD pid = static_cast<DWORD>(getpid());
    const uint64_t started = OurStartTime();
    ASSERT_NE(0u, started);

    MIB_TCPROW_OWNER_MODULE row4;
    ASSERT_TRUE(FindRow(FetchLive(true, AF_INET), tcp4.port, row4, 4, offsetof(MIB_TCPROW_OWNER_MODULE, dwLocalAddr)));
    EXPECT_EQ(pid, row4.dwOwningPid);
    EXPECT_EQ(static_cast<DWORD>(MIB_TCP_STATE_LISTEN), row4.dwState);
    const uint8_t loopback4[4] = {127, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(loopback4, &row4.dwLocalAddr, 4));
    EXPECT_EQ(started, static_cast<uint64_t>(row4.liCreateTimestamp.QuadPart));
    // A TCP socket that is bound but not listening must not appear in the listener table.
    MIB_TCPROW_OWNER_MODULE notListening;
    EXPECT_FALSE(FindRow(FetchLive(true, AF_INET), bound.port, notListening, 4,
                         offsetof(MIB_TCPROW_OWNER_MODULE, dwLocalAddr)));

    MIB_UDPROW_OWNER_MODULE urow4;
    // The address offset is 0 for the UDP row, where the local address is the first field.
    ASSERT_TRUE(FindRow(FetchLive(false, AF_INET), udp4.port, urow4, 4, 0));
    EXPECT_EQ(pid, urow4.dwOwningPid);
    EXPECT_EQ(started, static_cast<uint64_t>(urow4.liCreateTimestamp.QuadPart));

    for (LoopbackSocket* s : {&tcp4, &udp4, &bound}) CloseSocket(*s);
}

// The machine's ephemeral port range, from which the kernel assigns a port
// to a socket bound to port 0; false when it cannot be read.
bool ReadEphemeralRange(int& lowest, int& highest) {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    // Succeeds only if both numbers are read and 0 < lowest <= highest <= 65535.
    return static_cast<bool>(range >> lowest >> highest) && 0 < lowest && lowest <= highest && highest <= 65535;
}

// Two listeners whose port order is the opposite of their address order: the
// table orders them by address, whatever else listens on the machine.
TEST(LiveTables, RowsSortByAddressBeforePort) {
    int lowest = 0;
    int highest = 0;
    ASSERT_TRUE(ReadEphemeralRange(lowest, highest)) << "cannot read /proc/sys/net/ipv4/ip_local_port_range";
    // The second listener takes a port the kernel assigns, the first a free
    // port above it. The range may reach 65535 and the kernel may assign the
    // very top, above which no port is left: then it is asked again.
    LoopbackSocket second;
    LoopbackSocket first;
    for (int attempt = 0; attempt < 16 && first.fd < 0; ++attempt) {
        CloseSocket(second);
        second = OpenTcpListenerAt(0x7F000002, 0);
        ASSERT_GE(second.fd, 0) << std::strerror(errno);
        ASSERT_GE(second.port, lowest);
        ASSERT_LE(second.port, highest);
        // Scans at most 500 ports above the assigned one and never past 65535. When the assigned
        // port is 65535, the loop is empty and the outer loop tries again.
        for (int port = second.port + 1; port <= 65535 && port <= second.port + 500 && first.fd < 0; ++port)
            first = OpenTcpListenerAt(0x7F000001, static_cast<uint16_t>(port));
    }
    ASSERT_GE(first.fd, 0) << "no free port above " << second.port << " on 127.0.0.1";
    ASSERT_GT(first.port, second.port);

    const std::vector<uint8_t> table = FetchLive(true, AF_INET);
    const uint8_t one[4] = {127, 0, 0, 1};
    const uint8_t two[4] = {127, 0, 0, 2};
    const long firstIndex = IndexOfTcp4(table, one, first.port);
    const long secondIndex = IndexOfTcp4(table, two, second.port);
    ASSERT_GE(firstIndex, 0);
    ASSERT_GE(secondIndex, 0);
    EXPECT_LT(firstIndex, secondIndex) << "127.0.0.1:" << first.port << " must come before 127.0.0.2:" << second.port;
    CloseSocket(first);
    CloseSocket(second);
}

TEST(LiveTables, OurIPv6SocketsWithPid) {
    if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    LoopbackSocket tcp6 = OpenTcpListener(true);
    LoopbackSocket udp6 = OpenUdpSocket(true);
    ASSERT_GE(tcp6.fd, 0);
    ASSERT_GE(udp6.fd, 0);
    const DWORD pid = static_cast<DWORD>(getpid());
    const uint64_t started = OurStartTime();
    ASSERT_NE(0u, started);

    MIB_TCP6ROW_OWNER_MODULE row6;
    // The IPv6 rows hold their 16-byte address at offset 0.
    ASSERT_TRUE(FindRow(FetchLive(true, AF_INET6), tcp6.port, row6, 16, 0));
    EXPECT_EQ(pid, row6.dwOwningPid);
    // The loopback address ::1 ends in byte 1.
    EXPECT_EQ(1, row6.ucLocalAddr[15]);
    EXPECT_EQ(0u, row6.dwLocalScopeId);
    EXPECT_EQ(started, static_cast<uint64_t>(row6.liCreateTimestamp.QuadPart));

    MIB_UDP6ROW_OWNER_MODULE urow6;
    ASSERT_TRUE(FindRow(FetchLive(false, AF_INET6), udp6.port, urow6, 16, 0));
    EXPECT_EQ(pid, urow6.dwOwningPid);

    for (LoopbackSocket* s : {&tcp6, &udp6}) CloseSocket(*s);
}

}  // namespace
}  // namespace lystrel::test
