// Finds the processes that hold sockets: from the owner iterator where the
// run may use it, otherwise by reading /proc/PID/fd.
//
// The walk costs what the kernel costs: it lists folders in large batches
// into fixed buffers, opens each descriptor folder relative to the open /proc
// and reads each link with one readlinkat relative to that folder, into a
// buffer on the stack; per descriptor it allocates nothing, builds no path
// and looks nothing up. Per process it adds one fstatat of /proc/PID/task,
// whose link count tells the threads apart from a single-threaded process;
// only a process with threads is looked at further, for the threads whose
// descriptor table is their own (unshare(CLONE_FILES)). Reading other users'
// descriptor folders is what the debug capabilities are for, so the walk
// runs inside a DebugAccess scope.
#include "socket_owners.h"
#include "socket_owners_testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "debug_capabilities.h"
#include "fault_injection.h"
#include "files.h"
#include "kernel_socket.h"
#include "owner_iterator.h"
#include "process_start.h"
#include "root.h"
#include "text_parse.h"

namespace lystrel::linux {
namespace {

constexpr std::string_view kSocketPrefix = "socket:[";

// The scan's folder buffers beside the one of /proc's own listing
// (ProcListingBuffer): one for the threads of a process, one reused for
// every descriptor folder. Plain statics, as the program has one thread.
// Each is in use only while one listing runs, and no listing starts another
// over the same buffer: Scan lists /proc and, inside that listing, a
// process's threads into taskEntries and each descriptor folder into
// fdEntries; ProcessAppeared lists /proc and is never called from within
// Scan.
char taskEntries[4 * 1024];
char fdEntries[32 * 1024];

OwnerPath forcedPath = OwnerPath::Automatic;

int OpenProc() { return OpenFolder(kNoFolder, HostPath("/proc").c_str(), Fault::ProcDirectoryOpen); }

// Whether an errno of a call on a process's /proc entries says that the
// process (or thread) has ended.
bool Ended(int error) { return error == ENOENT || error == ESRCH; }

// The effective uid on the "Uid:" line of a /proc/PID/status text: the
// second of the real, effective, saved and filesystem uids.
uint32_t ParseEffectiveUid(std::string_view status) {
    std::optional<std::string_view> line = LabelledLine(status, "Uid:");
    if (!line) return kUnknownUid;
    NextToken(*line);  // the real uid
    const std::optional<uint64_t> uid = ParseDecimal(NextToken(*line));
    return uid && *uid < kUnknownUid ? static_cast<uint32_t>(*uid) : kUnknownUid;
}

uint32_t ReadEffectiveUid(uint32_t pid) {
    static std::string text;  // reused: one status file at a time
    if (!ReadFile(HostPath("/proc/" + std::to_string(pid) + "/status"), FileRole::Proc, text)) return kUnknownUid;
    return ParseEffectiveUid(text);
}

// Whether the descriptor folder of thread `tid` of process `pid` is worth
// reading: on the live system the kernel compares the thread's table with
// the process's (kcmp), and a thread that shares it, has ended (ESRCH) or
// is not ours to inspect (EPERM: its links would be denied as well) is
// passed over. Where the kernel cannot compare (a fixture tree, a kernel
// without kcmp), the folder is read, which costs time but finds nothing
// new.
bool HasTableOfItsOwn(uint32_t pid, uint32_t tid) {
    if (Root() != "/") return true;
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

void SocketOwnerIndex::Scan() {
    // An index is scanned only once a scan has ended: one that running out
    // of descriptors or memory cut short is never taken for a whole one.
    scanned = false;
    complete = false;
    byIterator = false;
    holders.clear();
    pids.clear();
    starts.clear();

    const bool tryIterator = forcedPath == OwnerPath::Iterator ||
                             (forcedPath == OwnerPath::Automatic && OwnerIteratorAllowed());
    std::vector<SocketHolding> holdings;
    if (tryIterator && ReadKernelSocketHoldings(holdings)) {
        // One pass over every task: nothing is left unread.
        byIterator = true;
        complete = true;
        holders.reserve(holdings.size());
        for (const SocketHolding& holding : holdings)
            holders.push_back(Holder{holding.inode, holding.pid, kUnknownUid, holding.start});
        std::vector<SocketHolding>().swap(holdings);
    }

    const DebugAccess access;
    if (!byIterator) Walk();

    // By inode, then pid; a process that holds a socket twice counts once.
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) {
        return a.inode != b.inode ? a.inode < b.inode : a.pid < b.pid;
    });
    holders.erase(std::unique(holders.begin(), holders.end(),
                              [](const Holder& a, const Holder& b) { return a.inode == b.inode && a.pid == b.pid; }),
                  holders.end());
    ReadSharedHoldersUsers();
    starts.reserve(holders.size());
    for (const Holder& holder : holders) starts.push_back(HolderStart{holder.pid, holder.start});
    std::sort(starts.begin(), starts.end(), [](const HolderStart& a, const HolderStart& b) { return a.pid < b.pid; });
    starts.erase(std::unique(starts.begin(), starts.end(),
                             [](const HolderStart& a, const HolderStart& b) { return a.pid == b.pid; }),
                 starts.end());
    scanned = true;
}

void SocketOwnerIndex::Walk() {
    const Descriptor proc(OpenProc());
    if (!proc.valid()) return;
    complete = true;
    const Listing listed = ForEachEntry(proc.get(), Fault::DirectoryRead, ProcListingBuffer(), kProcListingSize,
                                     [&](std::string_view name, unsigned char type) {
        if (type != DT_DIR && type != DT_UNKNOWN) return;
        const std::optional<uint32_t> pid = ParsePid(name);
        if (!pid) return;
        pids.push_back(*pid);
        // Entry names come NUL-terminated from the kernel's buffer.
        WalkProcess(proc.get(), name.data(), *pid);
    });
    if (listed != Listing::Complete) complete = false;
    std::sort(pids.begin(), pids.end());
}

void SocketOwnerIndex::WalkProcess(int proc, const char* pidName, uint32_t pid) {
    const Descriptor process(OpenFolder(proc, pidName, Fault::ProcessFolderOpen));
    if (!process.valid()) {
        if (!Ended(errno)) complete = false;
        return;
    }
    const size_t kept = holders.size();
    if (ReadDescriptorFolder(process.get(), "fd", pid) == FolderRead::Read) WalkOwnTableThreads(process.get(), pid);
    if (holders.size() == kept) return;
    // The start names this process among all that have its pid: read
    // through the same folder, it is the start of the process whose
    // descriptors were just read. One that has ended by now can be no
    // process that a later read finds under its pid.
    const std::optional<uint64_t> ticks = ReadStartTicksAt(process.get(), FileRole::Identity);
    const uint64_t start = ticks ? *ticks : Ended(errno) ? kEndedStart : kUnknownStart;
    for (size_t at = kept; at < holders.size(); ++at) holders[at].start = start;
}

SocketOwnerIndex::FolderRead SocketOwnerIndex::ReadDescriptorFolder(int process, const char* path, uint32_t pid) {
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
    const Listing listing = ForEachEntry(folder.get(), Fault::FdDirectoryRead, fdEntries, sizeof fdEntries,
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
        if (inode) holders.push_back(Holder{*inode, pid, kUnknownUid, kUnknownStart});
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

void SocketOwnerIndex::WalkOwnTableThreads(int process, uint32_t pid) {
    // The link count of /proc/PID/task is 2 plus the number of threads: a
    // process of one thread has no other table to read.
    struct stat status;
    if (fstatat(process, "task", &status, 0) != 0 || (status.st_nlink >= 2 && status.st_nlink <= 3)) return;
    const Descriptor tasks(OpenFolder(process, "task", Fault::TaskDirectoryOpen));
    if (!tasks.valid()) return;
    ForEachEntry(tasks.get(), Fault::DirectoryRead, taskEntries, sizeof taskEntries,
                 [&](std::string_view name, unsigned char type) {
        if (type != DT_DIR && type != DT_UNKNOWN) return;
        const std::optional<uint32_t> tid = ParsePid(name);
        if (!tid || *tid == pid || name.size() > 10 || !HasTableOfItsOwn(pid, *tid)) return;
        char fdPath[32];
        std::memcpy(fdPath, "task/", 5);
        std::memcpy(fdPath + 5, name.data(), name.size());
        std::memcpy(fdPath + 5 + name.size(), "/fd", 4);
        ReadDescriptorFolder(process, fdPath, pid);
    });
}

void SocketOwnerIndex::ReadSharedHoldersUsers() {
    // The user of each process that shares a socket, so that OwnerOf can
    // prefer the holders of the socket's own user. A process is read once.
    std::unordered_map<uint32_t, uint32_t> uidByPid;
    for (size_t first = 0; first < holders.size();) {
        size_t end = first + 1;
        while (end < holders.size() && holders[end].inode == holders[first].inode) ++end;
        for (size_t index = first; end - first > 1 && index < end; ++index) {
            Holder& holder = holders[index];
            auto known = uidByPid.find(holder.pid);
            if (known == uidByPid.end()) known = uidByPid.emplace(holder.pid, ReadEffectiveUid(holder.pid)).first;
            holder.uid = known->second;
        }
        first = end;
    }
}

bool SocketOwnerIndex::ProcessAppeared() const {
    const Descriptor proc(OpenProc());
    if (!proc.valid()) return false;
    bool appeared = false;
    ForEachEntry(proc.get(), Fault::DirectoryRead, ProcListingBuffer(), kProcListingSize,
                 [&](std::string_view name, unsigned char type) {
        if (appeared || (type != DT_DIR && type != DT_UNKNOWN)) return;
        const std::optional<uint32_t> pid = ParsePid(name);
        if (pid && !std::binary_search(pids.begin(), pids.end(), *pid)) appeared = true;
    });
    return appeared;
}

std::optional<uint32_t> SocketOwnerIndex::OwnerOf(uint64_t inode, uint32_t socketUid) const {
    auto first = std::lower_bound(holders.begin(), holders.end(), inode,
                                  [](const Holder& holder, uint64_t wanted) { return holder.inode < wanted; });
    if (first == holders.end() || first->inode != inode) return std::nullopt;
    if (socketUid != kUnknownUid) {
        for (auto holder = first; holder != holders.end() && holder->inode == inode; ++holder)
            if (holder->uid == socketUid) return holder->pid;
    }
    return first->pid;
}

uint64_t SocketOwnerIndex::StartOf(uint32_t pid) const {
    const auto found = std::lower_bound(starts.begin(), starts.end(), pid,
                                        [](const HolderStart& holder, uint32_t wanted) { return holder.pid < wanted; });
    return found != starts.end() && found->pid == pid ? found->start : kUnknownStart;
}

size_t ScannedInodeCount(const SocketOwnerIndex& index) {
    size_t count = 0;
    for (size_t at = 0; at < index.holders.size(); ++at)
        if (at == 0 || index.holders[at].inode != index.holders[at - 1].inode) ++count;
    return count;
}

void ForceOwnerPath(OwnerPath path) { forcedPath = path; }

bool ScannedByIterator(const SocketOwnerIndex& index) { return index.byIterator; }

std::vector<SocketHolding> ScannedOwners(const SocketOwnerIndex& index) {
    std::vector<SocketHolding> owners;
    for (size_t at = 0; at < index.holders.size(); ++at)
        if (at == 0 || index.holders[at].inode != index.holders[at - 1].inode) {
            const uint32_t owner = index.OwnerOf(index.holders[at].inode).value();
            owners.push_back(SocketHolding{index.holders[at].inode, owner, index.StartOf(owner)});
        }
    return owners;
}

}  // namespace lystrel::linux
