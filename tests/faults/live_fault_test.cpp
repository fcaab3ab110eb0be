// The whole report on this machine while one call of the layer fails, for
// each call that can: the report keeps its shape with less detail, or ends
// with the first section's fatal line and status 1. Running out of
// descriptors is always the fatal line, never a report without owners.
#include <unistd.h>

#include <cerrno>

#include "debug_capabilities.h"
#include "debug_capabilities_testing.h"
#include "expected_text.h"
#include "expected_times.h"
#include "loopback_sockets.h"
#include "report_run.h"
#include "owners_testing.h"

namespace lystrel::test {
namespace {

using linux::Fault;

enum class Outcome {
    Complete,
    /// The first section's size probe fails: no table could be read.
    FirstSectionFatal,
    /// The first section's fetch fails with 4: the owners could not be read
    /// for want of descriptors.
    FirstSectionOutOfDescriptors,
};

enum class Opening { Any, Start, Unknown };

/// A kind of call counted (none of it fails) to tell which path a case took.
struct Reach {
    Fault fault;
    bool reached;
};

struct LiveCase {
    const char* name;
    std::vector<FaultPlan> faults;
    Outcome outcome;
    /// Whether the blocks of the test's sockets name this process (else pid 0).
    bool ownerKnown;
    bool imagePath;
    std::vector<Reach> reaches = {};
    /// What the opening times must be: any time, this process's start
    /// (which shows that its /proc/PID/stat was read), or unknown.
    Opening opening = Opening::Any;
};

// One socket per section, opened afresh for each run: sockets the owner index
// has not seen make every section scan /proc/PID/fd again, under the fault.
class HeldSockets {
public:
    HeldSockets() {
        sockets[0] = OpenTcpListener(false);
        sockets[1] = OpenUdpSocket(false);
        sockets[2] = OpenTcpListener(true);
        sockets[3] = OpenUdpSocket(true);
    }
    ~HeldSockets() {
        for (LoopbackSocket& socket : sockets) CloseSocket(socket);
    }
    bool Held() const {
        for (const LoopbackSocket& socket : sockets)
            if (socket.fd < 0) return false;
        return true;
    }
    LoopbackSocket sockets[4];
};

const char* const kAddresses[4] = {"127.0.0.1", "127.0.0.1", "[::1]", "[::1]"};

// Each held socket is listed once in its section, with the expected detail.
void ExpectHeldSockets(const ReportRun& run, const HeldSockets& held, bool ownerKnown, bool imagePath,
                       Opening opening = Opening::Any) {
    for (size_t section = 0; section < 4; ++section) {
        SCOPED_TRACE(kSectionNames[section]);
        const std::vector<ReportBlock> blocks = BlocksWithPort(run.parsed, kSectionNames[section], held.sockets[section].port);
        ASSERT_EQ(blocks.size(), 1u) << run.text;
        const ReportBlock& block = blocks.front();
        EXPECT_EQ(block.address, kAddresses[section]);
        EXPECT_EQ(block.pid, ownerKnown ? static_cast<long>(getpid()) : 0L);
        EXPECT_EQ(block.imagePath.has_value(), imagePath);
        if (imagePath && block.imagePath) {
            EXPECT_EQ(*block.imagePath, OwnImagePath());
        }
        EXPECT_TRUE(block.serviceLines.empty());
        EXPECT_FALSE(block.openedAt.empty());
        if (opening == Opening::Start) {
            EXPECT_EQ(block.openedAt, ExpectedOpenedAt(getpid()));
        } else if (opening == Opening::Unknown) {
            EXPECT_EQ(block.openedAt, "0000-00-00 0:0");
        }
    }
}

const std::string kFirstSectionFatal =
    kBanner + kHeaderIPv4TCP + "Error: Unable to determine buffer size IP v4 TCP\n";
const std::string kFirstSectionOutOfDescriptors =
    kBanner + kHeaderIPv4TCP + "Error: Unable to get ports information IP v4 TCP (4)\n";

// Makes the scans take the /proc walk while it lives, whose calls the cases
// fail; root's runs would otherwise take the owner iterator, whose failures
// owner_path_test.cpp covers.
struct WalkForced {
    WalkForced() { linux::ForceOwnerPath(linux::OwnerPath::Walk); }
    ~WalkForced() { linux::ForceOwnerPath(linux::OwnerPath::Automatic); }
};

TEST(LiveFaultTest, EachFailingCallGivesLessDetailOrTheFatalLine) {
    const WalkForced walk;
    // An interrupted call is made again: the netlink dump goes on without the
    // fallback to /proc/net, the start time is read from /proc/PID/stat.
    const std::vector<Reach> noFallback = {{Fault::ProcNetOpen, false}};
    const LiveCase cases[] = {
        {"netlink socket denied", {{Fault::NetlinkSocket, EACCES}}, Outcome::Complete, true, true},
        {"netlink socket out of descriptors", {{Fault::NetlinkSocket, EMFILE}}, Outcome::FirstSectionFatal, false, false},
        {"netlink send", {{Fault::NetlinkSend, ENOBUFS}}, Outcome::Complete, true, true},
        {"netlink send interrupted once", {{Fault::NetlinkSend, EINTR, 1}}, Outcome::Complete, true, true, noFallback},
        {"netlink receive", {{Fault::NetlinkReceive, ENOBUFS}}, Outcome::Complete, true, true},
        {"first netlink receive", {{Fault::NetlinkReceive, EIO, 1}}, Outcome::Complete, true, true},
        {"netlink receive interrupted once", {{Fault::NetlinkReceive, EINTR, 1}}, Outcome::Complete, true, true,
         noFallback},
        // A start time that cannot be read is unknown, never the boot time;
        // the process is still there, so its image shows.
        {"/proc files not opened", {{Fault::ProcFileOpen, EACCES}}, Outcome::Complete, true, true, {},
         Opening::Unknown},
        {"/proc files not read", {{Fault::ProcFileRead, EIO}}, Outcome::Complete, true, true, {}, Opening::Unknown},
        {"/proc file open interrupted once", {{Fault::ProcFileOpen, EINTR, 1}}, Outcome::Complete, true, true, {},
         Opening::Start},
        {"/proc file read interrupted once", {{Fault::ProcFileRead, EINTR, 1}}, Outcome::Complete, true, true, {},
         Opening::Start},
        {"netlink socket and /proc/net open",
         {{Fault::NetlinkSocket, EACCES}, {Fault::ProcNetOpen, ENOENT}},
         Outcome::FirstSectionFatal, false, false},
        {"netlink send and /proc/net open",
         {{Fault::NetlinkSend, EPERM}, {Fault::ProcNetOpen, EACCES}},
         Outcome::FirstSectionFatal, false, false},
        {"netlink receive and /proc/net read",
         {{Fault::NetlinkReceive, ENOBUFS}, {Fault::ProcNetRead, EIO}},
         Outcome::FirstSectionFatal, false, false},
        {"first netlink receive and first /proc/net open out of descriptors",
         {{Fault::NetlinkReceive, EIO, 1}, {Fault::ProcNetOpen, EMFILE, 1}},
         Outcome::FirstSectionFatal, false, false},
        {"/proc not opened for owners", {{Fault::ProcDirectoryOpen, EACCES}}, Outcome::Complete, false, false},
        {"/proc out of descriptors for owners", {{Fault::ProcDirectoryOpen, EMFILE}},
         Outcome::FirstSectionOutOfDescriptors, false, false},
        {"fd directories not opened", {{Fault::FdDirectoryOpen, EACCES}}, Outcome::Complete, false, false},
        {"fd directories out of descriptors", {{Fault::FdDirectoryOpen, EMFILE}},
         Outcome::FirstSectionOutOfDescriptors, false, false},
        {"fd directories out of system descriptors", {{Fault::FdDirectoryOpen, ENFILE, 3}},
         Outcome::FirstSectionOutOfDescriptors, false, false},
        {"directory entries not read", {{Fault::DirectoryRead, EIO}}, Outcome::Complete, false, false},
        {"fd links not read", {{Fault::FdLinkRead, EACCES}}, Outcome::Complete, false, false},
        // An exe link that cannot be read gives no image line; the owner and
        // its start stay.
        {"exe link denied", {{Fault::ExeLinkRead, EACCES}}, Outcome::Complete, true, false, {}, Opening::Start},
        {"exe link gone", {{Fault::ExeLinkRead, ENOENT}}, Outcome::Complete, true, false, {}, Opening::Start},
        {"capability sets not read", {{Fault::CapabilityGet, EPERM}}, Outcome::Complete, true, true},
        {"systemd not found", {{Fault::SystemdCheck, ENOENT}}, Outcome::Complete, true, true},
        {"every process call after the scan",
         {{Fault::ExeLinkRead, ENOENT}, {Fault::ProcFileOpen, EACCES}},
         Outcome::Complete, true, false, {}, Opening::Unknown},
    };
    for (const LiveCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        HeldSockets held;
        ASSERT_TRUE(held.Held()) << "cannot bind loopback sockets";
        std::vector<FaultPlan> plans = testCase.faults;
        for (const Reach& reach : testCase.reaches) plans.push_back({reach.fault, 0});
        const ReportRun run = RunReportWithFaults(plans);
        // A fault that never fired would make the case prove nothing.
        for (const FaultPlan& plan : testCase.faults)
            EXPECT_GE(linux::FaultFailed(plan.fault), 1u) << "fault " << static_cast<int>(plan.fault) << " never fired";
        for (const Reach& reach : testCase.reaches)
            EXPECT_EQ(linux::FaultReached(reach.fault) > 0, reach.reached)
                << "call " << static_cast<int>(reach.fault) << (reach.reached ? " never reached" : " reached");
        if (testCase.outcome == Outcome::FirstSectionFatal) {
            EXPECT_TRUE(EndsWithSizeProbeLine(run, 0));
            EXPECT_EQ(run.text, kFirstSectionFatal);
            continue;
        }
        if (testCase.outcome == Outcome::FirstSectionOutOfDescriptors) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.text, kFirstSectionOutOfDescriptors);
            continue;
        }
        ASSERT_TRUE(IsCompleteReport(run));
        ExpectHeldSockets(run, held, testCase.ownerKnown, testCase.imagePath, testCase.opening);
    }
}

// capset is only called when the capabilities must change, so they are
// lowered first; the failed raise leaves a complete report, as root reads its
// own /proc entries without them.
TEST(LiveFaultTest, FailingCapsetLeavesACompleteReport) {
    linux::EnableDebugAccess();
    if (linux::LastDebugAccessChange() != linux::CapabilityChange::Done)
        GTEST_SKIP() << "the debug capabilities are not held";
    ASSERT_EQ(linux::DisableDebugAccess(), linux::CapabilityChange::Done);
    HeldSockets held;
    ASSERT_TRUE(held.Held());
    const ReportRun run = RunReportWithFaults({{Fault::CapabilitySet, EPERM}});
    const unsigned failed = linux::FaultFailed(Fault::CapabilitySet);
    linux::EnableDebugAccess();
    EXPECT_GE(failed, 1u);
    ASSERT_TRUE(IsCompleteReport(run));
    ExpectHeldSockets(run, held, true, true);
}

}  // namespace
}  // namespace lystrel::test
