// What tests read of an owner scan and how they steer it: test programs and
// benchmarks only.
#include "owners_testing.h"

namespace lystrel::linux {
namespace detail {
// These name the globals that owner_scan.cpp and proc_walk.cpp define, so a test's setting reaches
// every later scan and walk in the run.
extern OwnerPath forcedOwnerPath;
extern unsigned forcedWalkThreads;
}  // namespace detail

void ForceOwnerPath(OwnerPath path) {
    detail::forcedOwnerPath = path;
}

// WalkThreadCount takes this count only while it is not 0 and no faults are armed.
void ForceWalkThreads(unsigned threads) { detail::forcedWalkThreads = threads; }

size_t ScannedInodeCount(const OwnerScan& scan) { return scan.Holders().InodeCount(); }

// OwnerScan declares this function its friend, so it reads the private flag directly.
bool ScannedByIterator(const OwnerScan& scan) { return scan.byIterator_; }

std::optional<uint32_t> OwnerPidOf(const OwnerScan& scan, uint64_t inode, uint32_t socketUid) {
    const ProcessIdentity* owner = scan.Holders().OwnerOf(inode, socketUid);
    return owner != nullptr ? std::optional<uint32_t>(owner->pid) : std::nullopt;
}

uint64_t StartOf(const OwnerScan& scan, uint32_t pid) {
    const ProcessIdentity* process = scan.Holders().Find(pid);
    return process != nullptr ? process->start : kUnknownStart;
}

std::optional<uint32_t> FolderUserOf(const OwnerScan& scan, uint32_t pid) {
    const ProcessIdentity* process = scan.Holders().Find(pid);
    // kUnknownUid in folderUser marks a folder owner the scan did not learn, reported as none.
    if (process == nullptr || process->folderUser == kUnknownUid) return std::nullopt;
    return process->folderUser;
}

std::vector<SocketHolding> ScannedOwners(const OwnerScan& scan) {
    std::vector<SocketHolding> owners;
    for (const uint64_t inode : scan.Holders().Inodes()) {
        // Each inode comes from the index itself; the call leaves the socket's user unknown.
        const ProcessIdentity* owner = scan.Holders().OwnerOf(inode);
        owners.push_back(SocketHolding{inode, owner->pid, owner->start});
    }
    return owners;
}

}  // namespace lystrel::linux
