// The readers in a process that holds the debug capabilities as the README
// grants them to the binary (permitted, not effective) and runs as a user
// without rights of its own, user 65534: the capabilities are in force while
// /proc and the descriptor folders are read and nowhere else, so systemd's
// bus is asked with the user's own rights.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "capability_sets.h"
#include "child_process.h"
#include "debug_capabilities.h"
#include "debug_capabilities_testing.h"
#include "owner_scan.h"
#include "owner_reads.h"
#include "file_time.h"
#include "process_start.h"
#include "proc_text.h"
#include "fault_injection_testing.h"
#include "fake_systemd_bus.h"
#include "fixture_tree.h"
#include "loopback_sockets.h"
#include "root_testing.h"
#include "service_scan.h"
#include "owner_scan.h"
#include "owners_testing.h"
#include "systemd_bus.h"

namespace lystrel::test {
namespace {

using namespace lystrel::linux;

constexpr uint32_t kNobody = 65534;

constexpr uint64_t kDebugBits = (uint64_t{1} << CAP_SYS_PTRACE) | (uint64_t{1} << CAP_DAC_READ_SEARCH);

// Becomes user 65534 keeping the two debug capabilities permitted (and
// `extra` too), and effective too when `effective` says so: what `setcap
// cap_sys_ptrace,cap_dac_read_search+p` (or +ep) gives a user's run of the
// binary. False when this process cannot (it is not root).
bool BecomeNobodyWithDebugCapabilities(bool effective, uint64_t extra = 0, uint64_t debugBits = kDebugBits) {
    if (prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
        return false;
    Capabilities sets = ReadCapabilities();
    for (auto& word : sets.data) word.effective = word.inheritable = word.permitted = 0;
    sets.data[0].permitted = static_cast<uint32_t>(debugBits | extra);
    sets.data[1].permitted = static_cast<uint32_t>((debugBits | extra) >> 32);
    if (effective) {
        sets.data[0].effective = sets.data[0].permitted;
        sets.data[1].effective = sets.data[1].permitted;
    }
    if (!WriteCapabilities(sets)) return false;
    // A process that changed its user is not dumpable, which would hide its
    // own /proc entries from its own user.
    prctl(PR_SET_DUMPABLE, 1);
    linux::ForgetDebugAccessState();
    if (effective || debugBits == 0) return true;
    EnableDebugAccess();
    return LastDebugAccessChange() == CapabilityChange::Done;
}

// The effective set seen at the connections to systemd's bus and at the
// descriptor folder opens: the OR of every sighting, and how many there were.
uint64_t seenAtBusConnect = 0;
unsigned busConnects = 0;
uint64_t seenAtFdOpen = 0;
unsigned fdOpens = 0;
// The AND of the effective sets seen at the service scan's /proc listing and
// control group opens, which /proc may hide from the user (hidepid).
uint64_t seenAtCgroupOpen = ~uint64_t{0};
unsigned cgroupOpens = 0;

void RecordEffective(Fault fault) {
    if (fault == Fault::BusConnect) {
        seenAtBusConnect |= EffectiveMask(ReadCapabilities());
        ++busConnects;
    } else if (fault == Fault::FdDirectoryOpen) {
        seenAtFdOpen |= EffectiveMask(ReadCapabilities());
        ++fdOpens;
    } else if (fault == Fault::ServiceProcListing || fault == Fault::CgroupFileOpen) {
        seenAtCgroupOpen &= EffectiveMask(ReadCapabilities());
        ++cgroupOpens;
    }
}

// A machine with two services, which systemd describes over its bus.
// Process 42 of "secret" holds a socket.
void BuildMachine(const FixtureTree& tree) {
    tree.MarkSystemd();
    tree.Process(41, "0::/system.slice/open.service\n");
    tree.Process(42, "0::/system.slice/secret.service\n");
    tree.Link("/proc/42/fd/3", "socket:[4242]");
    tree.Mode("", 0755);
}

// The child's findings as text: the display names, then what the
// capabilities were at each kind of open.
std::string ScanAsNobody(bool effectiveAtStart) {
    if (!BecomeNobodyWithDebugCapabilities(effectiveAtStart)) return "could not become nobody with the capabilities";
    WatchFaults(RecordEffective);
    std::string out;
    for (const ServiceProcess& process : ScanServiceProcesses())
        out += std::to_string(process.pid) + " " + process.serviceName + ": " + process.displayName + "\n";
    OwnerScan owners;
    owners.Scan();
    const std::optional<uint32_t> owner = OwnerPidOf(owners, 4242);
    const uint64_t after = EffectiveMask(ReadCapabilities());
    DisarmFaults();
    out += "owner " + (owner ? std::to_string(*owner) : std::string("none")) + "\n";
    out += "bus connects " + std::string(busConnects > 0 ? "seen" : "none") + ", effective " +
           std::to_string(seenAtBusConnect) + "\n";
    out += "fd opens " + std::string(fdOpens > 0 ? "seen" : "none") + ", debug effective " +
           std::to_string(seenAtFdOpen == kDebugBits) + "\n";
    out += "cgroup opens " + std::string(cgroupOpens > 0 ? "seen" : "none") + ", debug effective " +
           std::to_string(seenAtCgroupOpen == kDebugBits) + "\n";
    out += "effective after " + std::to_string(after) + "\n";
    return out;
}

// Permitted only (+p), enabled as the program enables it; or effective from
// the start (+ep), which counts as enabled and is lowered at once.
class PrivilegeBoundary : public testing::TestWithParam<bool> {};

TEST_P(PrivilegeBoundary, TheBusIsAskedWithTheUsersRightsAndDescriptorsReadWithTheCapabilities) {
    if (geteuid() != 0) GTEST_SKIP() << "becoming user 65534 with capabilities kept needs root";
    FixtureTree tree;
    BuildMachine(tree);
    FakeSystemdBus bus(tree.Path() + kSystemBusSocket, BusBehaviour::Answer,
                       {{"open.service", "Open text"}, {"secret.service", "Secret text"}});
    ASSERT_TRUE(bus.Serving());
    const std::string root = tree.Path();
    const bool effectiveAtStart = GetParam();
    ChildOptions options;
    options.limit = std::chrono::seconds(60);
    const ChildResult run = RunInChild(
        [&root, effectiveAtStart] {
            SetRoot(root);
            const std::string out = ScanAsNobody(effectiveAtStart);
            return write(STDOUT_FILENO, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
        },
        options);
    ASSERT_TRUE(run.exited) << DescribeEnd(run);
    EXPECT_EQ(run.standardOutput,
              "41 open: Open text\n"
              "42 secret: Secret text\n"
              "owner 42\n"
              "bus connects seen, effective 0\n"
              "fd opens seen, debug effective 1\n"
              "cgroup opens seen, debug effective 1\n"
              "effective after 0\n");
}

constexpr uint64_t kIteratorBits = (uint64_t{1} << CAP_BPF) | (uint64_t{1} << CAP_PERFMON);

// The effective sets seen at the owner iterator's load, and at every other
// call of the layer during a scan that the iterator answers.
uint64_t seenAtIteratorLoad = 0;
unsigned iteratorLoads = 0;
uint64_t seenElsewhere = 0;

void RecordIteratorEffective(Fault fault) {
    if (fault == Fault::OwnerIteratorLoad || fault == Fault::OwnerIteratorRead) {
        seenAtIteratorLoad |= EffectiveMask(ReadCapabilities());
        ++iteratorLoads;
    } else if (fault != Fault::CapabilitySet && fault != Fault::CapabilityGet) {
        seenElsewhere |= EffectiveMask(ReadCapabilities()) & kIteratorBits;
    }
}

// The owner scan on this machine as user 65534 holding CAP_BPF and
// CAP_PERFMON, with (`debug`) or without the debug capabilities as well.
std::string IteratorScanAsNobody(bool debug, bool effectiveAtStart) {
    if (!BecomeNobodyWithDebugCapabilities(effectiveAtStart, kIteratorBits, debug ? kDebugBits : 0))
        return "could not become nobody with the capabilities";
    WatchFaults(RecordIteratorEffective);
    OwnerScan owners;
    owners.Scan();
    const uint64_t after = EffectiveMask(ReadCapabilities());
    DisarmFaults();
    return "by iterator " + std::to_string(ScannedByIterator(owners)) + "\n" +
           "iterator calls " + (iteratorLoads > 0 ? "seen" : "none") + ", iterator effective " +
           std::to_string(seenAtIteratorLoad == kIteratorBits) + "\n" +
           "iterator capabilities elsewhere " + std::to_string(seenElsewhere) + "\n" +
           "effective after " + std::to_string(after) + "\n";
}

// CAP_BPF and CAP_PERFMON are in force only for the owner iterator's load
// and read, and the iterator is used only where the walk would read every
// process too: a user without the debug capabilities gets the walk, so the
// iterator never shows them an owner the walk would not.
TEST_P(PrivilegeBoundary, IteratorCapabilitiesOnlyForItsLoadAndReadAndOnlyWithTheDebugPrivilege) {
    if (geteuid() != 0) GTEST_SKIP() << "becoming user 65534 with capabilities kept needs root";
    {
        OwnerScan probe;
        ForceOwnerPath(OwnerPath::Iterator);
        probe.Scan();
        ForceOwnerPath(OwnerPath::Automatic);
        if (!ScannedByIterator(probe)) GTEST_SKIP() << "the kernel refuses the owner iterator here";
    }
    const bool effectiveAtStart = GetParam();
    ChildOptions options;
    options.limit = std::chrono::seconds(60);
    for (const bool debug : {true, false}) {
        SCOPED_TRACE(debug ? "with the debug capabilities" : "without the debug capabilities");
        const ChildResult run = RunInChild(
            [debug, effectiveAtStart] {
                const std::string out = IteratorScanAsNobody(debug, effectiveAtStart);
                return write(STDOUT_FILENO, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
            },
            options);
        ASSERT_TRUE(run.exited) << DescribeEnd(run);
        EXPECT_EQ(run.standardOutput, debug ? "by iterator 1\n"
                                              "iterator calls seen, iterator effective 1\n"
                                              "iterator capabilities elsewhere 0\n"
                                              "effective after 0\n"
                                            : "by iterator 0\n"
                                              "iterator calls none, iterator effective 0\n"
                                              "iterator capabilities elsewhere 0\n"
                                              "effective after 0\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Granted, PrivilegeBoundary, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "EffectiveAtStart" : "PermittedOnly");
                         });

// The threads of a walk begun in the background hold the debug capabilities,
// inherited from the scope that started them; the thread that began it
// holds none while it goes on (it reads the socket tables meanwhile), nor
// once the walk has ended. The walk finds a
// listener of root's, which user 65534 could not read without them.
std::string BackgroundWalkAsNobody(uint64_t inode) {
    if (!BecomeNobodyWithDebugCapabilities(false)) return "could not become nobody with the capabilities\n";
    ForceOwnerPath(OwnerPath::Walk);
    ForceWalkThreads(2);
    OwnerScan index;
    const bool begun = index.BeginScan();
    const uint64_t meanwhile = EffectiveMask(ReadCapabilities());
    index.Scan();
    const uint64_t after = EffectiveMask(ReadCapabilities());
    const std::optional<uint32_t> owner = OwnerPidOf(index, inode);
    return "begun " + std::to_string(begun) + "\neffective meanwhile " + std::to_string(meanwhile) +
           "\neffective after " + std::to_string(after) + "\nowner " + (owner ? std::to_string(*owner) : std::string("none")) + "\n";
}

TEST(PrivilegeBoundary, WalkThreadsHoldTheCapabilitiesAndTheThreadThatBeganThemDoesNot) {
    if (geteuid() != 0) GTEST_SKIP() << "becoming user 65534 with capabilities kept needs root";
    LoopbackSocket listener = OpenTcpListener(false);
    ASSERT_GE(listener.fd, 0);
    const uint64_t inode = listener.inode;
    ChildOptions options;
    options.limit = std::chrono::seconds(60);
    const ChildResult run = RunInChild(
        [inode] {
            const std::string out = BackgroundWalkAsNobody(inode);
            return write(STDOUT_FILENO, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
        },
        options);
    CloseSocket(listener);
    ASSERT_TRUE(run.exited) << DescribeEnd(run);
    EXPECT_EQ(run.standardOutput, "begun 1\neffective meanwhile 0\neffective after 0\nowner " +
                                      std::to_string(getpid()) + "\n");
}

// A read of a process the owner scan found that the user's own rights
// cannot see, because it is not theirs (EACCES) or because /proc hides the
// process (ENOENT under hidepid), is made once more with the capabilities:
// the first attempt, planted to fail, runs without them, the second with
// them, and the result is what the unfailed read gives. A process the scan
// found is read so: its image and its start time. One whose /proc folder
// is another user's, as the scan found it or as the folder itself says, is
// read with them at once: the user's own rights would be refused its image.
struct RetriedRead {
    const char* name;
    Fault fault;
    int error;
    /// The call of the kind that fails: the start time's read of
    /// /proc/PID/stat comes after that of /proc/stat for the boot time.
    unsigned occurrence;
    /// Whether the capabilities were effective at each call of the kind.
    const char* attempts;
    /// The owner of the process's /proc folder as the scan found it; -1
    /// when the scan does not know it (the owner iterator's scan).
    int64_t folderUser = -1;
    /// The owner the folder has.
    uint32_t folderOwner = kNobody;
};

uint64_t effectiveAtReach[4];
unsigned reaches = 0;
Fault watched = Fault::Count;

void RecordReach(Fault fault) {
    if (fault != watched) return;
    if (reaches < 4) effectiveAtReach[reaches] = EffectiveMask(ReadCapabilities());
    ++reaches;
}

// The process 42 of a machine that holds socket 4242, started 300 ticks
// after a boot at 1,000,000 seconds since 1970.
void BuildOwner(const FixtureTree& tree) {
    tree.Link("/proc/42/fd/3", "socket:[4242]");
    tree.Link("/proc/42/exe", "/usr/sbin/hidden-daemon");
    tree.Write("/proc/42/stat", ProcStatText(42, "hidden-daemon", 300));
    tree.Write("/proc/stat", "cpu  1 2 3 4\nbtime 1000000\n");
    tree.Mode("", 0755);
}

// The child's findings: what was read and the effective set at each attempt.
std::string ReadOwnerAsNobody(const RetriedRead& read) {
    if (!BecomeNobodyWithDebugCapabilities(false)) return "could not become nobody with the capabilities";
    watched = read.fault;
    WatchFaults(RecordReach);
    ArmFault(read.fault, read.error, read.occurrence);
    // As the queries read a table's owners: found by the scan, then read
    // through the owner reader, after the boot time.
    std::vector<OwnedSocket> sockets(1);
    sockets[0].socket.inode = 4242;
    OwnerScan ownership;
    std::vector<ProcessIdentity> owners;
    ownership.AssignOwners(sockets, owners);
    const std::optional<uint64_t> boot = ReadBootTime();
    ProcessIdentity identity = sockets[0].owner;
    identity.folderUser = read.folderUser < 0 ? kUnknownUid : static_cast<uint32_t>(read.folderUser);
    const auto reads = ReadOwners({identity});
    const auto owner = reads.find(sockets[0].owner.pid);
    std::string out;
    if (owner == reads.end() || !boot) {
        out = "no owner read\n";
    } else if (read.fault == Fault::ExeLinkRead) {
        out = "image " + owner->second.image.path + " error " + std::to_string(owner->second.image.error) + "\n";
    } else {
        const uint64_t opened = owner->second.startTicks
                                    ? FileTimeAfterBoot(*boot, *owner->second.startTicks, ClockTicksPerSecond())
                                    : 0;
        out = "owner " + std::to_string(sockets[0].owner.pid) + " opened " + std::to_string(opened) + "\n";
    }
    DisarmFaults();
    out += "attempts";
    for (unsigned at = 0; at < reaches && at < 4; ++at) out += effectiveAtReach[at] == kDebugBits ? " raised" : " lowered";
    return out + "\n";
}

class RetriedWithCapabilities : public testing::TestWithParam<RetriedRead> {};

TEST_P(RetriedWithCapabilities, AReadTheUsersRightsCannotSeeIsMadeAgainWithTheCapabilities) {
    if (geteuid() != 0) GTEST_SKIP() << "becoming user 65534 with capabilities kept needs root";
    FixtureTree tree;
    BuildOwner(tree);
    const std::string root = tree.Path();
    const RetriedRead read = GetParam();
    ASSERT_EQ(0, chown((root + "/proc/42").c_str(), read.folderOwner, read.folderOwner));
    ChildOptions options;
    options.limit = std::chrono::seconds(60);
    const ChildResult run = RunInChild(
        [&root, read] {
            SetRoot(root);
            const std::string out = ReadOwnerAsNobody(read);
            return write(STDOUT_FILENO, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
        },
        options);
    ASSERT_TRUE(run.exited) << DescribeEnd(run);
    const long hz = sysconf(_SC_CLK_TCK);
    const uint64_t started = kUnixEpochFileTime + (1000000ull + 300ull / static_cast<uint64_t>(hz)) * 10000000ull +
                             (300ull % static_cast<uint64_t>(hz)) * 10000000ull / static_cast<uint64_t>(hz);
    const std::string result = read.fault == Fault::ExeLinkRead
                                   ? "image /usr/sbin/hidden-daemon error 0\n"
                                   : "owner 42 opened " + std::to_string(started) + "\n";
    EXPECT_EQ(run.standardOutput, result + "attempts " + read.attempts + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Reads, RetriedWithCapabilities,
    testing::Values(RetriedRead{"ImageHidden", Fault::ExeLinkRead, ENOENT, 1, "lowered raised"},
                    RetriedRead{"ImageDenied", Fault::ExeLinkRead, EACCES, 1, "lowered raised"},
                    RetriedRead{"StartHidden", Fault::ProcFileOpen, ENOENT, 2, "lowered lowered raised"},
                    RetriedRead{"StartDenied", Fault::ProcFileOpen, EPERM, 2, "lowered lowered raised"},
                    // The scan found the folder to be the user's own: the
                    // same retry. Found to be root's: read with the
                    // capabilities at once, without a first attempt.
                    RetriedRead{"OwnImageDenied", Fault::ExeLinkRead, EACCES, 1, "lowered raised", kNobody},
                    RetriedRead{"OthersImage", Fault::ExeLinkRead, 0, 1, "raised", 0, 0},
                    RetriedRead{"OthersStart", Fault::ProcFileOpen, 0, 2, "lowered raised", 0, 0},
                    // The scan does not know; the folder says it is root's.
                    RetriedRead{"OthersImageByItsFolder", Fault::ExeLinkRead, 0, 1, "raised", -1, 0}),
    [](const testing::TestParamInfo<RetriedRead>& info) { return std::string(info.param.name); });

uint64_t PermittedMask(const Capabilities& caps) {
    return uint64_t{caps.data[0].permitted} | uint64_t{caps.data[1].permitted} << 32;
}

// The debug capabilities after adoption, a scope, and a scope whose end the
// kernel refuses to lower once (then the process gives them up for good) or
// every time (then it ends at once with status 1): "E P" per step, the
// effective and permitted debug bits as 0 or 1, one line per step.
std::string LoweringSteps(bool effectiveAtStart, unsigned refusals) {
    if (!BecomeNobodyWithDebugCapabilities(effectiveAtStart)) return "could not become nobody with the capabilities";
    std::string out;
    const auto step = [&out](const char* name) {
        const Capabilities caps = ReadCapabilities();
        out += std::string(name) + " " + std::to_string((EffectiveMask(caps) & kDebugBits) == kDebugBits) + " " +
               std::to_string((PermittedMask(caps) & kDebugBits) == kDebugBits) + "\n";
    };
    if (!effectiveAtStart) EnableDebugAccess();
    const bool enabled = effectiveAtStart ? DebugAccessEnabled() : LastDebugAccessChange() == CapabilityChange::Done;
    step(enabled ? "adopted" : "not enabled");
    {
        DebugAccess access;
        step(access.raised() ? "raised" : "not raised");
        // The next capset, the lowering at the scope's end, is refused; with
        // two refusals the giving up after it too.
        if (refusals == 1) ArmFault(Fault::CapabilitySet, EPERM, 1);
        if (refusals > 1) ArmFault(Fault::CapabilitySet, EPERM);
        // What the run would print before the scope ends.
        if (write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return "write";
        out.clear();
    }
    DisarmFaults();
    step("after");
    {
        DebugAccess again;
        step(again.raised() ? "raised again" : "not raised again");
    }
    return out;
}

// Capabilities granted as +ep count as enabled and are lowered at adoption,
// as +p ones are never effective before a scope; a scope raises and lowers
// them. When the kernel refuses to lower them at a scope's end, the run gives
// them up (no longer permitted, never raised again) and goes on; when it
// refuses that too, the run ends there with status 1.
TEST(CapabilityLowering, AtAdoptionAtEachScopesEndAndWhenTheKernelRefuses) {
    if (geteuid() != 0) GTEST_SKIP() << "becoming user 65534 with capabilities kept needs root";
    const struct {
        const char* name;
        bool effectiveAtStart;
        unsigned refusals;
        int status;
        const char* steps;
    } cases[] = {
        {"+ep", true, 0, 0, "adopted 0 1\nraised 1 1\nafter 0 1\nraised again 1 1\n"},
        {"+p", false, 0, 0, "adopted 0 1\nraised 1 1\nafter 0 1\nraised again 1 1\n"},
        {"+p, lowering refused once", false, 1, 0, "adopted 0 1\nraised 1 1\nafter 0 0\nnot raised again 0 0\n"},
        {"+ep, lowering refused once", true, 1, 0, "adopted 0 1\nraised 1 1\nafter 0 0\nnot raised again 0 0\n"},
        {"+p, lowering and giving up refused", false, 2, 1, "adopted 0 1\nraised 1 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildOptions options;
        options.limit = std::chrono::seconds(60);
        const ChildResult run = RunInChild(
            [&c] {
                const std::string out = LoweringSteps(c.effectiveAtStart, c.refusals);
                return write(STDOUT_FILENO, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 2;
            },
            options);
        ASSERT_TRUE(run.exited) << DescribeEnd(run);
        EXPECT_EQ(c.status, run.exitStatus);
        EXPECT_EQ(c.steps, run.standardOutput);
    }
}

}  // namespace
}  // namespace lystrel::test
