// The lock that live test runs hold, and the sweep of what ended runs left.
#include "host_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process_handle.h"

namespace lystrel::test {
namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsFolder(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    return names;
}

// The mounted control group hierarchies: the unified one, or the v1 ones
// (and a hybrid host's unified one) under /sys/fs/cgroup.
std::vector<std::string> Hierarchies() {
    std::vector<std::string> found;
    struct stat status;
    if (stat("/sys/fs/cgroup/cgroup.procs", &status) == 0) found.push_back("/sys/fs/cgroup");
    for (const std::string& name : Entries("/sys/fs/cgroup")) {
        const std::string folder = "/sys/fs/cgroup/" + name;
        if (IsFolder(folder) && stat((folder + "/cgroup.procs").c_str(), &status) == 0) found.push_back(folder);
    }
    return found;
}

// Whether the process `pid` lies in the control group `group` (a path
// below its hierarchy, as /proc/PID/cgroup gives it), or below it.
bool InGroup(pid_t pid, const std::string& group) {
    std::ifstream cgroups("/proc/" + std::to_string(pid) + "/cgroup");
    std::string line;
    while (std::getline(cgroups, line)) {
        const size_t path = line.find(':', line.find(':') + 1);
        if (path == std::string::npos) continue;
        const std::string where = line.substr(path + 1);
        if (where == group || StartsWith(where, (group + "/").c_str())) return true;
    }
    return false;
}

// Ends every process left in the group `folder` of the hierarchy: with
// cgroup.kill where the kernel has it, else each process through a handle,
// taken and then checked to be of the group, so that a pid given meanwhile
// to a process elsewhere is never signalled.
void EndProcessesIn(const std::string& hierarchy, const std::string& folder) {
    std::ofstream kill(folder + "/cgroup.kill");
    if (kill) {
        kill << "1\n";
        kill.flush();
        if (kill) return;
    }
    // The group's path as /proc/PID/cgroup gives it: below the hierarchy's root.
    const std::string group = folder.substr(hierarchy.size());
    for (const std::string& name : Entries(folder)) {
        const std::string below = folder + "/" + name;
        if (IsFolder(below)) EndProcessesIn(hierarchy, below);
    }
    std::ifstream procs(folder + "/cgroup.procs");
    pid_t pid;
    while (procs >> pid) {
        const ProcessHandle process(pid);
        if (process.valid() && InGroup(pid, group) && !process.Ended()) process.Signal(SIGKILL);
    }
}

// Removes the group's folders, deepest first, once the kernel has let go of
// their last processes: false when one stays.
bool RemoveGroup(const std::string& folder) {
    for (const std::string& name : Entries(folder)) {
        const std::string below = folder + "/" + name;
        if (IsFolder(below)) RemoveGroup(below);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rmdir(folder.c_str()) != 0) {
        if (errno != EBUSY || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void SweepGroups() {
    for (const std::string& hierarchy : Hierarchies()) {
        for (const std::string& name : Entries(hierarchy)) {
            if (!StartsWith(name, kContainerGroupPrefix) && !StartsWith(name, kServiceGroupPrefix)) continue;
            const std::string folder = hierarchy + "/" + name;
            if (!IsFolder(folder)) continue;
            EndProcessesIn(hierarchy, folder);
            RemoveGroup(folder);
        }
    }
}

// The folders of ReachableCopy, and those of the earlier layout of the
// real-systemd cases, that belong to this user.
void SweepFolders() {
    std::vector<std::string> bases = {"/tmp", "/var/tmp", "/dev/shm"};
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir == '/') bases.push_back(tmpdir);
    for (const std::string& base : bases) {
        for (const std::string& name : Entries(base)) {
            if (!StartsWith(name, kReachableCopyPrefix) && !StartsWith(name, kContainerGroupPrefix)) continue;
            const std::string folder = base + "/" + name;
            struct stat status;
            if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
                continue;
            std::error_code error;
            std::filesystem::remove_all(folder, error);
        }
    }
}

// Whether `folder` is a folder (not a link) of this user's that no one else
// may write: then no other user can have made, or can replace, what lies in
// it. A missing one is made so first.
bool OwnFolder(const std::string& folder, mode_t mode) {
    if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return false;
    struct stat status;
    return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder of the lock: root's in /run, which only root may write; another
// user's in their runtime folder or home, else in /tmp under their uid. What
// another user made there first is never taken for it.
std::string LockFolder() {
    if (geteuid() == 0) return "/run/lystrel-tests";
    std::vector<std::string> candidates;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        candidates.push_back(std::string(runtime) + "/lystrel-tests");
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        candidates.push_back(std::string(home) + "/.cache/lystrel-tests");
    candidates.push_back("/tmp/lystrel-tests-" + std::to_string(geteuid()));
    for (const std::string& candidate : candidates) {
        const std::string parent = std::filesystem::path(candidate).parent_path().string();
        struct stat status;
        if (lstat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        if (status.st_uid == geteuid() || (status.st_mode & S_ISVTX) != 0 || parent == "/tmp") return candidate;
    }
    return candidates.back();
}

}  // namespace

HostStateLock::HostStateLock() {
    const std::string folder = LockFolder();
    if (!OwnFolder(folder, geteuid() == 0 ? 0755 : 0700))
        throw std::runtime_error("the test lock's folder " + folder +
                                 " is not this user's alone (another user made it, or may write it): remove it");
    const std::string path = folder + "/host-state.lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat status;
    if (fd_ < 0 || fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        const int error = errno;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        throw std::runtime_error("the test lock " + path + " cannot be taken: " + std::strerror(error));
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        SweepGroups();
        SweepFolders();
        swept_ = true;
    }
    while (flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
    }
}

HostStateLock::~HostStateLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace lystrel::test
