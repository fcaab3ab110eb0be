// Whole runs that end normally: the complete text of a machine with endpoints
// in all four sections, and the exact questions the report asks on the way.
#include <gtest/gtest.h>

#include "capturing_sink.h"
#include "expected_text.h"
#include "scripted_queries.h"

namespace lystrel::test {
namespace {

// The path holds a byte above 0x7F, and the expected report repeats it unchanged, so the writer
// must pass image paths through byte for byte.
const char kAlphaImage[] = "C:\\Program Files\\Caf\xe9\\alpha.exe";

// A machine with endpoints in every section. Process 1200 hosts two services
// and owns endpoints in two sections; process 0 owns one endpoint and hosts
// one service; one service runs in a process that owns no endpoint.
void ScriptBusyMachine(ScriptedQueries& queries) {
    // Process 1200's services print in the order listed here, alpha before beta, even with two
    // other services between them. Pid 9999 owns no endpoint, so orphansvc never appears, and
    // zerosvc shows that pid 0 is matched to its service like any other pid.
    queries.snapshot = ServiceSnapshot{{
        {"alphasvc", "Alpha Service", 1200},
        {"zerosvc", "Zero Host", 0},
        {"orphansvc", "Orphan Service", 9999},
        {"betasvc", "Beta Service", 1200},
    }};
    // Only pids 1200 and 3000000000 get image paths; pids 0 and 4 have none, so their blocks carry
    // no image line.
    queries.imagePaths[1200] = kAlphaImage;
    // 3000000000 exceeds INT32_MAX; the report prints pids as signed 32-bit values, so 3000000000
    // - 4294967296 gives the -1294967296 seen in kBusyMachineReport.
    queries.imagePaths[3000000000u] = "C:\\Tools\\high.exe";

    // Each creation time (101, 102, 201 and so on) is distinct because ScriptedQueries keys times
    // by creation time alone and flags a repeat. Pid 4 owns endpoints in sections 1 and 4 without
    // an image path or any service.
    queries.AddEndpoint(1, {445, 4, 101, "0.0.0.0", {2019, 2, 3, 9, 7}});
    queries.AddEndpoint(1, {8080, 1200, 102, "127.0.0.1", {2024, 7, 1, 0, 0}});
    // Port 0, pid 0 and the year 987 probe the low edges: the year prints padded to four digits as
    // 0987, while month and day print as two digits and hour and minute unpadded, as in 9:7.
    queries.AddEndpoint(2, {0, 0, 201, "0.0.0.0", {987, 12, 31, 23, 59}});
    // Port 65535 is the largest uint16_t value, and this endpoint also carries the pid above
    // INT32_MAX.
    queries.AddEndpoint(2, {65535, 3000000000u, 202, "127.0.0.1", {2020, 11, 15, 8, 5}});
    queries.AddEndpoint(3, {135, 1200, 301, "::", {2023, 10, 9, 14, 30}});
    queries.AddEndpoint(4, {5353, 4, 401, "fe80::1%3", {2022, 1, 20, 17, 45}});
}

// Each block is the port and protocol, a blank line, the address, the pid, an image line when one
// is known, one display-name and name pair per hosted service, the opening time and a blank line.
// IPv6 addresses are bracketed and use a different label; IPv4 addresses are not.
const std::string kBusyMachineReport = kBanner + kHeaderIPv4TCP +
    "445 TCP\n"
    "\n"
    "  - Listening at IP address     : 0.0.0.0\n"
    "  - Responsible process PID     : 4\n"
    "  - Port opened at (local time) : 2019-02-03 9:7\n"
    "\n"
    "8080 TCP\n"
    "\n"
    "  - Listening at IP address     : 127.0.0.1\n"
    "  - Responsible process PID     : 1200\n"
    "  - Process image pathname      : C:\\Program Files\\Caf\xe9\\alpha.exe\n"
    "  - Service display name        : Alpha Service\n"
    "  - Service name                : alphasvc\n"
    "  - Service display name        : Beta Service\n"
    "  - Service name                : betasvc\n"
    "  - Port opened at (local time) : 2024-07-01 0:0\n"
    "\n" +
    kHeaderIPv4UDP +
    "0 UDP\n"
    "\n"
    "  - Listening at IP address     : 0.0.0.0\n"
    "  - Responsible process PID     : 0\n"
    "  - Service display name        : Zero Host\n"
    "  - Service name                : zerosvc\n"
    "  - Port opened at (local time) : 0987-12-31 23:59\n"
    "\n"
    "65535 UDP\n"
    "\n"
    "  - Listening at IP address     : 127.0.0.1\n"
    "  - Responsible process PID     : -1294967296\n"
    "  - Process image pathname      : C:\\Tools\\high.exe\n"
    "  - Port opened at (local time) : 2020-11-15 8:5\n"
    "\n" +
    kHeaderIPv6TCP +
    "135 TCP\n"
    "\n"
    "  - Listening at IPv6 address   : [::]\n"
    "  - Responsible process PID     : 1200\n"
    "  - Process image pathname      : C:\\Program Files\\Caf\xe9\\alpha.exe\n"
    "  - Service display name        : Alpha Service\n"
    "  - Service name                : alphasvc\n"
    "  - Service display name        : Beta Service\n"
    "  - Service name                : betasvc\n"
    "  - Port opened at (local time) : 2023-10-09 14:30\n"
    "\n" +
    kHeaderIPv6UDP +
    "5353 UDP\n"
    "\n"
    "  - Listening at IPv6 address   : [fe80::1%3]\n"
    "  - Responsible process PID     : 4\n"
    "  - Port opened at (local time) : 2022-01-20 17:45\n"
    "\n";

// A normal run returns 0, and its last flush falls at the very end of the text, so nothing is left
// in a buffer when the process exits.
TEST(FullReport, PrintsEveryEndpointOfAllFourSections) {
    ScriptedQueries queries;
    ScriptBusyMachine(queries);
    CapturingSink sink;

    EXPECT_EQ(RunReport(queries, sink), 0);
    EXPECT_EQ(sink.text, kBusyMachineReport);
    // Asserted first so that back() is never taken on an empty list.
    ASSERT_FALSE(sink.flushedAt.empty());
    EXPECT_EQ(sink.flushedAt.back(), sink.text.size());
}

// A block longer than the buffer the writer gathers a block in (an image path
// of 5,000 bytes and two long service names, as a process run from a deep
// folder may have) comes out whole, byte for byte, between its neighbours.
TEST(FullReport, ABlockLongerThanTheWritersBufferComesOutWhole) {
    // 3 bytes for the drive prefix, 4991 letters and 6 bytes for the file name give exactly 5000,
    // which the next line pins down.
    const std::string image = "C:\\" + std::string(4991, 'p') + "\\x.exe";
    ASSERT_EQ(5000u, image.size());
    const std::string display(3000, 'D');
    ScriptedQueries queries;
    // The 3000-byte display name and the 5000-byte image path both go into the 8080 block, which
    // pushes it past the size checked below.
    queries.snapshot = ServiceSnapshot{{{"longsvc", display, 77}}};
    queries.imagePaths[77] = image;
    // The long block sits between two short ones in the same section, so bytes lost, doubled or
    // reordered at either of its edges would show. Pid 4 has no image path, so its blocks stay
    // short.
    queries.AddEndpoint(1, {80, 4, 101, "0.0.0.0", {2019, 2, 3, 9, 7}});
    queries.AddEndpoint(1, {8080, 77, 102, "127.0.0.1", {2024, 7, 1, 0, 0}});
    queries.AddEndpoint(1, {9090, 4, 103, "127.0.0.1", {2024, 7, 1, 0, 1}});
    CapturingSink sink;

    EXPECT_EQ(RunReport(queries, sink), 0);
    const std::string longBlock =
        "8080 TCP\n"
        "\n"
        "  - Listening at IP address     : 127.0.0.1\n"
        "  - Responsible process PID     : 77\n"
        "  - Process image pathname      : " + image + "\n"
        "  - Service display name        : " + display + "\n"
        "  - Service name                : longsvc\n"
        "  - Port opened at (local time) : 2024-07-01 0:0\n"
        "\n";
    const std::string expected = kBanner + kHeaderIPv4TCP +
        "80 TCP\n"
        "\n"
        "  - Listening at IP address     : 0.0.0.0\n"
        "  - Responsible process PID     : 4\n"
        "  - Port opened at (local time) : 2019-02-03 9:7\n"
        "\n" + longBlock +
        "9090 TCP\n"
        "\n"
        "  - Listening at IP address     : 127.0.0.1\n"
        "  - Responsible process PID     : 4\n"
        "  - Port opened at (local time) : 2024-07-01 0:1\n"
        "\n" + kHeaderIPv4UDP + kHeaderIPv6TCP + kHeaderIPv6UDP;
    // Checked so the test keeps its point: if the fixture shrank the block to 8192 bytes or fewer,
    // it would no longer be larger than the size this test targets. Sections 2 to 4 are empty and
    // print only their headers.
    ASSERT_GT(longBlock.size(), 8192u);
    EXPECT_EQ(expected, sink.text);
}

// A report the sink could not deliver is no success: the status is 1, while
// the run prints the same text and asks the same questions as with a sink that
// works. A sink that fails only at the final flush (a full disk under a
// report that fits in the buffer) counts too, so the sink's state is taken
// after that flush.
TEST(FullReport, ASinkThatFailedMakesTheStatusOne) {
    // A run with a working sink gives the reference flush positions and call list that every
    // faulty run must match.
    ScriptedQueries healthyQueries;
    ScriptBusyMachine(healthyQueries);
    CapturingSink healthySink;
    // Asserted, since comparing the faulty runs with a reference that itself failed would prove
    // nothing.
    ASSERT_EQ(RunReport(healthyQueries, healthySink), 0);

    struct Case {
        const char* name;
        CapturingSink::Fault fault;
    };
    // AtWrite fails from the first write on, AtFlush only at the final flush; both must give
    // status 1.
    const Case cases[] = {
        {"fails from the first write", CapturingSink::Fault::AtWrite},
        {"fails at the final flush", CapturingSink::Fault::AtFlush},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScriptedQueries queries;
        ScriptBusyMachine(queries);
        CapturingSink sink(testCase.fault);

        EXPECT_EQ(RunReport(queries, sink), 1);
        // The same text shows that the run keeps writing after the sink fails rather than stopping
        // at the first failed write.
        EXPECT_EQ(sink.text, kBusyMachineReport);
        // Identical flush positions show that a failed sink neither adds flushes nor skips any.
        EXPECT_EQ(sink.flushedAt, healthySink.flushedAt);
        EXPECT_EQ(queries.calls, healthyQueries.calls);
    }
}

TEST(FullReport, AsksEachQuestionInRunOrder) {
    ScriptedQueries queries;
    ScriptBusyMachine(queries);
    CapturingSink sink;

    RunReport(queries, sink);

    // Debug privilege and the socket layer come first, then one service snapshot before any table.
    // Each section then costs one table read and each endpoint three questions, always address,
    // image path, local time. Service names cost no call, since they are matched against the
    // snapshot already taken, and pid 1200's second endpoint asks for its image path again.
    const std::vector<std::string> expected = {
        "EnableDebugPrivilege",
        "StartSocketLayer",
        "TakeServiceSnapshot",
        "ReadEndpointTable 1",
        "FormatEndpointAddress 445", "QueryProcessImagePath 4", "ToLocalCalendarTime 101",
        "FormatEndpointAddress 8080", "QueryProcessImagePath 1200", "ToLocalCalendarTime 102",
        "ReadEndpointTable 2",
        "FormatEndpointAddress 0", "QueryProcessImagePath 0", "ToLocalCalendarTime 201",
        "FormatEndpointAddress 65535", "QueryProcessImagePath 3000000000",
        "ToLocalCalendarTime 202",
        "ReadEndpointTable 3",
        "FormatEndpointAddress 135", "QueryProcessImagePath 1200", "ToLocalCalendarTime 301",
        "ReadEndpointTable 4",
        "FormatEndpointAddress 5353", "QueryProcessImagePath 4", "ToLocalCalendarTime 401",
    };
    EXPECT_EQ(queries.calls, expected);
}

TEST(FullReport, ReadsEachSectionWithItsPlatformParameters) {
    // Nothing is scripted, so all four tables are empty and the reads alone are checked.
    ScriptedQueries queries;
    CapturingSink sink;

    RunReport(queries, sink);

    struct Expected {
        AddressFamily family;
        TransportProtocol protocol;
        uint32_t platformAddressFamily;
        uint32_t tableClass;
    };
    // The platform numbers are checked as given: both IPv4 sections share one address-family value
    // and both IPv6 sections another, while each protocol keeps one table class across families.
    const Expected expected[] = {
        {AddressFamily::IPv4, TransportProtocol::TCP, 2, 6},
        {AddressFamily::IPv4, TransportProtocol::UDP, 2, 2},
        {AddressFamily::IPv6, TransportProtocol::TCP, 23, 6},
        {AddressFamily::IPv6, TransportProtocol::UDP, 23, 2},
    };
    // Exactly four reads, one per section and in report order; an empty table does not stop the
    // next read.
    ASSERT_EQ(queries.sectionsRead.size(), 4u);
    for (size_t index = 0; index < 4; ++index) {
        SCOPED_TRACE("section " + std::to_string(index + 1));
        const PortSection& read = queries.sectionsRead[index];
        EXPECT_EQ(read.family, expected[index].family);
        EXPECT_EQ(read.protocol, expected[index].protocol);
        EXPECT_EQ(read.platformAddressFamily, expected[index].platformAddressFamily);
        EXPECT_EQ(read.tableClass, expected[index].tableClass);
    }
}

TEST(FullReport, EmptySectionsPrintTheirHeaderAlone) {
    // Nothing else is scripted: the snapshot stays an empty optional and pid 800 has no image
    // path, so the block has only address, pid and time.
    ScriptedQueries queries;
    queries.AddEndpoint(4, {53, 800, 1, "::1", {2021, 3, 4, 5, 6}});
    CapturingSink sink;

    EXPECT_EQ(RunReport(queries, sink), 0);
    // The three empty sections print their headers back to back, and the fourth header comes
    // directly before the only block.
    EXPECT_EQ(sink.text, kBanner + kHeaderIPv4TCP + kHeaderIPv4UDP + kHeaderIPv6TCP +
                             kHeaderIPv6UDP +
                             "53 UDP\n"
                             "\n"
                             "  - Listening at IPv6 address   : [::1]\n"
                             "  - Responsible process PID     : 800\n"
                             "  - Port opened at (local time) : 2021-03-04 5:6\n"
                             "\n");
}

// Without a service list, or with an empty one, no block has service lines
// and the run still succeeds.
TEST(FullReport, MissingOrEmptySnapshotPrintsNoServiceLines) {
    struct Case {
        const char* name;
        std::optional<ServiceSnapshot> snapshot;
    };
    // A missing snapshot and an empty one must give the same text and the same status 0.
    const Case cases[] = {
        {"no snapshot", std::nullopt},
        {"empty snapshot", ServiceSnapshot{}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScriptedQueries queries;
        queries.snapshot = testCase.snapshot;
        // Unlike the busy machine, pid 0 has an image path here, so the image line shows that the
        // lookup does not skip pid 0.
        queries.imagePaths[0] = "C:\\idle.exe";
        // Both endpoints use port 139 in different sections; their creation times 11 and 12 differ
        // because times are keyed by creation time alone.
        queries.AddEndpoint(1, {139, 0, 11, "10.0.0.1", {2018, 12, 24, 18, 0}});
        queries.AddEndpoint(3, {139, 0, 12, "::", {2018, 12, 24, 18, 1}});
        CapturingSink sink;

        EXPECT_EQ(RunReport(queries, sink), 0);
        EXPECT_EQ(sink.text, kBanner + kHeaderIPv4TCP +
                                 "139 TCP\n"
                                 "\n"
                                 "  - Listening at IP address     : 10.0.0.1\n"
                                 "  - Responsible process PID     : 0\n"
                                 "  - Process image pathname      : C:\\idle.exe\n"
                                 "  - Port opened at (local time) : 2018-12-24 18:0\n"
                                 "\n" +
                                 kHeaderIPv4UDP + kHeaderIPv6TCP +
                                 "139 TCP\n"
                                 "\n"
                                 "  - Listening at IPv6 address   : [::]\n"
                                 "  - Responsible process PID     : 0\n"
                                 "  - Process image pathname      : C:\\idle.exe\n"
                                 "  - Port opened at (local time) : 2018-12-24 18:1\n"
                                 "\n" +
                                 kHeaderIPv6UDP);
    }
}

// Nothing is remembered between endpoints: two endpoints of one process ask
// for its image path and their times separately.
TEST(FullReport, AsksAfreshForEveryEndpointOfOneProcess) {
    ScriptedQueries queries;
    // Both endpoints of pid 7 sit in section 2, and both blocks must show the same image path.
    queries.imagePaths[7] = "C:\\svc\\host.exe";
    queries.AddEndpoint(2, {137, 7, 21, "192.168.1.5", {2017, 5, 6, 7, 8}});
    queries.AddEndpoint(2, {138, 7, 22, "192.168.1.5", {2017, 5, 6, 7, 9}});
    CapturingSink sink;

    EXPECT_EQ(RunReport(queries, sink), 0);
    // The empty sections 1, 3 and 4 each still get a table read but no further questions, while
    // pid 7's image path is asked for twice, once per endpoint.
    const std::vector<std::string> expected = {
        "EnableDebugPrivilege", "StartSocketLayer", "TakeServiceSnapshot",
        "ReadEndpointTable 1",
        "ReadEndpointTable 2",
        "FormatEndpointAddress 137", "QueryProcessImagePath 7", "ToLocalCalendarTime 21",
        "FormatEndpointAddress 138", "QueryProcessImagePath 7", "ToLocalCalendarTime 22",
        "ReadEndpointTable 3",
        "ReadEndpointTable 4",
    };
    EXPECT_EQ(queries.calls, expected);
    EXPECT_EQ(sink.text, kBanner + kHeaderIPv4TCP + kHeaderIPv4UDP +
                             "137 UDP\n"
                             "\n"
                             "  - Listening at IP address     : 192.168.1.5\n"
                             "  - Responsible process PID     : 7\n"
                             "  - Process image pathname      : C:\\svc\\host.exe\n"
                             "  - Port opened at (local time) : 2017-05-06 7:8\n"
                             "\n"
                             "138 UDP\n"
                             "\n"
                             "  - Listening at IP address     : 192.168.1.5\n"
                             "  - Responsible process PID     : 7\n"
                             "  - Process image pathname      : C:\\svc\\host.exe\n"
                             "  - Port opened at (local time) : 2017-05-06 7:9\n"
                             "\n" +
                             kHeaderIPv6TCP + kHeaderIPv6UDP);
}

}  // namespace
}  // namespace lystrel::test
