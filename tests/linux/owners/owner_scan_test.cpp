// The /proc scan that finds which process holds which socket.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fault_injection_testing.h"
#include "files.h"
#include "fixture_tree.h"
#include "loopback_sockets.h"
#include "proc_text.h"
#include "root_testing.h"
#include "owners_testing.h"

namespace lystrel::test {
namespace {

using namespace lystrel::linux;

TEST(ParseSocketLink, OnlySocketTargets) {
    struct Case {
        const char* target;
        std::optional<uint64_t> inode;
    } cases[] = {
        {"socket:[12345]", 12345},
        {"socket:[0]", 0},
        {"socket:[18446744073709551615]", 18446744073709551615ull},
        {"socket:[4294967296]", 4294967296ull},
        {"socket:[18446744073709551616]", std::nullopt},
        {"socket:[]", std::nullopt},
        {"socket:[12", std::nullopt},
        {"socket:[1a]", std::nullopt},
        {"socket:12]", std::nullopt},
        {"pipe:[12345]", std::nullopt},
        {"/dev/null", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(c.inode, ParseSocketLink(c.target));
    }
}

// A process of a fixture tree that holds the sockets `inodes` as its
// descriptors 3, 4, ...; with `uids` (the four fields of the "Uid:" line),
// a status file too.
void WriteHolder(const FixtureTree& tree, uint32_t pid, const char* uids, const std::vector<uint64_t>& inodes) {
    const std::string folder = "/proc/" + std::to_string(pid);
    if (uids != nullptr)
        tree.Write(folder + "/status", std::string("Name:\tx\nUmask:\t0022\nUid:\t") + uids + "\nGid:\t0\t0\t0\t0\n");
    int fd = 3;
    for (uint64_t inode : inodes) tree.Link(folder + "/fd/" + std::to_string(fd++), "socket:[" + std::to_string(inode) + "]");
}

TEST(OwnerScan, LowestPidWinsAndOddEntriesAreSkipped) {
    FixtureTree tree;
    tree.Link("/proc/100/fd/3", "socket:[5000]");
    tree.Link("/proc/100/fd/4", "/dev/null");
    tree.Link("/proc/20/fd/7", "socket:[5000]");
    tree.Link("/proc/20/fd/8", "socket:[99999999999]");
    tree.Link("/proc/3000/fd/0", "socket:[5000]");
    tree.Link("/proc/40/fd/1", "socket:[12");
    tree.Write("/proc/40/fd/2", "a regular file, not a link");
    tree.MakeFolder("/proc/50");  // a process that vanished: no fd folder
    tree.Write("/proc/60", "not a folder");
    tree.Link("/proc/abc/fd/1", "socket:[6000]");
    tree.Link("/proc/0/fd/1", "socket:[7000]");
    tree.Link("/proc/self", "100");
    RootGuard root(tree.Path());

    OwnerScan index;
    EXPECT_FALSE(index.Holders().Scanned());
    index.Scan();
    EXPECT_TRUE(index.Holders().Scanned());
    EXPECT_EQ(20u, OwnerPidOf(index, 5000));
    EXPECT_EQ(20u, OwnerPidOf(index, 99999999999ull));
    EXPECT_FALSE(OwnerPidOf(index, 12).has_value());
    EXPECT_FALSE(OwnerPidOf(index, 6000).has_value());
    EXPECT_FALSE(OwnerPidOf(index, 7000).has_value());
    EXPECT_EQ(2u, ScannedInodeCount(index));
}

// A socket held by several processes belongs to a holder of the socket's own
// user, the lowest such pid; only when none of them is that user's, or the
// user is unknown, to the lowest pid of all. A process of another user that
// was passed the socket (and holds it without using it) never takes it over.
TEST(OwnerScan, TheSocketsOwnUserComesBeforeTheLowestPid) {
    FixtureTree tree;
    const auto process = [&tree](uint32_t pid, const char* uids, std::vector<uint64_t> inodes) {
        WriteHolder(tree, pid, uids, inodes);
    };
    process(20, "101\t101\t101\t101", {5000, 6000, 7000});  // a system daemon that was passed the sockets
    process(300, "1000\t1000\t1000\t1000", {5000, 6000});   // the user that made them
    process(310, "1000\t1000\t1000\t1000", {5000});         // a child of that user's process
    process(40, "0\t1000\t0\t1000", {6000});                // effective user 1000, real user root
    process(50, nullptr, {8000});                             // no status to read
    process(60, "5\t5\t5\t5", {8000});
    process(70, "1000\t1000", {9000});                        // a cut Uid: line
    process(80, "1000\t1000\t1000\t1000", {9000});
    RootGuard root(tree.Path());
    // Counts the opens of /proc files: the status of each holder of a shared
    // socket is read once, however many shared sockets it holds and however
    // often they are asked for.
    ArmFault(Fault::ProcFileOpen, 0);
    OwnerScan index;
    index.Scan();
    struct Case {
        uint64_t inode;
        uint32_t socketUid;
        std::optional<uint32_t> owner;
    } cases[] = {
        {5000, 1000, 300u},        {5000, 101, 20u},        {5000, 4242, 20u},        {5000, kUnknownUid, 20u},
        {6000, 1000, 40u},         {7000, 1000, 20u},       {8000, 5, 60u},           {8000, 6, 50u},
        {9000, 1000, 70u},         {1234, 1000, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "inode " << c.inode << " uid " << c.socketUid);
        EXPECT_EQ(c.owner, OwnerPidOf(index, c.inode, c.socketUid));
    }
    // 20, 300, 310, 40, 50 (no status), 60, 70 and 80 hold shared sockets.
    EXPECT_EQ(8u, FaultReached(Fault::ProcFileOpen));
    DisarmFaults();
}

TEST(OwnerScan, MissingProcFolderGivesAnEmptyIndex) {
    FixtureTree tree;
    RootGuard root(tree.Path());
    OwnerScan index;
    index.Scan();
    EXPECT_TRUE(index.Holders().Scanned());
    EXPECT_EQ(0u, ScannedInodeCount(index));
}

// The processes of an owner scan's fixture, in the order the fixture's /proc
// lists them, and which of them deny their fd folder.
struct ListedProcess {
    uint32_t pid;
    bool readable;
};

// The argument: the root path, then one line per process in listing order,
// "PID r" or "PID -". Each process holds a socket of its own, 1000 + PID;
// the first listed process and the last hold socket 800 too. Exit status 0
// when the index names the readable processes' owners and no other.
int ScanWithUnreadableProcesses(const std::string& argument) {
    std::istringstream lines(argument);
    std::string rootPath;
    std::getline(lines, rootPath);
    std::vector<ListedProcess> processes;
    uint32_t pid;
    char mark;
    while (lines >> pid >> mark) processes.push_back({pid, mark == 'r'});
    if (processes.size() < 2) return 10;
    lystrel::linux::SetRoot(rootPath);
    OwnerScan index;
    index.Scan();
    for (const ListedProcess& process : processes) {
        const std::optional<uint32_t> owner = OwnerPidOf(index, 1000 + process.pid);
        if (owner != (process.readable ? std::optional<uint32_t>(process.pid) : std::nullopt)) return 1;
    }
    if (OwnerPidOf(index, 800) != std::optional<uint32_t>(processes.back().pid)) return 2;
    return 0;
}

// Processes that deny their fd folder are skipped, and the scan goes on to
// the processes listed after them. Which process a folder lists first
// depends on the filesystem (ext4 orders by a hash of the name, tmpfs by
// the time of creation), so the denied ones are chosen in listing order:
// the first and every second process, so that readable ones come both
// after and between them, whatever the order.
TEST(OwnerScan, UnreadableFdFoldersAreSkipped) {
    FixtureTree tree;
    for (uint32_t pid : {5u, 9u, 12u, 17u, 23u, 31u})
        tree.Link("/proc/" + std::to_string(pid) + "/fd/1", "socket:[" + std::to_string(1000 + pid) + "]");
    std::vector<uint32_t> listed;
    DIR* listing = opendir((tree.Path() + "/proc").c_str());
    ASSERT_NE(nullptr, listing);
    while (const dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') listed.push_back(static_cast<uint32_t>(std::stoul(entry->d_name)));
    closedir(listing);
    ASSERT_EQ(6u, listed.size());
    tree.Link("/proc/" + std::to_string(listed.front()) + "/fd/2", "socket:[800]");
    tree.Link("/proc/" + std::to_string(listed.back()) + "/fd/2", "socket:[800]");
    std::string argument = tree.Path() + "\n";
    for (size_t at = 0; at < listed.size(); ++at) {
        const bool readable = at % 2 == 1;
        if (!readable) tree.Mode("/proc/" + std::to_string(listed[at]) + "/fd", 0);
        argument += std::to_string(listed[at]) + (readable ? " r\n" : " -\n");
    }
    tree.Mode("", 0755);
    EXPECT_EQ(0, RunUnprivileged(ScanWithUnreadableProcesses, argument)) << argument;
}

// A thread with a descriptor table of its own (unshare(CLONE_FILES)) holds
// sockets that its process's /proc/PID/fd does not show: the walk reads the
// folders of the threads under /proc/PID/task, and the socket is the
// process's.
TEST(OwnerScan, ThreadsWithTablesOfTheirOwnHoldForTheirProcess) {
    FixtureTree tree;
    tree.Link("/proc/100/fd/3", "socket:[5000]");
    tree.Link("/proc/100/task/100/fd/3", "socket:[5000]");
    tree.Link("/proc/100/task/104/fd/3", "socket:[5000]");
    tree.Link("/proc/100/task/104/fd/4", "socket:[6000]");
    tree.Link("/proc/100/task/107/fd/9", "socket:[7000]");
    tree.Link("/proc/30/fd/1", "socket:[7000]");
    // A process of one thread: its task folder is not read further.
    tree.Link("/proc/200/fd/1", "socket:[8000]");
    tree.Link("/proc/200/task/200/fd/1", "socket:[8000]");
    RootGuard root(tree.Path());
    OwnerScan index;
    index.Scan();
    EXPECT_TRUE(index.Holders().Complete());
    EXPECT_EQ(100u, OwnerPidOf(index, 5000));
    EXPECT_EQ(100u, OwnerPidOf(index, 6000));
    EXPECT_EQ(30u, OwnerPidOf(index, 7000));
    EXPECT_EQ(200u, OwnerPidOf(index, 8000));
    EXPECT_EQ(4u, ScannedInodeCount(index));
    EXPECT_FALSE(ScannedByIterator(index));
}

// A descriptor closed while the walk reads it (its link gives ENOENT) is no
// loss: its process counts as read, so the threads with tables of their own
// are read too and the scan stays complete. A link the walk may not read
// (EACCES) leaves the process unread and the scan incomplete.
TEST(OwnerScan, ADescriptorClosedMidWalkLeavesItsProcessRead) {
    FixtureTree tree;
    tree.Link("/proc/100/fd/3", "socket:[5000]");
    tree.Link("/proc/100/task/100/fd/3", "socket:[5000]");
    tree.Link("/proc/100/task/104/fd/4", "socket:[6000]");
    tree.Link("/proc/100/task/107/fd/5", "socket:[7000]");
    RootGuard root(tree.Path());
    const struct {
        const char* name;
        int error;
        bool read;
    } cases[] = {{"closed meanwhile", ENOENT, true}, {"denied", EACCES, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArmFault(Fault::FdLinkRead, c.error, 1);
        OwnerScan index;
        index.Scan();
        DisarmFaults();
        EXPECT_EQ(1u, FaultFailed(Fault::FdLinkRead));
        EXPECT_EQ(c.read, index.Holders().Complete());
        EXPECT_EQ(c.read ? std::optional<uint32_t>(100) : std::nullopt, OwnerPidOf(index, 6000));
        EXPECT_EQ(c.read ? std::optional<uint32_t>(100) : std::nullopt, OwnerPidOf(index, 7000));
    }
}

// The processes of a fixture /proc in the order its listing gives them.
std::vector<uint32_t> ListedPids(const FixtureTree& tree) {
    std::vector<uint32_t> listed;
    DIR* listing = opendir((tree.Path() + "/proc").c_str());
    if (listing == nullptr) return listed;
    while (const dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') listed.push_back(static_cast<uint32_t>(std::stoul(entry->d_name)));
    closedir(listing);
    return listed;
}

// A process that ends while the walk opens or lists its descriptor folder
// (ENOENT or ESRCH) leaves nothing behind and leaves the scan complete: a
// socket it shared goes to the other holder, one it held alone to no one.
// A listing that a signal interrupts (EINTR) is made again and misses
// nothing; any other failure leaves the scan incomplete.
TEST(OwnerScan, ProcessesEndingMidWalkAndInterruptedListings) {
    FixtureTree tree;
    tree.Link("/proc/10/fd/3", "socket:[5000]");
    tree.Link("/proc/10/fd/4", "socket:[6000]");
    tree.Link("/proc/20/fd/3", "socket:[5000]");
    tree.Link("/proc/20/fd/4", "socket:[7000]");
    const std::vector<uint32_t> listed = ListedPids(tree);
    ASSERT_EQ(2u, listed.size());
    const uint32_t first = listed[0];
    const uint32_t second = listed[1];
    const uint64_t firstOwn = first == 10 ? 6000 : 7000;
    const uint64_t secondOwn = first == 10 ? 7000 : 6000;
    RootGuard root(tree.Path());
    struct Case {
        const char* name;
        Fault fault;
        int error;
        unsigned occurrence;
        bool firstEnded;
        bool complete;
    } cases[] = {
        // The first folder's first batch is read; its second read fails.
        {"ended while listed", Fault::FdDirectoryRead, ENOENT, 2, true, true},
        {"ended while listed, no such process", Fault::FdDirectoryRead, ESRCH, 2, true, true},
        {"ended before its folder opened", Fault::FdDirectoryOpen, ENOENT, 1, true, true},
        {"ended as its folder opened, no such process", Fault::FdDirectoryOpen, ESRCH, 1, true, true},
        {"descriptor listing interrupted", Fault::FdDirectoryRead, EINTR, 1, false, true},
        {"descriptor listing interrupted at its end", Fault::FdDirectoryRead, EINTR, 2, false, true},
        {"process listing interrupted", Fault::DirectoryRead, EINTR, 1, false, true},
        {"descriptor listing failed", Fault::FdDirectoryRead, EIO, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArmFault(c.fault, c.error, c.occurrence);
        OwnerScan index;
        index.Scan();
        DisarmFaults();
        EXPECT_EQ(1u, FaultFailed(c.fault));
        EXPECT_EQ(c.complete, index.Holders().Complete());
        EXPECT_EQ(c.firstEnded ? second : 10u, OwnerPidOf(index, 5000));
        EXPECT_EQ(c.firstEnded ? std::nullopt : std::optional<uint32_t>(first), OwnerPidOf(index, firstOwn));
        EXPECT_EQ(second, OwnerPidOf(index, secondOwn));
    }
}

// A /proc of 150 processes in every shape the walk meets: one socket each,
// sockets shared by neighbours, a thread with a table of its own, a process
// without descriptor folder (it ended) and one whose folder cannot be read
// (a file where the folder should be), which leaves the scan incomplete.
void BuildBusyProc(const FixtureTree& tree) {
    for (uint32_t pid = 100; pid < 250; ++pid) {
        const std::string folder = "/proc/" + std::to_string(pid);
        tree.Link(folder + "/fd/3", "socket:[" + std::to_string(10000 + pid) + "]");
        tree.Link(folder + "/fd/4", "/dev/null");
        if (pid % 7 == 0) tree.Link(folder + "/fd/5", "socket:[" + std::to_string(20000 + pid / 14) + "]");
        tree.Write(folder + "/stat", ProcStatText(pid, "x", pid * 3));
    }
    tree.Link("/proc/120/task/120/fd/3", "socket:[10120]");
    tree.Link("/proc/120/task/121/fd/7", "socket:[30000]");
    tree.Link("/proc/120/task/122/fd/7", "socket:[30001]");
    tree.MakeFolder("/proc/300");
    tree.Write("/proc/301/fd", "not a folder");
    tree.Link("/proc/301/exe", "/usr/bin/x");
}

// What a scan found, as text: every socket with its owner and the owner's
// start, and whether the scan read every process.
std::string ScanText(const OwnerScan& index) {
    std::string text = index.Holders().Complete() ? "complete\n" : "incomplete\n";
    for (const SocketHolding& holding : ScannedOwners(index))
        text += std::to_string(holding.inode) + " " + std::to_string(holding.pid) + " " +
                std::to_string(holding.start) + "\n";
    return text;
}

// However many threads share the walk, even more than there are processes,
// it finds the same holders with the same starts, and the same processes
// unread.
TEST(OwnerScan, TheSameHoldersWhateverTheNumberOfWalkThreads) {
    FixtureTree tree;
    BuildBusyProc(tree);
    RootGuard root(tree.Path());
    ForceWalkThreads(1);
    OwnerScan alone;
    alone.Scan();
    const std::string expected = ScanText(alone);
    EXPECT_EQ(0u, expected.rfind("incomplete\n", 0));
    EXPECT_EQ(150u + 11u + 2u, ScannedInodeCount(alone));
    EXPECT_EQ(120u, OwnerPidOf(alone, 30001));
    EXPECT_EQ(112u, OwnerPidOf(alone, 20008));  // 112 and 119 share it: the lowest pid
    EXPECT_EQ(112u * 3u, StartOf(alone, 112));
    for (unsigned threads : {2u, 3u, 8u, 400u}) {
        SCOPED_TRACE(threads);
        ForceWalkThreads(threads);
        OwnerScan shared;
        shared.Scan();
        EXPECT_EQ(expected, ScanText(shared));
        // A walk begun in the background and ended later finds the same.
        OwnerScan background;
        EXPECT_TRUE(background.BeginScan());
        EXPECT_FALSE(background.Holders().Scanned());
        background.Scan();
        EXPECT_EQ(expected, ScanText(background));
    }
    // An index that goes before its background walk ends waits for it.
    {
        OwnerScan abandoned;
        EXPECT_TRUE(abandoned.BeginScan());
    }
    ForceWalkThreads(0);
}

// Runs a scan of the fixture at `rootPath` in four threads with only one
// descriptor left to the process: the walk threads cannot open a single
// folder. 0 when the scan throws OutOfDescriptors and leaves the index
// unscanned.
int ScanWithOneDescriptorLeft(const std::string& rootPath) {
    SetRoot(rootPath);
    ForceWalkThreads(4);
    const int lowest = dup(0);
    if (lowest < 0) return 10;
    close(lowest);
    const rlimit limit{static_cast<rlim_t>(lowest) + 1, static_cast<rlim_t>(lowest) + 1};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
    OwnerScan index;
    try {
        index.Scan();
    } catch (const OutOfDescriptors&) {
        return index.Holders().Scanned() ? 2 : 0;
    }
    return 1;
}

// Running out of descriptors in a walk thread is no process that could not
// be read: the scan ends with the exhaustion, which the queries turn into
// the section's fatal line.
TEST(OwnerScan, RunningOutOfDescriptorsInAWalkThreadEndsTheScan) {
    FixtureTree tree;
    BuildBusyProc(tree);
    const std::string rootPath = tree.Path();
    const ChildResult run = RunInChild([&rootPath] { return ScanWithOneDescriptorLeft(rootPath); });
    ASSERT_TRUE(run.exited) << DescribeEnd(run);
    EXPECT_EQ(0, run.exitStatus);
}

void* DoNothing(void*) { return nullptr; }

// The argument: the root path, then the expected scan text. As user 65534
// under a process limit of 0, no thread can start; the walk still reads
// every share. 0 when the scan matches, 77 when a thread could start after
// all (the limit does not hold here).
int ScanWhereNoThreadStarts(const std::string& argument) {
    const size_t end = argument.find('\n');
    SetRoot(argument.substr(0, end));
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return 10;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, DoNothing, nullptr) == 0) {
        pthread_join(thread, nullptr);
        return 77;
    }
    ForceWalkThreads(4);
    OwnerScan index;
    index.Scan();
    return ScanText(index) == argument.substr(end + 1) ? 0 : 1;
}

// A walk thread that cannot be started (a process limit, no memory for its
// stack) leaves its share to the thread that scans: nothing is lost.
TEST(OwnerScan, AWalkThreadThatCannotStartLeavesItsShareToTheScanningThread) {
    if (geteuid() != 0) GTEST_SKIP() << "a process limit that holds needs a user without privileges";
    FixtureTree tree;
    BuildBusyProc(tree);
    tree.Mode("", 0755);
    std::string expected;
    {
        RootGuard root(tree.Path());
        ForceWalkThreads(1);
        OwnerScan index;
        index.Scan();
        ForceWalkThreads(0);
        expected = ScanText(index);
    }
    const int status = RunUnprivileged(ScanWhereNoThreadStarts, tree.Path() + "\n" + expected);
    if (status == 77) GTEST_SKIP() << "a thread started under a process limit of 0";
    EXPECT_EQ(0, status);
}

// Processes that appear after the scan join the index as if the scan had
// found them: a lower pid's sockets, of lower inodes, are found; a holder of
// the socket's own user that appears late takes the socket over; and the
// processes the scan listed are not walked again.
TEST(OwnerScan, AppearedProcessesJoinTheIndexAsTheScanWouldHaveFoundThem) {
    FixtureTree tree;
    const auto process = [&tree](uint32_t pid, const std::string& uid, std::vector<uint64_t> inodes) {
        WriteHolder(tree, pid, (uid + "\t" + uid + "\t" + uid + "\t" + uid).c_str(), inodes);
        tree.Write("/proc/" + std::to_string(pid) + "/stat", ProcStatText(pid, "x", 1000 + pid));
    };
    process(50, "1000", {5000, 7000});
    process(60, "1000", {7000});
    RootGuard root(tree.Path());
    OwnerScan scan;
    scan.Scan();
    EXPECT_EQ(50u, OwnerPidOf(scan, 5000, 2000));
    EXPECT_FALSE(OwnerPidOf(scan, 4000).has_value());

    // 20 and 30 appear: 20, of user 2000, was passed 5000 and made 4000;
    // 30 shares 7000 with 50 and 60.
    process(20, "2000", {5000, 4000});
    process(30, "1000", {7000});
    struct Disarm {
        ~Disarm() { DisarmFaults(); }
    } disarm;
    ArmFault(Fault::ProcessFolderOpen, 0);
    EXPECT_TRUE(scan.AddAppearedProcesses());
    EXPECT_EQ(2u, FaultReached(Fault::ProcessFolderOpen)) << "only the processes that appeared are walked";
    EXPECT_EQ(20u, OwnerPidOf(scan, 4000));
    EXPECT_EQ(20u, OwnerPidOf(scan, 5000, 2000)) << "the socket's own user's holder comes first";
    EXPECT_EQ(50u, OwnerPidOf(scan, 5000, 1000));
    EXPECT_EQ(20u, OwnerPidOf(scan, 5000));
    EXPECT_EQ(30u, OwnerPidOf(scan, 7000, 1000));
    EXPECT_EQ(1020u, StartOf(scan, 20));
    EXPECT_EQ((std::vector<uint32_t>{20, 30, 50, 60}), scan.Holders().Pids());
    // Nothing new: nothing is walked.
    ArmFault(Fault::ProcessFolderOpen, 0);
    EXPECT_FALSE(scan.AddAppearedProcesses());
    EXPECT_EQ(0u, FaultReached(Fault::ProcessFolderOpen));
}


TEST(OwnerScan, FindsOurOwnSocketOnTheLiveSystem) {
    LoopbackSocket listener = OpenTcpListener(false);
    ASSERT_GE(listener.fd, 0);
    OwnerScan index;
    index.Scan();
    EXPECT_EQ(static_cast<uint32_t>(getpid()), OwnerPidOf(index, listener.inode));
    CloseSocket(listener);
}

}  // namespace
}  // namespace lystrel::test
