// The whole report over a fixture machine while one call of the layer fails:
// which detail each failure takes away, and which failures end the report.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "expected_text.h"
#include "proc_text.h"
#include "fixture_machine.h"
#include "report_run.h"
#include "time_zone.h"

namespace lystrel::test {
namespace {

using linux::Fault;

struct ExpectedBlock {
    size_t section;
    int port;
    const char* address;
    uint32_t pid;
};

const ExpectedBlock kBlocks[] = {
    {0, 22, "0.0.0.0", kLinkedPid}, {0, 8080, "127.0.0.1", kDemoPid}, {1, 5353, "127.0.0.1", kDemoPid},
    {2, 8443, "[::1]", kLinkedPid}, {3, 5355, "[::1]", kDemoPid},
};

struct FixtureCase {
    const char* name;
    std::vector<FaultPlan> faults;
    bool fatal;
    bool ownersKnown;
    bool imagePaths;
    /// The display names printed for the two services; null when the blocks
    /// carry no service lines.
    const char* demoDisplay;
    const char* linkedDisplay;
};

std::vector<std::string> ServiceLines(const char* display, const char* name) {
    if (display == nullptr) return {};
    return {std::string("  - Service display name        : ") + display,
            std::string("  - Service name                : ") + name};
}

void ExpectBlocks(const ReportRun& run, const FixtureCase& testCase) {
    EXPECT_EQ(run.parsed.blocks.size(), std::size(kBlocks)) << run.text;
    for (const ExpectedBlock& expected : kBlocks) {
        SCOPED_TRACE(expected.port);
        const std::vector<ReportBlock> blocks = BlocksWithPort(run.parsed, kSectionNames[expected.section], expected.port);
        ASSERT_EQ(blocks.size(), 1u) << run.text;
        const ReportBlock& block = blocks.front();
        const bool demo = expected.pid == kDemoPid;
        EXPECT_EQ(block.address, expected.address);
        EXPECT_EQ(block.pid, testCase.ownersKnown ? static_cast<long>(expected.pid) : 0L);
        if (testCase.imagePaths) {
            EXPECT_EQ(block.imagePath, std::optional<std::string>(demo ? kDemoImage : kLinkedImage));
        } else {
            EXPECT_EQ(block.imagePath, std::nullopt);
        }
        const std::vector<std::string> services =
            demo ? ServiceLines(testCase.demoDisplay, "demo") : ServiceLines(testCase.linkedDisplay, "linked");
        EXPECT_EQ(block.serviceLines, testCase.ownersKnown ? services : std::vector<std::string>());
        EXPECT_FALSE(block.openedAt.empty());
    }
}

TEST(FixtureFaultTest, EachFailingCallTakesAwayItsDetailOnly) {
    const char* const demo = "Demo daemon overridden";
    const char* const linked = "Linked daemon";
    const FixtureCase cases[] = {
        {"no fault", {}, false, true, true, demo, linked},
        {"/proc/net not opened", {{Fault::ProcNetOpen, EACCES}}, true, false, false, nullptr, nullptr},
        {"/proc/net/tcp not opened", {{Fault::ProcNetOpen, ENOENT, 1}}, true, false, false, nullptr, nullptr},
        {"/proc/net/tcp out of descriptors", {{Fault::ProcNetOpen, EMFILE, 1}}, true, false, false, nullptr, nullptr},
        {"/proc/net not read", {{Fault::ProcNetRead, EIO}}, true, false, false, nullptr, nullptr},
        {"/proc/net/tcp not read", {{Fault::ProcNetRead, EIO, 1}}, true, false, false, nullptr, nullptr},
        {"/proc not opened for owners", {{Fault::ProcDirectoryOpen, EACCES}}, false, false, false, nullptr, nullptr},
        {"fd directories not opened", {{Fault::FdDirectoryOpen, EACCES}}, false, false, false, nullptr, nullptr},
        {"directory entries not read", {{Fault::DirectoryRead, EIO}}, false, false, false, nullptr, nullptr},
        {"fd links not read", {{Fault::FdLinkRead, EACCES}}, false, false, false, nullptr, nullptr},
        {"exe links not read", {{Fault::ExeLinkRead, ENOENT}}, false, true, false, demo, linked},
        {"systemd not running", {{Fault::SystemdCheck, ENOENT}}, false, true, true, nullptr, nullptr},
        {"/proc not listed for services", {{Fault::ServiceProcListing, EACCES}}, false, true, true, nullptr, nullptr},
        // Out of descriptors or memory anywhere in the service scan: no
        // service lines at all, never a service named without its
        // description.
        {"/proc out of descriptors for services", {{Fault::ServiceProcListing, EMFILE}}, false, true, true, nullptr,
         nullptr},
        {"control groups out of descriptors", {{Fault::CgroupFileOpen, ENFILE, 2}}, false, true, true, nullptr, nullptr},
        {"/proc entries not read for services", {{Fault::ServiceProcEntry, EIO}}, false, true, true, nullptr, nullptr},
        {"control groups not opened", {{Fault::CgroupFileOpen, EACCES}}, false, true, true, nullptr, nullptr},
        {"control groups not read", {{Fault::CgroupFileRead, EIO}}, false, true, true, nullptr, nullptr},
        {"systemd's bus not reached", {{Fault::BusConnect, ECONNREFUSED}}, false, true, true, nullptr, nullptr},
        {"systemd's bus out of descriptors", {{Fault::BusConnect, EMFILE}}, false, true, true, nullptr, nullptr},
        {"capability sets not read", {{Fault::CapabilityGet, EPERM}}, false, true, true, demo, linked},
    };
    for (const FixtureCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FixtureTree tree;
        const auto bus = BuildFixtureMachine(tree, 0);
        RootGuard root(tree.Path());
        const ReportRun run = RunReportWithFaults(testCase.faults);
        for (const FaultPlan& plan : testCase.faults)
            EXPECT_GE(linux::FaultFailed(plan.fault), 1u) << "fault " << static_cast<int>(plan.fault) << " never fired";
        if (testCase.fatal) {
            EXPECT_TRUE(EndsWithSizeProbeLine(run, 0));
            EXPECT_EQ(run.text, kBanner + kHeaderIPv4TCP +
                                    "Error: Unable to determine buffer size IP v4 TCP\n");
            continue;
        }
        ASSERT_TRUE(IsCompleteReport(run));
        ExpectBlocks(run, testCase);
    }
}

// A start time that cannot be read gives the boot time: the block of the
// process whose stat is missing shows a different opening time than before.
// A holder whose start time cannot be read has ended since the scan found it:
// its block keeps the pid, shows no image and the all-zero date, never the
// boot time as if it had opened the socket then. The
// times are fixed (UTC, a boot at 2023-02-05 00:00:00 and a holder started
// 3 h 7 min 30 s later), so the lines also show which fields are zero-filled:
// month and day are, hour and minute are not.
TEST(FixtureFaultTest, AnOwnerWhoseStartTimeCannotBeReadShowsTheZeroDate) {
    TimeZone utc("UTC0");
    const long hz = sysconf(_SC_CLK_TCK);
    ASSERT_GT(hz, 0);
    const struct {
        bool faulted;
        const char* openedAt;
    } cases[] = {{false, "2023-02-05 3:7"}, {true, "0000-00-00 0:0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faulted ? "start time unreadable" : "start time readable");
        FixtureTree tree;
        const auto bus = BuildFixtureMachine(tree, 0);
        tree.Write("/proc/stat", "cpu  1 2 3 4\nbtime 1675555200\nprocesses 300\n");
        tree.Write("/proc/100/stat", ProcStatText(100, "demo-daemon", 11250 * static_cast<uint64_t>(hz)));
        RootGuard root(tree.Path());
        // The first /proc file read is /proc/stat for the boot time, the
        // second the stat of the owner of the first row, port 8080.
        std::vector<FaultPlan> faults;
        if (c.faulted) faults.push_back({Fault::ProcFileOpen, ENOENT, 2});
        const ReportRun run = RunReportWithFaults(faults);
        ASSERT_TRUE(IsCompleteReport(run));
        if (c.faulted) {
            EXPECT_EQ(linux::FaultFailed(Fault::ProcFileOpen), 1u);
        }
        const std::vector<ReportBlock> blocks = BlocksWithPort(run.parsed, kSectionNames[0], 8080);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks.front().openedAt, c.openedAt);
        EXPECT_EQ(blocks.front().pid, 100);
        EXPECT_EQ(blocks.front().imagePath.has_value(), !c.faulted);
    }
}

}  // namespace
}  // namespace lystrel::test
