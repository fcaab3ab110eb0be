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
//
// Most of a descriptor's cost is the kernel's, on the core that asks, so the
// walk spreads the processes over the run's cores: /proc is listed once, and
// each thread takes every Nth process of the list into a Walker of its own
// (its own folder buffers and its own list of holdings); the threads share
// nothing but the open /proc folder and the list, which no one changes while
// they run. The threads are started inside the scope, so they hold its
// capabilities (a thread inherits its creator's), do nothing but their share
// and have ended before the scope lowers them again. Their lists are joined
// afterwards and sorted, so the result does not depend on how many threads
// walked.
#include "socket_owners.h"
#include "socket_owners_testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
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

constexpr unsigned kMaxWalkThreads = 8;
constexpr size_t kProcessesPerWalkThread = 32;
// A walk thread's stack: its buffers are in its Walker, and its calls go no
// deeper than the walk's own.
constexpr size_t kWalkThreadStack = 256 * 1024;

unsigned forcedWalkThreads = 0;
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

bool SocketOwnerIndex::ByInodeThenPid(const Holder& a, const Holder& b) {
    return a.inode != b.inode ? a.inode < b.inode : a.pid < b.pid;
}

unsigned WalkThreadCount(size_t processes) {
    if (detail::faultsArmed) return 1;
    if (forcedWalkThreads != 0) return forcedWalkThreads;
    long processors = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
    // A machine of more processors than the set holds: as many as are online.
    if (processors <= 0) processors = sysconf(_SC_NPROCESSORS_ONLN);
    size_t threads = processors > 0 ? static_cast<size_t>(processors) : 1;
    threads = std::min<size_t>(threads, kMaxWalkThreads);
    threads = std::min(threads, processes / kProcessesPerWalkThread);
    return threads == 0 ? 1 : static_cast<unsigned>(threads);
}

// One thread's share of a walk: every `step`th process of the listed pids
// from `first` on, read into lists of its own through buffers of its own.
class SocketOwnerIndex::Walker {
public:
    Walker(int proc, const std::vector<uint32_t>& pids, size_t first, size_t step)
        : proc_(proc), pids_(pids), first_(first), step_(step) {}

    /// Walks the share; what stops it (running out of descriptors or
    /// memory) is kept in `failure` for the thread that joins the walk.
    void Run() noexcept {
        try {
            for (size_t at = first_; at < pids_.size(); at += step_) WalkProcess(pids_[at]);
            std::sort(holders.begin(), holders.end(), ByInodeThenPid);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    static void* Start(void* walker) {
        unshare(CLONE_FILES | CLONE_FS);
        static_cast<Walker*>(walker)->Run();
        return nullptr;
    }

    /// What the share holds, sorted by inode, then pid, once Run ends.
    std::vector<Holder> holders;
    /// The processes of the share that hold sockets.
    std::vector<HoldingProcess> processes;
    /// Whether every process of the share was read (or had ended).
    bool complete = true;
    std::exception_ptr failure;

private:
    /// What reading a descriptor folder gave.
    enum class FolderRead { Read, Unread, Ended };

    /// Reads the process's descriptor folder, then those of its threads
    /// that have a table of their own, and the start of a process that
    /// holds sockets, all through one open /proc/PID folder: all of it is of
    /// one process, whatever process is given its pid meanwhile.
    void WalkProcess(uint32_t pid);
    /// Reads the sockets of the descriptor folder `path` (relative to the
    /// process's open /proc/PID folder) into `holders` as held by `pid`. A
    /// process or thread that ends meanwhile leaves nothing behind and
    /// leaves the share complete: its socket may still be held by another,
    /// which then owns it. Any other failure leaves the share incomplete.
    FolderRead ReadDescriptorFolder(int process, const char* path, uint32_t pid);
    /// Reads the descriptor folders of the process's threads whose
    /// descriptor table is their own.
    void WalkOwnTableThreads(int process, uint32_t pid);

    const int proc_;
    const std::vector<uint32_t>& pids_;
    const size_t first_;
    const size_t step_;
    // A listing of a process's threads, and one of a descriptor folder at a
    // time.
    char taskEntries_[4 * 1024];
    char fdEntries_[32 * 1024];
};

void SocketOwnerIndex::Walker::WalkProcess(uint32_t pid) {
    char pidName[16];
    *std::to_chars(pidName, pidName + sizeof pidName - 1, pid).ptr = '\0';
    const Descriptor process(OpenFolder(proc_, pidName, Fault::ProcessFolderOpen));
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
    struct stat folder;
    const uint32_t user = fstat(process.get(), &folder) == 0 ? static_cast<uint32_t>(folder.st_uid) : kUnknownUid;
    processes.push_back(HoldingProcess{pid, user, start});
}

SocketOwnerIndex::Walker::FolderRead SocketOwnerIndex::Walker::ReadDescriptorFolder(int process, const char* path,
                                                                                    uint32_t pid) {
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
        if (inode) holders.push_back(Holder{*inode, pid, kUnknownUid});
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

void SocketOwnerIndex::Walker::WalkOwnTableThreads(int process, uint32_t pid) {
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
        if (!tid || *tid == pid || name.size() > 10 || !HasTableOfItsOwn(pid, *tid)) return;
        char fdPath[32];
        std::memcpy(fdPath, "task/", 5);
        std::memcpy(fdPath + 5, name.data(), name.size());
        std::memcpy(fdPath + 5 + name.size(), "/fd", 4);
        ReadDescriptorFolder(process, fdPath, pid);
    });
}

// A walk under way: the open /proc, the processes to read, one Walker per
// share and the threads that run them. Whoever ends the walk joins the
// threads; should the index go before that, its destructor still does.
class SocketOwnerIndex::Walk {
public:
    Walk(int proc, std::vector<uint32_t> pids) : proc(proc), pids(std::move(pids)) {}
    ~Walk() { Join(); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    /// Waits for every thread that runs.
    void Join() {
        for (size_t share = 0; share < threads.size(); ++share)
            if (running[share]) {
                pthread_join(threads[share], nullptr);
                running[share] = 0;
            }
    }

    const Descriptor proc;
    /// The processes to walk, in the order /proc lists them.
    const std::vector<uint32_t> pids;
    /// Whether /proc was listed whole.
    bool listedWhole = true;
    std::vector<std::unique_ptr<Walker>> walkers;
    std::vector<pthread_t> threads;
    std::vector<char> running;
};

SocketOwnerIndex::SocketOwnerIndex() = default;

SocketOwnerIndex::~SocketOwnerIndex() = default;

bool SocketOwnerIndex::TakesIterator() const {
    return forcedPath == OwnerPath::Iterator || (forcedPath == OwnerPath::Automatic && OwnerIteratorAllowed());
}

void SocketOwnerIndex::Forget() {
    scanned = false;
    complete = false;
    byIterator = false;
    holders.clear();
    pids.clear();
    processes.clear();
}

bool SocketOwnerIndex::BeginScan() {
    // One walk thread (one processor, or faults armed) gains nothing from
    // walking beside the caller.
    if (begun || TakesIterator() || WalkThreadCount(SIZE_MAX) < 2) return false;
    Forget();
    complete = true;
    const DebugAccess access;
    begun = StartWalk(true);
    return true;
}

void SocketOwnerIndex::Scan() {
    if (begun) {
        // The walk BeginScan began: this scan ends it.
        const DebugAccess access;
        EndWalk(std::move(begun));
        Index();
        scanned = true;
        return;
    }
    // An index is scanned only once a scan has ended: one that running out
    // of descriptors or memory cut short is never taken for a whole one.
    Forget();
    if (TakesIterator()) {
        // The processes listed before the pass are those the pass has read:
        // a process that appears later is one AddAppearedProcesses reads.
        std::vector<uint32_t> listed;
        {
            const DebugAccess access;
            ListNewProcesses(listed);
        }
        std::vector<SocketHolding> holdings;
        if (ReadKernelSocketHoldings(holdings)) {
            // One pass over every task: nothing is left unread.
            byIterator = true;
            complete = true;
            pids.swap(listed);
            holders.reserve(holdings.size());
            for (const SocketHolding& holding : holdings) {
                holders.push_back(Holder{holding.inode, holding.pid, kUnknownUid});
                processes.push_back(HoldingProcess{holding.pid, kUnknownUid, holding.start});
            }
        }
    }
    const DebugAccess access;
    if (!byIterator) {
        complete = true;
        EndWalk(StartWalk(false));
    }
    Index();
    scanned = true;
}

bool SocketOwnerIndex::AddAppearedProcesses() {
    const size_t known = pids.size();
    const size_t held = holders.size();
    const DebugAccess access;
    EndWalk(StartWalk(false));
    if (holders.size() != held) Index();
    return pids.size() != known;
}

bool SocketOwnerIndex::ListNewProcesses(std::vector<uint32_t>& fresh) const {
    fresh.clear();
    const Descriptor proc(OpenProc());
    if (!proc.valid()) return false;
    const Listing listed = ForEachEntry(proc.get(), Fault::DirectoryRead, ProcListingBuffer(), kProcListingSize,
                                        [&](std::string_view name, unsigned char type) {
        if (type != DT_DIR && type != DT_UNKNOWN) return;
        const std::optional<uint32_t> pid = ParsePid(name);
        if (pid && !std::binary_search(pids.begin(), pids.end(), *pid)) fresh.push_back(*pid);
    });
    return listed == Listing::Complete;
}

std::unique_ptr<SocketOwnerIndex::Walk> SocketOwnerIndex::StartWalk(bool background) {
    std::vector<uint32_t> fresh;
    const bool listedWhole = ListNewProcesses(fresh);
    auto walk = std::make_unique<Walk>(fresh.empty() ? -1 : OpenProc(), std::move(fresh));
    walk->listedWhole = listedWhole && (walk->pids.empty() || walk->proc.get() >= 0);
    if (walk->pids.empty() || walk->proc.get() < 0) return walk;

    const unsigned count = WalkThreadCount(walk->pids.size());
    walk->walkers.reserve(count);
    for (unsigned share = 0; share < count; ++share)
        walk->walkers.push_back(std::make_unique<Walker>(walk->proc.get(), walk->pids, share, count));
    walk->threads.resize(count);
    walk->running.assign(count, 0);
    // Nothing below throws: a Walker keeps what stops it. A thread that
    // cannot be started (a process limit, no memory for its stack) leaves
    // its share to this one.
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0;
    if (sized) pthread_attr_setstacksize(&attributes, kWalkThreadStack);
    for (unsigned share = background ? 0 : 1; share < count; ++share)
        walk->running[share] = pthread_create(&walk->threads[share], sized ? &attributes : nullptr, &Walker::Start,
                                              walk->walkers[share].get()) == 0;
    if (sized) pthread_attr_destroy(&attributes);
    for (unsigned share = 0; share < count; ++share)
        if (!walk->running[share]) walk->walkers[share]->Run();
    return walk;
}

void SocketOwnerIndex::EndWalk(std::unique_ptr<Walk> walk) {
    walk->Join();
    if (!walk->listedWhole) complete = false;
    for (const std::unique_ptr<Walker>& walker : walk->walkers)
        if (walker->failure) std::rethrow_exception(walker->failure);
    size_t found = holders.size();
    for (const std::unique_ptr<Walker>& walker : walk->walkers) found += walker->holders.size();
    holders.reserve(found);
    // Each share's holders come sorted: merged, they stay so.
    for (std::unique_ptr<Walker>& walker : walk->walkers) {
        const size_t kept = holders.size();
        holders.insert(holders.end(), walker->holders.begin(), walker->holders.end());
        std::vector<Holder>().swap(walker->holders);
        std::inplace_merge(holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(kept), holders.end(),
                           ByInodeThenPid);
        processes.insert(processes.end(), walker->processes.begin(), walker->processes.end());
        if (!walker->complete) complete = false;
    }
    const size_t known = pids.size();
    pids.insert(pids.end(), walk->pids.begin(), walk->pids.end());
    std::sort(pids.begin() + static_cast<std::ptrdiff_t>(known), pids.end());
    std::inplace_merge(pids.begin(), pids.begin() + static_cast<std::ptrdiff_t>(known), pids.end());
}

void SocketOwnerIndex::Index() {
    // By inode, then pid; a process that holds a socket twice counts once.
    if (!std::is_sorted(holders.begin(), holders.end(), ByInodeThenPid))
        std::sort(holders.begin(), holders.end(), ByInodeThenPid);
    holders.erase(std::unique(holders.begin(), holders.end(),
                              [](const Holder& a, const Holder& b) { return a.inode == b.inode && a.pid == b.pid; }),
                  holders.end());
    ReadSharedHoldersUsers();
    std::sort(processes.begin(), processes.end(),
              [](const HoldingProcess& a, const HoldingProcess& b) { return a.pid < b.pid; });
    processes.erase(std::unique(processes.begin(), processes.end(),
                                [](const HoldingProcess& a, const HoldingProcess& b) { return a.pid == b.pid; }),
                    processes.end());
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
            if (holder.uid != kUnknownUid) continue;
            auto known = uidByPid.find(holder.pid);
            if (known == uidByPid.end()) known = uidByPid.emplace(holder.pid, ReadEffectiveUid(holder.pid)).first;
            holder.uid = known->second;
        }
        first = end;
    }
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

const SocketOwnerIndex::HoldingProcess* SocketOwnerIndex::ProcessOf(uint32_t pid) const {
    const auto found = std::lower_bound(processes.begin(), processes.end(), pid,
                                        [](const HoldingProcess& process, uint32_t wanted) { return process.pid < wanted; });
    return found != processes.end() && found->pid == pid ? &*found : nullptr;
}

uint64_t SocketOwnerIndex::StartOf(uint32_t pid) const {
    const HoldingProcess* process = ProcessOf(pid);
    return process != nullptr ? process->start : kUnknownStart;
}

std::optional<uint32_t> SocketOwnerIndex::FolderUserOf(uint32_t pid) const {
    const HoldingProcess* process = ProcessOf(pid);
    if (process == nullptr || process->folderUser == kUnknownUid) return std::nullopt;
    return process->folderUser;
}

size_t ScannedInodeCount(const SocketOwnerIndex& index) {
    size_t count = 0;
    for (size_t at = 0; at < index.holders.size(); ++at)
        if (at == 0 || index.holders[at].inode != index.holders[at - 1].inode) ++count;
    return count;
}

void ForceOwnerPath(OwnerPath path) { forcedPath = path; }

void ForceWalkThreads(unsigned threads) { forcedWalkThreads = threads; }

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
