// The walk of /proc over the run's cores.
//
// Most of a descriptor's cost is the kernel's, on the core that asks, so the
// processes are spread over the cores the run may use. Each walk thread
// gives itself a descriptor table and filesystem context of its own
// (unshare(CLONE_FILES | CLONE_FS)): every descriptor lookup in a table that
// other threads share takes a reference on it, and every path lookup one on
// the shared working folder, which made two threads cost 1.25 times the
// processor time of one; with tables of their own they cost as much as one.
// The table is a copy of the one the thread was started from, so a thread
// has exactly the free descriptors the caller had, and what it opens never
// takes one the caller needs. A thread that cannot get a table of its own
// leaves its share to the thread that finishes the walk.
#include "proc_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <new>

#include "fault_injection.h"
#include "root.h"
#include "text_parse.h"

namespace lystrel::linux {
namespace detail {

// A test's thread count for every walk (owners_testing.cpp); 0 in the
// program.
unsigned forcedWalkThreads = 0;

}  // namespace detail

namespace {

constexpr unsigned kMaxWalkThreads = 8;
constexpr size_t kProcessesPerWalkThread = 32;
// A walk thread's stack: its buffers are in its reader, and its calls go no
// deeper than the walk's own. It is mapped here and unmapped when the thread
// is joined, so that a walk leaves no stack behind in the address space.
constexpr size_t kWalkThreadStack = 256 * 1024;

// The run's own pid as the /proc folder `proc` numbers it, or 0.
uint32_t OwnPidOf(int proc) {
    char target[16];
    const ssize_t length = readlinkat(proc, "self", target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return 0;
    const std::optional<uint32_t> pid = ParsePid(std::string_view(target, static_cast<size_t>(length)));
    return pid ? *pid : 0;
}

}  // namespace

unsigned WalkThreadCount(size_t processes) {
    if (FaultsArmed()) return 1;
    if (detail::forcedWalkThreads != 0) return detail::forcedWalkThreads;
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

int OpenProcFolder() { return OpenFolder(kNoFolder, HostPath("/proc").c_str(), Fault::ProcDirectoryOpen); }

bool ListProcesses(int proc, const std::vector<uint32_t>& known, std::vector<uint32_t>& fresh) {
    const Listing listed = ForEachEntry(proc, Fault::DirectoryRead, ProcListingBuffer(), kProcListingSize,
                                        [&](std::string_view name, unsigned char type) {
        if (type != DT_DIR && type != DT_UNKNOWN) return;
        const std::optional<uint32_t> pid = ParsePid(name);
        if (pid && !std::binary_search(known.begin(), known.end(), *pid)) fresh.push_back(*pid);
    });
    return listed == Listing::Complete;
}

bool DescriptorsToSpare(unsigned count) {
    if (count == 0) return true;
    std::vector<int> opened;
    opened.reserve(count);
    const int first = open(".", O_PATH | O_CLOEXEC);
    if (first >= 0) opened.push_back(first);
    while (first >= 0 && opened.size() < count) {
        const int copy = fcntl(first, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) break;
        opened.push_back(copy);
    }
    const bool spare = opened.size() == count;
    for (const int fd : opened) close(fd);
    return spare;
}

// One thread's share: every step-th pid from `first` on.
struct ProcWalk::Share {
    Share(ProcWalk& walk, int proc, size_t first) : walk(walk), reader(proc), first(first) {}

    ProcWalk& walk;
    DescriptorReader reader;
    const size_t first;
    pthread_t thread{};
    bool running = false;
    /// Whether the share has been walked (or its walk stopped).
    bool walked = false;
    /// The kernel's id of the share's thread, once it runs.
    uint32_t tid = 0;
    void* stack = nullptr;
    size_t stackSize = 0;
    std::exception_ptr failure;
};

ProcWalk::ProcWalk(const std::vector<uint32_t>& known, bool background)
    : proc_(OpenProcFolder()) {
    if (!proc_.valid()) {
        listedWhole_ = false;
        return;
    }
    listedWhole_ = ListProcesses(proc_.get(), known, pids_);
    if (ReadsLiveSystem()) {
        const uint32_t own = OwnPidOf(proc_.get());
        if (own != 0 && std::find(pids_.begin(), pids_.end(), own) != pids_.end()) ownPid_ = own;
    }
    if (pids_.empty()) return;

    const unsigned count = WalkThreadCount(pids_.size());
    step_ = count;
    shares_.reserve(count);
    for (unsigned share = 0; share < count; ++share)
        shares_.push_back(std::make_unique<Share>(*this, proc_.get(), share));
    // Nothing below throws: a share keeps what stops it. A thread that
    // cannot be started (a process limit, no memory for its stack) leaves
    // its share to the thread that finishes the walk.
    const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    for (unsigned index = background ? 0 : 1; index < count; ++index) {
        Share& share = *shares_[index];
        share.stackSize = kWalkThreadStack + static_cast<size_t>(page);
        void* stack = mmap(nullptr, share.stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                           -1, 0);
        if (stack == MAP_FAILED) continue;
        share.stack = stack;
        // The lowest page guards against an overflow.
        mprotect(stack, static_cast<size_t>(page), PROT_NONE);
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) continue;
        if (pthread_attr_setstack(&attributes, static_cast<char*>(stack) + page, kWalkThreadStack) == 0)
            share.running = pthread_create(&share.thread, &attributes, &ProcWalk::RunShare, &share) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!background) Walk(*shares_[0]);
}

ProcWalk::~ProcWalk() {
    Join();
    for (const std::unique_ptr<Share>& share : shares_)
        if (share->stack != nullptr) munmap(share->stack, share->stackSize);
}

void* ProcWalk::RunShare(void* data) {
    Share& share = *static_cast<Share*>(data);
    share.tid = static_cast<uint32_t>(syscall(SYS_gettid));
    // Without a table of its own the thread would take descriptors from the
    // caller's: the share is left to the thread that finishes the walk.
    if (unshare(CLONE_FILES | CLONE_FS) != 0) return nullptr;
    share.walk.Walk(share);
    return nullptr;
}

void ProcWalk::Walk(Share& share) noexcept {
    share.walked = true;
    try {
        for (size_t at = share.first; at < pids_.size(); at += step_)
            if (pids_[at] != ownPid_) share.reader.ReadProcess(pids_[at]);
        std::sort(share.reader.holders.begin(), share.reader.holders.end(), ByInodeThenPid);
    } catch (...) {
        share.failure = std::current_exception();
    }
}

void ProcWalk::Join() {
    for (const std::unique_ptr<Share>& share : shares_)
        if (share->running) {
            pthread_join(share->thread, nullptr);
            share->running = false;
        }
}

WalkFindings ProcWalk::Finish() {
    Join();
    for (const std::unique_ptr<Share>& share : shares_)
        if (!share->walked) Walk(*share);
    for (const std::unique_ptr<Share>& share : shares_)
        if (share->failure) std::rethrow_exception(share->failure);

    WalkFindings findings;
    findings.complete = listedWhole_;
    if (ownPid_ != 0) {
        // The run's own process, read now that its walk threads have ended:
        // their tables, copies of this one, are passed over should the
        // kernel still show them.
        std::vector<uint32_t> walkThreads;
        for (const std::unique_ptr<Share>& share : shares_)
            if (share->tid != 0) walkThreads.push_back(share->tid);
        std::sort(walkThreads.begin(), walkThreads.end());
        shares_.front()->reader.ReadProcess(ownPid_, walkThreads);
        std::sort(shares_.front()->reader.holders.begin(), shares_.front()->reader.holders.end(), ByInodeThenPid);
    }
    size_t found = 0;
    for (const std::unique_ptr<Share>& share : shares_) found += share->reader.holders.size();
    findings.holders.reserve(found);
    // Each share's holders come sorted: merged, they stay so.
    for (const std::unique_ptr<Share>& share : shares_) {
        DescriptorReader& reader = share->reader;
        const size_t kept = findings.holders.size();
        findings.holders.insert(findings.holders.end(), reader.holders.begin(), reader.holders.end());
        std::vector<SocketHolder>().swap(reader.holders);
        std::inplace_merge(findings.holders.begin(), findings.holders.begin() + static_cast<std::ptrdiff_t>(kept),
                           findings.holders.end(), ByInodeThenPid);
        findings.processes.insert(findings.processes.end(), reader.processes.begin(), reader.processes.end());
        if (!reader.complete) findings.complete = false;
    }
    findings.pids = std::move(pids_);
    std::sort(findings.pids.begin(), findings.pids.end());
    return findings;
}

}  // namespace lystrel::linux
