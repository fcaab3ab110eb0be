// Reads one process's descriptor tables from /proc.
//
// This costs what the kernel costs: each descriptor folder is opened relative
// to the open /proc/PID folder, listed in large batches into a fixed buffer,
// and each link read with one readlinkat relative to that folder, into a
// buffer on the stack; per descriptor nothing is allocated, no path is built
// and nothing is looked up. Per process one fstatat of /proc/PID/task, whose
// link count tells the threads apart from a single-threaded process, is
// added; only a process with threads is looked at further, for the threads
// whose descriptor table is their own.
#include "process_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "fault_injection.h"
#include "files.h"
#include "process_start.h"
#include "root.h"
#include "text_parse.h"

namespace lystrel::linux {
namespace {

constexpr std::string_view kSocketPrefix = "socket:[";

// Whether an errno of a call on a process's /proc entries says that the
// process (or thread) has ended.
bool Ended(int error) { return error == ENOENT || error == ESRCH; }

// Whether the descriptor folder of thread `tid` of process `pid` is worth
// reading: on the live system the kernel compares the thread's table with
// the process's (kcmp), and a thread that shares it, has ended (ESRCH) or
// is not ours to inspect (EPERM: its links would be denied as well) is
// passed over. Where the kernel cannot compare (a fixture tree, a kernel
// without kcmp), the folder is read, which costs time but finds nothing
// new.
bool HasTableOfItsOwn(uint32_t pid, uint32_t tid) {
    if (!ReadsLiveSystem()) return true;
    const long order = syscall(SYS_kcmp, static_cast<pid_t>(pid), static_cast<pid_t>(tid), KCMP_FILES, 0, 0);
    return order > 0 || (order < 0 && errno == ENOSYS);
}

}  // namespace

std::optional<uint64_t> ParseSocketLink(std::string_view target) {
    if (target.size() <= kSocketPrefix.size() + 1 || target.substr(0, kSocketPrefix.size()) != kSocketPrefix ||
        target.back() != ']')
        return std::nullopt;
    return ParseDecimal(target.substr(kSocketPrefix.size(), target.size() - kSocketPrefix.size() - 1));
}

bool ByInodeThenPid(const SocketHolder& a, const SocketHolder& b) {
    return a.inode != b.inode ? a.inode < b.inode : a.pid < b.pid;
}

void DescriptorReader::ReadProcess(uint32_t pid, const std::vector<uint32_t>& skippedThreads) {
    char pidName[16];
    *std::to_chars(pidName, pidName + sizeof pidName - 1, pid).ptr = '\0';
    const Descriptor process(OpenFolder(proc_, pidName, Fault::ProcessFolderOpen));
    if (!process.valid()) {
        if (!Ended(errno)) complete = false;
        return;
    }
    const size_t kept = holders.size();
    if (ReadDescriptorFolder(process.get(), "fd", pid) == FolderRead::Read)
        ReadOwnTableThreads(process.get(), pid, skippedThreads);
    if (holders.size() == kept) return;
    // The start names this process among all that have its pid: read
    // through the same folder, it is the start of the process whose
    // descriptors were just read. One that has ended by now is no process
    // that a later read finds under its pid; one whose start could not be
    // read for another reason is taken to be whatever a later read finds.
    const std::optional<uint64_t> ticks = ReadStartTicksAt(process.get(), FileRole::Identity);
    const uint64_t start = ticks ? *ticks : Ended(errno) ? kEndedStart : kUnknownStart;
    struct stat folder;
    const uint32_t user = fstat(process.get(), &folder) == 0 ? static_cast<uint32_t>(folder.st_uid) : kUnknownUid;
    processes.push_back(ProcessIdentity{pid, start, user});
}

DescriptorReader::FolderRead DescriptorReader::ReadDescriptorFolder(int process, const char* path, uint32_t pid) {
    // What this folder adds is taken back when its process turns out to
    // have ended while it was read.
    const size_t kept = holders.size();
    const Descriptor folder(OpenFolder(process, path, Fault::FdDirectoryOpen));
    if (!folder.valid()) {
        // A process that ended has nothing left to find; any other failure
        // (most often: not ours to read) leaves it unread.
        if (Ended(errno)) return FolderRead::Ended;
        complete = false;
        return FolderRead::Unread;
    }
    char target[64];
    bool denied = false;
    const Listing listing = ForEachEntry(folder.get(), Fault::FdDirectoryRead, fdEntries_, sizeof fdEntries_,
                                         [&](std::string_view name, unsigned char type) {
        if (name[0] == '.' || (type != DT_LNK && type != DT_UNKNOWN)) return;
        const ssize_t size = Faulted(Fault::FdLinkRead) ? -1 : readlinkat(folder.get(), name.data(), target, sizeof target);
        if (size < 0) {
            // A descriptor closed meanwhile is no loss; a process that
            // ended meanwhile answers so too, and its listing then ends.
            if (!Ended(errno)) denied = true;
            return;
        }
        if (static_cast<size_t>(size) >= sizeof target) return;
        const std::optional<uint64_t> inode = ParseSocketLink(std::string_view(target, static_cast<size_t>(size)));
        if (inode) holders.push_back(SocketHolder{*inode, pid, kUnknownUid});
    });
    if (listing == Listing::Vanished) {
        holders.resize(kept);
        return FolderRead::Ended;
    }
    if (listing == Listing::Failed || denied) {
        complete = false;
        return FolderRead::Unread;
    }
    return FolderRead::Read;
}

void DescriptorReader::ReadOwnTableThreads(int process, uint32_t pid, const std::vector<uint32_t>& skippedThreads) {
    // The link count of /proc/PID/task is 2 plus the number of threads: a
    // process of one thread has no other table to read.
    struct stat status;
    if (fstatat(process, "task", &status, 0) != 0 || (status.st_nlink >= 2 && status.st_nlink <= 3)) return;
    const Descriptor tasks(OpenFolder(process, "task", Fault::TaskDirectoryOpen));
    if (!tasks.valid()) return;
    ForEachEntry(tasks.get(), Fault::DirectoryRead, taskEntries_, sizeof taskEntries_,
                 [&](std::string_view name, unsigned char type) {
        if (type != DT_DIR && type != DT_UNKNOWN) return;
        const std::optional<uint32_t> tid = ParsePid(name);
        if (!tid || *tid == pid || name.size() > 10 ||
            std::binary_search(skippedThreads.begin(), skippedThreads.end(), *tid) || !HasTableOfItsOwn(pid, *tid))
            return;
        char fdPath[32];
        std::memcpy(fdPath, "task/", 5);
        std::memcpy(fdPath + 5, name.data(), name.size());
        std::memcpy(fdPath + 5 + name.size(), "/fd", 4);
        ReadDescriptorFolder(process, fdPath, pid);
    });
}

}  // namespace lystrel::linux
