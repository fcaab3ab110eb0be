// A row's facts come from one process. Between the steps of a run (the
// service snapshot, the owner scan, the reads of an owner's start and
// image), a process may end and its pid be given to another. The fixture
// machine's /proc/100 is swapped for another process's at a chosen step, by
// a watcher of the layer's fault points, so the swap lands exactly between
// two steps: the row of port 8080 must show the process that held the
// socket when the owners were found, or what an owner that has ended shows,
// and never the image, start or services of the process that took its pid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "expected_text.h"
#include "fixture_machine.h"
#include "proc_text.h"
#include "report_run.h"
#include "time_zone.h"

namespace lystrel::test {
namespace {

using linux::Fault;

// The process that is given pid 100 in the swap: another program, started
// later, in a user's session rather than in demo.service.
constexpr const char* kNewcomerImage = "/usr/bin/sleep";
constexpr uint64_t kNewcomerStartTicks = 2000000;

// The tree whose /proc/100 the watcher swaps, the step it swaps at (the
// occurrence-th call of its kind), and whether the newcomer holds the socket
// of port 8080 (it was passed on, or the old holder had ended and the
// newcomer opened one with its inode).
const FixtureTree* swapTree = nullptr;
Fault swapAt = Fault::Count;
unsigned swapOccurrence = 1;
unsigned reachedSwapStep = 0;
bool newcomerHoldsSocket = false;
bool swapped = false;

void SwapProcess100(Fault fault) {
    if (swapped || fault != swapAt || ++reachedSwapStep != swapOccurrence) return;
    swapped = true;
    std::error_code error;
    std::filesystem::remove_all(swapTree->Path() + "/proc/100", error);
    swapTree->Write("/proc/100/stat", ProcStatText(kDemoPid, "sleep", kNewcomerStartTicks));
    swapTree->Link("/proc/100/exe", kNewcomerImage);
    swapTree->Write("/proc/100/cgroup", "0::/user.slice/user-1000.slice/session-4.scope\n");
    swapTree->MakeFolder("/proc/100/fd");
    if (newcomerHoldsSocket) swapTree->Link("/proc/100/fd/3", "socket:[5001]");
}

struct SwapCase {
    const char* name;
    /// The step before which the swap lands: the occurrence-th call of its
    /// kind. Fault::Count swaps nothing.
    Fault at;
    unsigned occurrence;
    bool newcomerHoldsSocket;
    /// A call made to fail instead, or none.
    std::vector<FaultPlan> faults;
    /// What the row of port 8080 must show.
    long pid;
    std::optional<std::string> image;
    std::vector<std::string> services;
    const char* openedAt;
};

// The run's calls of the identity read, in order: the service scan reads
// the start of each process in a service (100, then 200), then the owner
// walk the start of each holder (100, then 200).
constexpr unsigned kServiceScanReadOf100 = 1;
constexpr unsigned kWalkReadOf100 = 3;

TEST(ProcessSwap, ARowNeverPairsOneProcesssPidWithAnothersFacts) {
    TimeZone utc("UTC0");
    const long hz = sysconf(_SC_CLK_TCK);
    ASSERT_EQ(100, hz) << "the opening times below are written for 100 ticks a second";
    const std::vector<std::string> demoService = {"  - Service display name        : Demo daemon overridden",
                                                  "  - Service name                : demo"};
    // The fixture's boot is 2023-11-14 22:13:20 UTC; demo-daemon started
    // 7,200 s later, the newcomer 20,000 s later.
    const SwapCase cases[] = {
        // Nothing swapped: demo-daemon's own row.
        {"no swap", Fault::Count, 0, false, {}, kDemoPid, std::string("/usr/sbin/demo-daemon"), demoService,
         "2023-11-15 0:13"},
        // The owner scan found demo-daemon; before its start and image are
        // read, it ends and sleep is given its pid. The row is demo-daemon's
        // as an owner that has ended shows it: its pid, no image, no known
        // start, and no service, as no live process is known to be it.
        {"after the owner scan", Fault::OwnerFolderOpen, 1, false, {}, kDemoPid, std::nullopt, {}, "0000-00-00 0:0"},
        // The service snapshot saw demo-daemon in demo.service; before the
        // owner scan it ends and sleep, given its pid, holds the socket. The
        // row is sleep's: its image and start, and no service of
        // demo-daemon's.
        {"after the service snapshot", Fault::ProcDirectoryOpen, 1, true, {}, kDemoPid, std::string(kNewcomerImage),
         {}, "2023-11-15 3:46"},
        // The service scan read demo-daemon's control group; before its
        // start is read, it ends and sleep, given its pid, holds the socket.
        // The service entry names no known process and is dropped: sleep's
        // row shows no service of demo-daemon's.
        {"at the service scan's start read", Fault::IdentityFileOpen, kServiceScanReadOf100, true, {}, kDemoPid,
         std::string(kNewcomerImage), {}, "2023-11-15 3:46"},
        // The walk read demo-daemon's descriptors; before its start is read,
        // it ends and sleep is given its pid. The walk saw it end: the row
        // shows an owner that has ended, never sleep's image, start or
        // anything else.
        {"at the walk's start read", Fault::IdentityFileOpen, kWalkReadOf100, false, {}, kDemoPid, std::nullopt, {},
         "0000-00-00 0:0"},
        // The walk could not read demo-daemon's start, which is alive: the
        // start and image are read later, from whatever the pid names then,
        // which is demo-daemon still, with its service.
        {"a live owner's start refused to the walk", Fault::Count, 0, false,
         {{Fault::IdentityFileOpen, EACCES, kWalkReadOf100}}, kDemoPid, std::string("/usr/sbin/demo-daemon"),
         demoService, "2023-11-15 0:13"},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTree tree;
        const auto bus = BuildFixtureMachine(tree, 0);
        RootGuard root(tree.Path());
        swapTree = &tree;
        swapAt = c.at;
        swapOccurrence = c.occurrence;
        reachedSwapStep = 0;
        newcomerHoldsSocket = c.newcomerHoldsSocket;
        swapped = false;
        const ReportRun run = RunReportWithFaults(c.faults, SwapProcess100);
        swapTree = nullptr;
        if (c.at != Fault::Count) {
            ASSERT_TRUE(swapped) << "the run never reached the step of the swap";
        }
        for (const FaultPlan& plan : c.faults) ASSERT_EQ(1u, FaultFailed(plan.fault)) << "the fault was not met";
        ASSERT_TRUE(IsCompleteReport(run));
        const std::vector<ReportBlock> blocks = BlocksWithPort(run.parsed, kSectionNames[0], 8080);
        ASSERT_EQ(1u, blocks.size()) << run.text;
        const ReportBlock& block = blocks.front();
        EXPECT_EQ(c.pid, block.pid);
        EXPECT_EQ(c.image, block.imagePath);
        EXPECT_EQ(c.services, block.serviceLines);
        EXPECT_EQ(c.openedAt, block.openedAt);
    }
}

}  // namespace
}  // namespace lystrel::test
