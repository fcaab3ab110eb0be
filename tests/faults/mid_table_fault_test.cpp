// Faults that strike in the middle of the run, at each occurrence of a call
// in turn: within a table's read, between tables, between processes. Each
// run is either a complete report whose tables hold every row, or ends with
// the failing section's size-probe line; never a table with rows missing.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <set>
#include <vector>

#include "fixture_machine.h"
#include "loopback_sockets.h"
#include "report_run.h"

namespace lystrel::test {
namespace {

using linux::Fault;

// How often the run reaches calls of the kind, with nothing failing.
unsigned CountCalls(Fault fault, const std::vector<FaultPlan>& others = {}) {
    std::vector<FaultPlan> faults = others;
    faults.push_back({fault, EIO, UINT_MAX});
    RunReportWithFaults(faults);
    return linux::FaultReached(fault);
}

bool SameEndpoint(const ReportBlock& a, const ReportBlock& b) {
    return a.section == b.section && a.port == b.port && a.protocol == b.protocol && a.address == b.address;
}

// The run's blocks are the clean run's, or those of the sections before the
// failing one, each with the clean detail or less of it.
void ExpectCleanBlocksOrLess(const ReportRun& run, const ReportRun& clean, size_t sections) {
    std::vector<ReportBlock> expected;
    for (const ReportBlock& block : clean.parsed.blocks)
        for (size_t section = 0; section < sections; ++section)
            if (block.section == kSectionNames[section]) expected.push_back(block);
    ASSERT_EQ(run.parsed.blocks.size(), expected.size()) << run.text;
    for (size_t index = 0; index < expected.size(); ++index) {
        const ReportBlock& block = run.parsed.blocks[index];
        const ReportBlock& want = expected[index];
        ASSERT_TRUE(SameEndpoint(block, want)) << "block " << index << " port " << block.port;
        EXPECT_TRUE(block.pid == want.pid || block.pid == 0) << block.port;
        EXPECT_TRUE(!block.imagePath || block.imagePath == want.imagePath) << block.port;
        if (!block.serviceLines.empty()) {
            // The display name may fall back to the service name; the service
            // name itself never changes.
            ASSERT_EQ(block.serviceLines.size(), want.serviceLines.size()) << block.port;
            for (size_t line = 1; line < block.serviceLines.size(); line += 2)
                EXPECT_EQ(block.serviceLines[line], want.serviceLines[line]);
        }
        EXPECT_FALSE(block.openedAt.empty());
    }
}

// Every kind of call, failing at each of its occurrences in turn, over a
// fixture machine whose /proc/net files take several reads each.
TEST(MidTableFaultTest, AnyCallFailingAtAnyOccurrenceOnAFixtureMachine) {
    constexpr unsigned kUnownedRows = 40;
    ReportRun clean;
    {
        FixtureTree tree;
        const auto bus = BuildFixtureMachine(tree, kUnownedRows);
        RootGuard root(tree.Path());
        clean = RunReportWithFaults({});
    }
    ASSERT_TRUE(IsCompleteReport(clean));
    ASSERT_EQ(clean.parsed.blocks.size(), 5 + 4 * kUnownedRows);

    // Netlink and the owner iterator are for the live kernel only, capset is
    // needed only where the capabilities must change, and the fixture's
    // processes have no threads: those kinds are not reached here.
    const std::set<Fault> unreached = {Fault::NetlinkSocket,     Fault::NetlinkSend,       Fault::NetlinkReceive,
                                       Fault::CapabilitySet,     Fault::TaskDirectoryOpen, Fault::OwnerIteratorLoad,
                                       Fault::OwnerIteratorRead};
    std::set<int> fatalSections;
    unsigned runs = 0;
    for (int kind = 0; kind < static_cast<int>(Fault::Count); ++kind) {
        const Fault fault = static_cast<Fault>(kind);
        SCOPED_TRACE(::testing::Message() << "fault " << kind);
        unsigned calls;
        {
            FixtureTree tree;
            const auto bus = BuildFixtureMachine(tree, kUnownedRows);
            RootGuard root(tree.Path());
            calls = CountCalls(fault);
        }
        EXPECT_EQ(calls == 0, unreached.count(fault) == 1) << calls << " calls";
        for (unsigned occurrence = 1; occurrence <= calls; ++occurrence) {
            SCOPED_TRACE(::testing::Message() << "occurrence " << occurrence);
            FixtureTree tree;
            const auto bus = BuildFixtureMachine(tree, kUnownedRows);
            RootGuard root(tree.Path());
            const std::vector<FaultPlan> faults = {{fault, EIO, occurrence}};
            const ReportRun run = RunReportWithFaults(faults);
            ++runs;
            ASSERT_EQ(linux::FaultFailed(fault), 1u);
            const int failed = FailedSection(run);
            if (failed >= 0) {
                fatalSections.insert(failed);
                ASSERT_TRUE(EndsWithSizeProbeLine(run, static_cast<size_t>(failed)));
                ExpectCleanBlocksOrLess(run, clean, static_cast<size_t>(failed));
            } else {
                ASSERT_TRUE(IsCompleteReport(run));
                ExpectCleanBlocksOrLess(run, clean, 4);
            }
        }
    }
    // Each table's file fails in its turn, so each section ends a run once.
    EXPECT_EQ(fatalSections, (std::set<int>{0, 1, 2, 3}));
    EXPECT_GT(runs, 50u);
}

// A file of /proc/net failing at its second or later read, mid-table, must
// not leave the rows of its first read in the report.
TEST(MidTableFaultTest, ProcNetReadFailingMidFileListsNoRowOfIt) {
    FixtureTree cleanTree;
    const auto cleanBus = BuildFixtureMachine(cleanTree, 200);
    ReportRun clean;
    {
        RootGuard root(cleanTree.Path());
        clean = RunReportWithFaults({});
    }
    ASSERT_TRUE(IsCompleteReport(clean));
    FixtureTree tree;
    const auto bus = BuildFixtureMachine(tree, 200);
    RootGuard root(tree.Path());
    // The first file is /proc/net/tcp, some 30 kB: its second read is mid-file.
    const ReportRun run = RunReportWithFaults({{Fault::ProcNetRead, EIO, 2}});
    EXPECT_EQ(linux::FaultFailed(Fault::ProcNetRead), 1u);
    EXPECT_TRUE(EndsWithSizeProbeLine(run, 0));
    EXPECT_TRUE(run.parsed.blocks.empty());
}

// The live kernel's dump over netlink, failing at each receive in turn while
// the test holds a few hundred sockets, so that a table's dump spans several
// datagrams. Falling back to /proc/net completes the table; when /proc/net
// fails too, the section's size-probe line ends the report.
TEST(MidTableFaultTest, NetlinkReceiveFailingAtEachDatagram) {
    std::vector<LoopbackSocket> sockets;
    for (int index = 0; index < 300; ++index) sockets.push_back(OpenUdpSocket(false));
    for (int index = 0; index < 60; ++index) sockets.push_back(OpenTcpListener(index % 2 == 1));
    struct Closer {
        std::vector<LoopbackSocket>& sockets;
        ~Closer() {
            for (LoopbackSocket& socket : sockets) CloseSocket(socket);
        }
    } closer{sockets};
    for (const LoopbackSocket& socket : sockets) ASSERT_GE(socket.fd, 0) << "cannot bind loopback sockets";
    const size_t sectionOf[] = {1, 0, 2};  // UDP IPv4; TCP IPv4 (even) and IPv6 (odd)

    // Every held socket is listed once, in its section, as held by this process.
    auto expectHeld = [&](const ReportRun& run, size_t sections) {
        for (size_t index = 0; index < sockets.size(); ++index) {
            const size_t section = index < 300 ? sectionOf[0] : sectionOf[1 + (index - 300) % 2];
            if (section >= sections) continue;
            const std::vector<ReportBlock> blocks = BlocksWithPort(run.parsed, kSectionNames[section], sockets[index].port);
            ASSERT_EQ(blocks.size(), 1u) << "socket " << index << " port " << sockets[index].port;
            EXPECT_EQ(blocks.front().pid, static_cast<long>(getpid()));
        }
    };

    // Other programs' sockets may come and go between runs and change how
    // many datagrams a dump takes, so no count is taken in advance: each run
    // says itself whether its fault fired, and the walk ends at the first
    // occurrence that no run reaches.
    unsigned firedRuns = 0;
    unsigned fatalRuns = 0;
    for (unsigned occurrence = 1; occurrence <= 100000; ++occurrence) {
        SCOPED_TRACE(::testing::Message() << "receive " << occurrence);
        const ReportRun fallback = RunReportWithFaults({{Fault::NetlinkReceive, ENOBUFS, occurrence}});
        const bool fallbackFired = linux::FaultFailed(Fault::NetlinkReceive) == 1;
        ASSERT_TRUE(IsCompleteReport(fallback));
        expectHeld(fallback, 4);

        const ReportRun fatal =
            RunReportWithFaults({{Fault::NetlinkReceive, ENOBUFS, occurrence}, {Fault::ProcNetOpen, EACCES}});
        const bool fatalFired = linux::FaultFailed(Fault::NetlinkReceive) == 1;
        if (fallbackFired) ++firedRuns;
        if (!fatalFired) {
            ASSERT_TRUE(IsCompleteReport(fatal));
            if (!fallbackFired) break;
            continue;
        }
        ++fatalRuns;
        const int failed = FailedSection(fatal);
        ASSERT_GE(failed, 0) << fatal.text;
        ASSERT_TRUE(EndsWithSizeProbeLine(fatal, static_cast<size_t>(failed)));
        expectHeld(fatal, static_cast<size_t>(failed));
        if (occurrence == 1) {
            EXPECT_EQ(failed, 0);
        }
    }
    // At least one datagram and the end of the dump for each of the four
    // tables, and the held sockets make the UDP dump span several.
    EXPECT_GE(firedRuns, 5u);
    EXPECT_GE(fatalRuns, 5u);
}

}  // namespace
}  // namespace lystrel::test
