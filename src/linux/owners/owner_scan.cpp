// The run's owner scan: which path finds the holders, when the walk begins,
// and when a socket is worth scanning again.
#include "owner_scan.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "debug_capabilities.h"
#include "files.h"
#include "owner_iterator.h"

namespace lystrel::linux {
namespace detail {

// A test's choice of path for every scan (owners_testing.cpp).
OwnerPath forcedOwnerPath = OwnerPath::Automatic;

}  // namespace detail

namespace {

// The descriptors a walk begun beside the caller needs, with room to spare:
// the caller reads its table with one or two, and each walk thread opens at
// most four (a process folder, its descriptor folder, its task folder and a
// thread's descriptor folder, or its stat file) in a copy of the caller's
// table. With fewer to spare the walk waits for the table, as on one
// processor, so that a descriptor limit ends every run the same way.
constexpr unsigned kDescriptorsForBeginning = 8;

}  // namespace

OwnerScan::OwnerScan() = default;

OwnerScan::~OwnerScan() = default;

bool OwnerScan::TakesIterator() const {
    return detail::forcedOwnerPath == OwnerPath::Iterator ||
           (detail::forcedOwnerPath == OwnerPath::Automatic && OwnerIteratorAllowed());
}

bool OwnerScan::BeginScan() {
    // One walk thread (one processor, or faults armed) gains nothing from
    // walking beside the caller.
    if (index_.Scanned() || begun_ || TakesIterator() || WalkThreadCount(SIZE_MAX) < 2) return false;
    // Should anything run out here, the scan is made later as on one
    // processor, and meets the same shortage there.
    try {
        if (!DescriptorsToSpare(kDescriptorsForBeginning)) return false;
        const DebugAccess access;
        begun_ = std::make_unique<ProcWalk>(std::vector<uint32_t>(), true);
    } catch (...) {
        begun_.reset();
        return false;
    }
    ++scans_;
    return true;
}

bool OwnerScan::ScanByIterator() {
    // The processes listed before the pass are those the pass has read: a
    // process that appears later is one AddAppearedProcesses reads.
    // One pass over every task leaves nothing unread.
    WalkFindings findings;
    {
        const DebugAccess access;
        const Descriptor proc(OpenProcFolder());
        if (proc.valid()) ListProcesses(proc.get(), {}, findings.pids);
    }
    std::vector<SocketHolding> holdings;
    if (!ReadKernelSocketHoldings(holdings)) return false;
    findings.holders.reserve(holdings.size());
    findings.processes.reserve(holdings.size());
    for (const SocketHolding& found : holdings) {
        findings.holders.push_back(SocketHolder{found.inode, found.pid, kUnknownUid});
        findings.processes.push_back(ProcessIdentity{found.pid, found.start, kUnknownUid});
    }
    std::sort(findings.holders.begin(), findings.holders.end(), ByInodeThenPid);
    std::sort(findings.pids.begin(), findings.pids.end());
    index_.Add(std::move(findings));
    byIterator_ = true;
    return true;
}

void OwnerScan::Scan() {
    if (begun_) {
        // The walk BeginScan began: this scan ends it.
        std::unique_ptr<ProcWalk> walk = std::move(begun_);
        const DebugAccess access;
        index_.Add(walk->Finish());
        return;
    }
    // An index is scanned only once a scan has ended: one that running out
    // of descriptors or memory cut short is never taken for a whole one.
    index_.Clear();
    byIterator_ = false;
    ++scans_;
    if (TakesIterator() && ScanByIterator()) return;
    const DebugAccess access;
    ProcWalk walk(std::vector<uint32_t>(), false);
    index_.Add(walk.Finish());
}

bool OwnerScan::AddAppearedProcesses() {
    const size_t known = index_.Pids().size();
    const DebugAccess access;
    ProcWalk walk(index_.Pids(), false);
    index_.Add(walk.Finish());
    return index_.Pids().size() != known;
}

bool OwnerScan::RescanCouldFind(const std::vector<OwnedSocket>& sockets) const {
    if (index_.Complete()) return true;
    const uint32_t caller = static_cast<uint32_t>(geteuid());
    for (const OwnedSocket& owned : sockets)
        if (owned.owner.pid == 0 && owned.socket.inode != 0 && owned.socket.uid == caller) return true;
    return false;
}

bool OwnerScan::Assign(std::vector<OwnedSocket>& sockets, std::vector<char>& named) const {
    const std::vector<ProcessIdentity>& processes = index_.Processes();
    named.assign(processes.size(), 0);
    bool unknown = false;
    for (OwnedSocket& owned : sockets) {
        owned.owner = ProcessIdentity();
        if (owned.socket.inode == 0) continue;
        const ProcessIdentity* owner = index_.OwnerOf(owned.socket.inode, owned.socket.uid);
        if (owner == nullptr) {
            unknown = true;
            continue;
        }
        owned.owner = *owner;
        named[static_cast<size_t>(owner - processes.data())] = 1;
    }
    return unknown;
}

void OwnerScan::AssignOwners(std::vector<OwnedSocket>& sockets, std::vector<ProcessIdentity>& owners) {
    owners.clear();
    // A scan that this call makes after the table was read knows every
    // socket of it that a process still holds. One that began earlier may
    // not know sockets made since.
    bool fresh = false;
    if (!index_.Scanned()) {
        fresh = !begun_;
        Scan();
    }
    std::vector<char> named;
    bool unknown = Assign(sockets, named);
    if (unknown && !fresh && AddAppearedProcesses()) {
        ++additions_;
        unknown = Assign(sockets, named);
    }
    if (unknown && !fresh && scans_ < 2 && RescanCouldFind(sockets)) {
        Scan();
        Assign(sockets, named);
    }
    // Each owner once, in the order of the index's processes.
    const std::vector<ProcessIdentity>& processes = index_.Processes();
    for (size_t at = 0; at < processes.size(); ++at)
        if (named[at]) owners.push_back(processes[at]);
}

}  // namespace lystrel::linux
