// The two ways of finding socket owners, the owner iterator and the /proc
// walk, forced in turn over the same sockets: a listener of the process, a
// socket of a child, a socket the two share and one that a thread holds in
// a descriptor table of its own. Both must name the same owners, on this
// machine as root and in a private pid namespace, and the whole report must
// be the same whichever path runs, also when the iterator cannot load.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "expected_times.h"
#include "debug_capabilities.h"
#include "fault_injection_testing.h"
#include "loopback_sockets.h"
#include "report_run.h"
#include "owner_scan.h"
#include "owners_testing.h"

namespace lystrel::test {
namespace {

using namespace lystrel::linux;

// The exit codes of the checks run in children, each naming what failed.
enum Code : int {
    kPassed = 0,
    kNoIterator = 20,
    kSetupFailed,
    kWalkOwnerWrong,
    kIteratorOwnerWrong,
    kPathsDiffer,
    kReportIncomplete,
    kReportsDiffer,
    kFaultNotReached,
    kNamespaceFailed,
    kBlockWrong,
};

const char* Describe(int code) {
    switch (code) {
    case kNoIterator: return "the owner iterator did not load";
    case kSetupFailed: return "the sockets, the child or the thread could not be set up";
    case kWalkOwnerWrong: return "the walk named a wrong owner";
    case kIteratorOwnerWrong: return "the iterator named a wrong owner";
    case kPathsDiffer: return "the two paths gave different owners";
    case kReportIncomplete: return "a report was not complete";
    case kReportsDiffer: return "the reports of the two paths differ";
    case kFaultNotReached: return "the run did not try to load the iterator";
    case kNamespaceFailed: return "the namespaces could not be made";
    case kBlockWrong: return "the listener's block named a wrong owner, image or time (see standard error)";
    default: return "unexpected exit";
    }
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t count = read(fd, bytes, size);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

// The sockets and their expected owners. A child and a thread hold theirs
// until `release` closes.
class SocketWorld {
public:
    bool Open() {
        const uint32_t self = static_cast<uint32_t>(getpid());
        LoopbackSocket own = OpenTcpListener(false);
        LoopbackSocket shared = OpenUdpSocket(true);
        if (own.fd < 0 || shared.fd < 0) return false;
        expected.push_back({own.inode, self});
        int ready[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return false;
        // A child with a socket of its own and the shared one.
        child = fork();
        if (child < 0) return false;
        if (child == 0) {
            close(release[1]);
            LoopbackSocket childOwn = OpenTcpListener(true);
            const uint64_t inode = childOwn.fd >= 0 ? childOwn.inode : 0;
            if (write(ready[1], &inode, sizeof inode) != sizeof inode) _exit(1);
            char byte;
            while (read(release[0], &byte, 1) != 0) {
            }
            _exit(0);
        }
        uint64_t childInode = 0;
        if (!ReadAll(ready[0], &childInode, sizeof childInode) || childInode == 0) return false;
        expected.push_back({childInode, static_cast<uint32_t>(child)});
        expected.push_back({shared.inode, std::min(self, static_cast<uint32_t>(child))});
        // A thread that gives itself a descriptor table of its own, then
        // opens a socket that only that table holds.
        thread = std::thread([this, ready]() {
            uint64_t inode = 0;
            if (unshare(CLONE_FILES) == 0) {
                // The new table is a copy: its own write end of `release`
                // would keep the thread from ever seeing the release.
                close(release[1]);
                LoopbackSocket threadOwn = OpenUdpSocket(false);
                if (threadOwn.fd >= 0) inode = threadOwn.inode;
            }
            if (write(ready[1], &inode, sizeof inode) != sizeof inode) return;
            char byte;
            while (read(release[0], &byte, 1) != 0) {
            }
        });
        uint64_t threadInode = 0;
        if (!ReadAll(ready[0], &threadInode, sizeof threadInode) || threadInode == 0) return false;
        expected.push_back({threadInode, self});
        std::sort(expected.begin(), expected.end(),
                  [](const SocketHolding& a, const SocketHolding& b) { return a.inode < b.inode; });
        return true;
    }

    void Close() {
        close(release[1]);
        if (thread.joinable()) thread.join();
        if (child > 0) waitpid(child, nullptr, 0);
    }

    /// Whether the scan's owners include the expected ones.
    bool Named(const std::vector<SocketHolding>& owners) const {
        for (const SocketHolding& wanted : expected) {
            const auto found = std::find_if(owners.begin(), owners.end(),
                                            [&](const SocketHolding& owner) { return owner.inode == wanted.inode; });
            // The owner's start names the process as the scan saw it.
            if (found == owners.end() || found->pid != wanted.pid || found->start >= kEndedStart) return false;
        }
        return true;
    }

    /// The scan's owners of the world's sockets alone.
    std::vector<SocketHolding> Ours(const std::vector<SocketHolding>& owners) const {
        std::vector<SocketHolding> ours;
        for (const SocketHolding& owner : owners)
            for (const SocketHolding& wanted : expected)
                if (owner.inode == wanted.inode) ours.push_back(owner);
        return ours;
    }

    std::vector<SocketHolding> expected;

private:
    int release[2] = {-1, -1};
    pid_t child = -1;
    std::thread thread;
};

bool Same(const std::vector<SocketHolding>& a, const std::vector<SocketHolding>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const SocketHolding& x, const SocketHolding& y) {
               return x.inode == y.inode && x.pid == y.pid && x.start == y.start;
           });
}

std::vector<SocketHolding> ScanBy(OwnerPath path, bool& byIterator) {
    ForceOwnerPath(path);
    OwnerScan index;
    index.Scan();
    ForceOwnerPath(OwnerPath::Automatic);
    byIterator = ScannedByIterator(index);
    return ScannedOwners(index);
}

// Scans by each path and compares: every owner when the run sees only its
// own processes (a private pid namespace), else the world's sockets.
int CompareOwners(bool wholeMachineIsOurs) {
    EnableDebugAccess();
    SocketWorld world;
    if (!world.Open()) return kSetupFailed;
    bool walkByIterator = true;
    bool iteratorByIterator = false;
    const std::vector<SocketHolding> walked = ScanBy(OwnerPath::Walk, walkByIterator);
    const std::vector<SocketHolding> iterated = ScanBy(OwnerPath::Iterator, iteratorByIterator);
    world.Close();
    if (walkByIterator || !iteratorByIterator) return kNoIterator;
    if (!world.Named(walked)) return kWalkOwnerWrong;
    if (!world.Named(iterated)) return kIteratorOwnerWrong;
    if (wholeMachineIsOurs ? !Same(walked, iterated) : !Same(world.Ours(walked), world.Ours(iterated)))
        return kPathsDiffer;
    return kPassed;
}

// The whole report through the program's own choice (the iterator, for
// root), through the walk, with the iterator's load made to fail, with its
// first read failing (the walk answers) and interrupted (read again): the
// same text each time. Only in a namespace of its own is the report the
// run's alone.
int CompareReports() {
    SocketWorld world;
    if (!world.Open()) return kSetupFailed;
    const ReportRun chosen = RunReportWithFaults({{Fault::OwnerIteratorLoad, 0}});
    const bool iteratorTried = FaultReached(Fault::OwnerIteratorLoad) > 0;
    ForceOwnerPath(OwnerPath::Walk);
    const ReportRun walked = RunReportWithFaults({});
    ForceOwnerPath(OwnerPath::Automatic);
    const ReportRun failedLoad = RunReportWithFaults({{Fault::OwnerIteratorLoad, EPERM}});
    const bool loadFailed = FaultFailed(Fault::OwnerIteratorLoad) > 0;
    const ReportRun failedRead = RunReportWithFaults({{Fault::OwnerIteratorRead, EIO, 1}});
    const bool readFailed = FaultFailed(Fault::OwnerIteratorRead) > 0;
    const ReportRun interruptedRead = RunReportWithFaults({{Fault::OwnerIteratorRead, EINTR, 1}});
    const bool readInterrupted = FaultFailed(Fault::OwnerIteratorRead) > 0;
    world.Close();
    if (!iteratorTried || !loadFailed || !readFailed || !readInterrupted) return kFaultNotReached;
    for (const ReportRun* run : {&chosen, &walked, &failedLoad, &failedRead, &interruptedRead}) {
        if (run->status != 0 || run->parsed.strayLines.size() != 0) return kReportIncomplete;
        if (run->text != walked.text) return kReportsDiffer;
    }
    return kPassed;
}

// Runs `body` as the first process of new mount, pid and network
// namespaces, with /proc of the new pid namespace and the loopback device
// up: the processes and sockets it sees are its own.
// With `bootClockAhead`, also a time namespace whose boot clock runs that
// many seconds ahead of the host's, so that /proc gives every start that
// much later than the kernel keeps it.
int InPrivateNamespaces(const std::function<int()>& body, long bootClockAhead = 0) {
    if (unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET) != 0) return kNamespaceFailed;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNamespaceFailed;
    if (bootClockAhead != 0) {
        // The offsets are set before any process enters the namespace: the
        // first child below does.
        if (unshare(CLONE_NEWTIME) != 0) return kNamespaceFailed;
        const int offsets = open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
        const std::string line = "boottime " + std::to_string(bootClockAhead) + " 0\n";
        const bool set = offsets >= 0 && write(offsets, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (offsets >= 0) close(offsets);
        if (!set) return kNamespaceFailed;
    }
    const pid_t first = fork();
    if (first < 0) return kNamespaceFailed;
    if (first == 0) {
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(kNamespaceFailed);
        const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq device{};
        std::strncpy(device.ifr_name, "lo", IFNAMSIZ - 1);
        if (probe < 0 || ioctl(probe, SIOCGIFFLAGS, &device) != 0) _exit(kNamespaceFailed);
        device.ifr_flags = static_cast<short>(device.ifr_flags | IFF_UP);
        if (ioctl(probe, SIOCSIFFLAGS, &device) != 0) _exit(kNamespaceFailed);
        close(probe);
        _exit(body());
    }
    int status = 0;
    if (waitpid(first, &status, 0) != first || !WIFEXITED(status)) return kNamespaceFailed;
    return WEXITSTATUS(status);
}

// Brings the loopback device of this process's network namespace up.
bool LoopbackUp() {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq device{};
    std::strncpy(device.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = probe >= 0 && ioctl(probe, SIOCGIFFLAGS, &device) == 0 &&
                    (device.ifr_flags = static_cast<short>(device.ifr_flags | IFF_UP), ioctl(probe, SIOCSIFFLAGS, &device) == 0);
    if (probe >= 0) close(probe);
    return up;
}

// The block of a TCP listener on `port` in the report of each way the run
// may find owners (its own choice, and the walk), as "pid image opened":
// the same text by both, or kBlockWrong with both on standard error.
int ExpectListenerBlock(uint16_t port, const std::string& expected) {
    int code = kPassed;
    for (const OwnerPath path : {OwnerPath::Automatic, OwnerPath::Walk}) {
        ForceOwnerPath(path);
        const ReportRun run = RunReportWithFaults({});
        ForceOwnerPath(OwnerPath::Automatic);
        const std::vector<ReportBlock> blocks = BlocksWithPort(run.parsed, kSectionNames[0], port);
        std::string seen = "no block";
        if (blocks.size() == 1)
            seen = std::to_string(blocks[0].pid) + " " + blocks[0].imagePath.value_or("(none)") + " " + blocks[0].openedAt;
        if (seen != expected) {
            std::fprintf(stderr, "%s: expected \"%s\", got \"%s\"\n", path == OwnerPath::Walk ? "walk" : "own choice",
                         expected.c_str(), seen.c_str());
            code = kBlockWrong;
        }
    }
    return code;
}

// In pid and network namespaces of its own that still see the parent's
// /proc (no /proc of its own was mounted): /proc numbers processes as the
// parent's namespace does, the owner iterator as the run's own. The run
// must name its own listener as that /proc does, with its image and start,
// whichever way it finds owners.
int OwnerThroughTheParentsProc() {
    if (unshare(CLONE_NEWPID | CLONE_NEWNET) != 0) return kNamespaceFailed;
    const pid_t first = fork();
    if (first < 0) return kNamespaceFailed;
    if (first == 0) {
        EnableDebugAccess();
        if (!LoopbackUp()) _exit(kNamespaceFailed);
        const LoopbackSocket listener = OpenTcpListener(false);
        char self[32] = {};
        if (listener.fd < 0 || readlink("/proc/self", self, sizeof self - 1) <= 0) _exit(kSetupFailed);
        const int pid = std::atoi(self);
        _exit(ExpectListenerBlock(listener.port,
                                  std::to_string(pid) + " " + OwnImagePath() + " " + ExpectedOpenedAt(pid)));
    }
    int status = 0;
    if (waitpid(first, &status, 0) != first || !WIFEXITED(status)) return kNamespaceFailed;
    return WEXITSTATUS(status);
}

// Two sibling pid namespaces at the same depth that share one network: a
// listener in one, the run in the other, with a /proc of its own. The
// listener's process is none of the run's namespace, so no process the run
// may name holds it: pid 0, no image, the boot time, whichever way the run
// finds owners; never the number the listener has in its own namespace.
int OwnerInASiblingNamespace() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || !LoopbackUp()) return kNamespaceFailed;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNamespaceFailed;
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return kSetupFailed;
    // The listener: the first process of a pid namespace of its own.
    const pid_t holder = fork();
    if (holder == 0) {
        close(release[1]);
        if (unshare(CLONE_NEWPID) != 0) _exit(kNamespaceFailed);
        const pid_t first = fork();
        if (first == 0) {
            const LoopbackSocket listener = OpenTcpListener(false);
            if (listener.fd < 0 || write(ready[1], &listener.port, sizeof listener.port) != sizeof listener.port)
                _exit(kSetupFailed);
            char byte;
            while (read(release[0], &byte, 1) > 0) {
            }
            _exit(kPassed);
        }
        int status = 0;
        waitpid(first, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kSetupFailed);
    }
    close(ready[1]);
    close(release[0]);
    uint16_t port = 0;
    const bool heard = holder > 0 && ReadAll(ready[0], &port, sizeof port);
    // The run: the first process of a sibling pid namespace, with its /proc.
    int code = kSetupFailed;
    if (heard && unshare(CLONE_NEWPID) == 0) {
        const pid_t first = fork();
        if (first == 0) {
            EnableDebugAccess();
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(kNamespaceFailed);
            _exit(ExpectListenerBlock(port, "0 (none) " + ExpectedBootTime()));
        }
        int status = 0;
        code = first > 0 && waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                                     : kNamespaceFailed;
    }
    close(release[1]);
    if (holder > 0) waitpid(holder, nullptr, 0);
    return code;
}

// An iterator scan covers every process /proc listed before its pass: when
// a socket is unknown afterwards, only the processes that appeared since are
// walked, never those the pass read.
int IteratorScanCoversWhatItListed() {
    EnableDebugAccess();
    ForceOwnerPath(OwnerPath::Iterator);
    OwnerScan scan;
    scan.Scan();
    ForceOwnerPath(OwnerPath::Automatic);
    if (!ScannedByIterator(scan)) return kNoIterator;
    ArmFault(Fault::ProcessFolderOpen, 0);
    const bool appeared = scan.AddAppearedProcesses();
    const unsigned walkedBefore = FaultReached(Fault::ProcessFolderOpen);
    int release[2];
    if (pipe2(release, O_CLOEXEC) != 0) return kSetupFailed;
    const pid_t child = fork();
    if (child == 0) {
        close(release[1]);
        char byte;
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(release[0]);
    ArmFault(Fault::ProcessFolderOpen, 0);
    const bool childAppeared = scan.AddAppearedProcesses();
    const unsigned walkedAfter = FaultReached(Fault::ProcessFolderOpen);
    DisarmFaults();
    close(release[1]);
    if (child > 0) waitpid(child, nullptr, 0);
    if (child < 0) return kSetupFailed;
    if (appeared || walkedBefore != 0 || !childAppeared || walkedAfter != 1) {
        std::fprintf(stderr, "appeared %d, walked %u; after a child started: appeared %d, walked %u\n", appeared,
                     walkedBefore, childAppeared, walkedAfter);
        return kWalkOwnerWrong;
    }
    return kPassed;
}

class OwnerPaths : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "loading the owner iterator and making namespaces need root";
        EnableDebugAccess();
        bool byIterator = false;
        ScanBy(OwnerPath::Iterator, byIterator);
        if (!byIterator)
            GTEST_SKIP() << "the kernel refuses the owner iterator here (no BTF at /sys/kernel/btf/vmlinux, "
                            "no task_file iterator, or lockdown)";
    }

    static void Expect(int code, const ChildResult& result) {
        ASSERT_TRUE(result.started) << result.error;
        ASSERT_TRUE(result.exited) << DescribeEnd(result);
        EXPECT_EQ(code, result.exitStatus) << Describe(result.exitStatus);
    }
};

TEST_F(OwnerPaths, BothPathsNameTheSameOwnersOnThisMachine) {
    Expect(kPassed, RunInChild([] { return CompareOwners(false); }));
}

TEST_F(OwnerPaths, BothPathsNameTheSameOwnersInAPrivatePidNamespace) {
    Expect(kPassed, RunInChild([] { return InPrivateNamespaces([] { return CompareOwners(true); }); }));
}

TEST_F(OwnerPaths, BothPathsNameTheSameStartsWhereTheBootClockDiffersFromTheHosts) {
    Expect(kPassed, RunInChild([] { return InPrivateNamespaces([] { return CompareOwners(true); }, 3 * 86400); }));
}

TEST_F(OwnerPaths, AnIteratorScanWalksOnlyProcessesThatAppearedAfterIt) {
    Expect(kPassed, RunInChild([] { return InPrivateNamespaces(IteratorScanCoversWhatItListed); }));
}

TEST_F(OwnerPaths, APidNamespaceThatSeesItsParentsProcNamesOwnersAsThatProcDoes) {
    Expect(kPassed, RunInChild(OwnerThroughTheParentsProc));
}

TEST_F(OwnerPaths, AListenerInASiblingPidNamespaceHasNoOwnerTheRunMayName) {
    Expect(kPassed, RunInChild(OwnerInASiblingNamespace));
}

TEST_F(OwnerPaths, ReportIsTheSameByEitherPathAndWhenTheIteratorCannotLoad) {
    Expect(kPassed, RunInChild([] { return InPrivateNamespaces(CompareReports); }));
}

}  // namespace
}  // namespace lystrel::test
