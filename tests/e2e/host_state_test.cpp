// The test workshop's own safety: a command meant for a container never
// reaches the process that was given the number of the container's ended
// PID 1, and what killed runs leave on the host is swept by the next run,
// never while a run that may own it still lives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_state.h"
#include "process_handle.h"
#include "program_lookup.h"

namespace lystrel::test {
namespace {

// Steps of the child of the reused-pid case, as its exit status.
enum ReuseStep {
    kReusePassed = 0,
    kReuseNamespace = 20,
    kReuseContainer,
    kReuseHandle,
    kReuseInsideWrong,
    kReuseKill,
    kReuseDecoy,
    kReuseDecoyNotThere,
    kReuseRanInDecoy,
    kReuseNotEnded,
};

// A child that gives itself a host name of its own (a UTS namespace, the
// smallest container), says so on `ready` and waits until the pipe
// `release` closes.
pid_t StartContainer(int ready, const int release[2]) {
    const pid_t child = fork();
    if (child == 0) {
        close(release[1]);
        if (unshare(CLONE_NEWUTS) != 0 || sethostname("lystrel-box", 11) != 0) _exit(1);
        char byte = 'r';
        if (write(ready, &byte, 1) != 1) _exit(1);
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    return child;
}

// A process given the pid `pid` (clone3 with set_tid), in this process's
// namespaces, that waits until the pipe `release` closes; -1 when the kernel
// refuses.
pid_t StartDecoy(pid_t pid, const int release[2]) {
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uintptr_t>(&pid);
    args.set_tid_size = 1;
    const long child = syscall(SYS_clone3, &args, sizeof args);
    if (child == 0) {
        close(release[1]);
        char byte;
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    return static_cast<pid_t>(child);
}

std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// In a pid namespace of its own, so that the pid it reuses is one of its
// own: a container, a command run in it through a handle, the container
// killed and its pid given to a decoy of the host's namespaces, then the
// same command through the same handle, which must run nowhere. A marker
// file, in a /tmp of the namespace's own mounts, tells whether the command
// ran.
int CommandAfterReuse(const std::string& hostnameProgram) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return kReuseNamespace;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kReuseNamespace;
    const pid_t first = fork();
    if (first != 0) {
        int status = 0;
        if (first < 0 || waitpid(first, &status, 0) != first || !WIFEXITED(status)) return kReuseNamespace;
        return WEXITSTATUS(status);
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=700") != 0)
        _exit(kReuseNamespace);
    const std::string marker = "/tmp/ran";
    int release[2];
    int ready[2];
    if (pipe2(release, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) _exit(kReuseContainer);
    const pid_t container = StartContainer(ready[1], release);
    char byte = 0;
    if (container < 0 || read(ready[0], &byte, 1) != 1) _exit(kReuseContainer);
    const ProcessHandle handle(container);
    if (!handle.valid()) _exit(kReuseHandle);
    // The container's own name, through the handle, while it runs.
    if (RunInNamespacesOf(handle, {hostnameProgram}).standardOutput != "lystrel-box\n") _exit(kReuseInsideWrong);
    const std::vector<std::string> command = {"/bin/sh", "-c", hostnameProgram + " > " + marker};

    if (!handle.Signal(SIGKILL) || waitpid(container, nullptr, 0) != container) _exit(kReuseKill);
    const pid_t decoy = StartDecoy(container, release);
    if (decoy != container) _exit(kReuseDecoy);
    // The number names the decoy now, which lives in this process's
    // namespaces, not the container's.
    const ProcessHandle byNumber(container);
    if (!byNumber.valid() || byNumber.Ended()) _exit(kReuseDecoyNotThere);
    const ChildResult after = RunInNamespacesOf(handle, command);
    close(release[1]);
    waitpid(decoy, nullptr, 0);
    struct stat status;
    if (stat(marker.c_str(), &status) == 0) _exit(kReuseRanInDecoy);
    if (!after.exited || after.exitStatus != kHandleEnded) _exit(kReuseNotEnded);
    _exit(kReusePassed);
}

TEST(ProcessHandle, ACommandNeverReachesTheProcessGivenAnEndedContainersPid) {
    if (geteuid() != 0) GTEST_SKIP() << "namespaces and the choice of a pid need root";
    const std::optional<std::string> hostname = FindProgram("hostname", {"/bin/hostname", "/usr/bin/hostname"});
    ASSERT_TRUE(hostname) << "hostname is missing";
    const ChildResult child = RunInChild([&] { return CommandAfterReuse(*hostname); });
    ASSERT_TRUE(child.exited) << DescribeEnd(child);
    EXPECT_NE(kReuseRanInDecoy, child.exitStatus) << "the command ran in the process given the container's pid";
    EXPECT_EQ(kReusePassed, child.exitStatus) << "failed at step " << child.exitStatus << "\n" << child.standardError;
    EXPECT_NE("lystrel-box", HostName());
}

// A folder and an empty control group as a killed run leaves them, each of
// this user's and named as the cases name theirs.
struct Leftovers {
    std::string folder;
    std::string group;

    Leftovers() {
        char pattern[64];
        std::snprintf(pattern, sizeof pattern, "/tmp/%sXXXXXX", kReachableCopyPrefix);
        if (mkdtemp(pattern) != nullptr) {
            folder = pattern;
            std::ofstream(folder + "/lystrel") << "left behind\n";
        }
        for (const char* hierarchy : {"/sys/fs/cgroup/systemd", "/sys/fs/cgroup"}) {
            struct stat status;
            if (stat((std::string(hierarchy) + "/cgroup.procs").c_str(), &status) != 0) continue;
            // A pid no live process can have: above the kernel's limit.
            const std::string made = std::string(hierarchy) + "/" + kServiceGroupPrefix + "4194305.slice";
            if (mkdir(made.c_str(), 0755) == 0 && mkdir((made + "/left.service").c_str(), 0755) == 0) group = made;
            break;
        }
    }
    ~Leftovers() {
        if (!group.empty()) {
            rmdir((group + "/left.service").c_str());
            rmdir(group.c_str());
        }
        if (!folder.empty()) RunChild({"/bin/rm", "-rf", folder});
    }
    bool Exist(const std::string& path) const {
        struct stat status;
        return !path.empty() && lstat(path.c_str(), &status) == 0;
    }
};

TEST(HostState, WhatAKilledRunLeftIsSweptOnlyOnceNoRunLives) {
    if (geteuid() != 0) GTEST_SKIP() << "control groups are made by root";
    // A run that lives: what lies on the host may be its own.
    std::optional<HostStateLock> living;
    living.emplace();
    const Leftovers left;
    ASSERT_TRUE(left.Exist(left.folder));
    {
        const HostStateLock another;
        EXPECT_FALSE(another.Swept());
        EXPECT_TRUE(left.Exist(left.folder));
        if (!left.group.empty()) {
            EXPECT_TRUE(left.Exist(left.group));
        }
    }
    // Every run has ended: the next one sweeps it all.
    living.reset();
    const HostStateLock next;
    EXPECT_TRUE(next.Swept());
    EXPECT_FALSE(left.Exist(left.folder));
    if (left.group.empty()) GTEST_SKIP() << "no control group hierarchy to leave a group in";
    EXPECT_FALSE(left.Exist(left.group));
}

// What another user can make before a run must never turn the lock off or
// steer it: a file at the lock's old place in the shared /run/lock, or the
// lock's own folder made first. In a mount namespace of the child's own,
// with a fresh /run.
enum LockCode : int {
    kLockPassed = 0,
    kLockNoNamespace = 30,
    kLockPlantFailed,
    kLockNotTaken,
    kLockTwice,
    kLockTakenInAnothersFolder,
};

int LockAgainstAnotherUsersFiles() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0)
        return kLockNoNamespace;
    constexpr uid_t kOther = 65534;
    // Another user's file where every user may write.
    if (mkdir("/run/lock", 01777) != 0 || chmod("/run/lock", 01777) != 0) return kLockPlantFailed;
    const int planted = open("/run/lock/lystrel-tests.lock", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (planted < 0 || fchown(planted, kOther, kOther) != 0) return kLockPlantFailed;
    close(planted);
    try {
        const HostStateLock first;
        if (!first.Swept()) return kLockNotTaken;
        const HostStateLock second;
        if (second.Swept()) return kLockTwice;
    } catch (const std::exception&) {
        return kLockNotTaken;
    }
    // The lock's own folder, made by another user before any run.
    if (umount2("/run", MNT_DETACH) != 0 || mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0)
        return kLockNoNamespace;
    if (mkdir("/run/lystrel-tests", 0777) != 0 || chown("/run/lystrel-tests", kOther, kOther) != 0)
        return kLockPlantFailed;
    try {
        const HostStateLock taken;
        return kLockTakenInAnothersFolder;
    } catch (const std::exception& refused) {
        std::fprintf(stderr, "%s\n", refused.what());
    }
    return kLockPassed;
}

TEST(HostState, AnotherUsersFilesNeverTurnTheLockOff) {
    if (geteuid() != 0) GTEST_SKIP() << "making another user's files and a mount namespace need root";
    const ChildResult child = RunInChild(LockAgainstAnotherUsersFiles);
    ASSERT_TRUE(child.exited) << DescribeEnd(child);
    EXPECT_EQ(kLockPassed, child.exitStatus) << child.standardError;
    EXPECT_NE(std::string::npos, child.standardError.find("is not this user's alone")) << child.standardError;
}

}  // namespace
}  // namespace lystrel::test
