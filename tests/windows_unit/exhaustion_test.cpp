// Memory that runs out while the Windows code converts a table's rows: the
// whole report over the scripted platform ends with the fetch's fatal line
// (error 8, not enough memory) and status 1, never a section without rows
// and a status of 0.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capturing_sink.h"
#include "failing_allocation.h"
#include "system_fixture.h"

namespace lystrel::test {
namespace {

constexpr size_t kRows = 200;

// A TCP table of IPv4 with kRows listeners on 127.0.0.1.
std::vector<uint8_t> Ipv4TcpTable() {
    std::vector<uint8_t> bytes(8, 0);
    const uint32_t count = kRows;
    std::memcpy(bytes.data(), &count, sizeof count);
    for (size_t index = 0; index < kRows; ++index) {
        MIB_TCPROW_OWNER_MODULE row;
        std::memset(&row, 0, sizeof row);
        row.dwState = 2;
        const uint8_t loopback[4] = {127, 0, 0, 1};
        std::memcpy(&row.dwLocalAddr, loopback, 4);
        const uint8_t port[4] = {0x1F, static_cast<uint8_t>(index), 0, 0};
        std::memcpy(&row.dwLocalPort, port, 4);
        row.dwOwningPid = 4;
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(&row);
        bytes.insert(bytes.end(), begin, begin + sizeof row);
    }
    return bytes;
}

class Exhaustion : public SystemTest {};

TEST_F(Exhaustion, NoMemoryForTheRowsEndsTheReportWithTheFetchsFatalLine) {
    const std::vector<uint8_t> table = Ipv4TcpTable();
    fake::TableAnswer& probe = win32.tcpTable.At(0);
    probe.status = ERROR_INSUFFICIENT_BUFFER;
    probe.writesSize = true;
    probe.size = static_cast<DWORD>(table.size());
    fake::TableAnswer& fetch = win32.tcpTable.At(1);
    fetch.status = NO_ERROR;
    fetch.writesSize = true;
    fetch.size = static_cast<DWORD>(table.size());
    fetch.table = table;
    // Memory runs out for the first allocation after the rows are in the
    // buffer: the one for their records.
    FailingAllocations memory;
    const size_t failedBefore = memory.Failed();
    fetch.afterwards = [&memory] { memory.FailNext(); };

    CapturingSink sink;
    const int status = RunReport(queries, sink);
    const size_t failed = memory.Failed() - failedBefore;
    EXPECT_EQ(1u, failed) << "no allocation after the fetch";
    EXPECT_EQ(1, status);
    const std::string fatal = "Error: Unable to get ports information IP v4 TCP (8)\n";
    ASSERT_GE(sink.text.size(), fatal.size());
    EXPECT_EQ(fatal, sink.text.substr(sink.text.size() - fatal.size())) << sink.text;
    EXPECT_EQ(std::string::npos, sink.text.find(" TCP\n\n  - ")) << "a row was printed:\n" << sink.text;
}

}  // namespace
}  // namespace lystrel::test
