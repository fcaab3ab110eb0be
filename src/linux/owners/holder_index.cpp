// The holders of sockets, merged from each scan, and a socket's owner among
// them.
#include "holder_index.h"

#include <algorithm>
#include <unordered_map>

#include "process_status.h"

namespace lystrel::linux {
namespace {

// Orders processes by pid alone, so that sorting, merging and the de-duplication in Index all
// agree on what counts as the same process.
bool ByPid(const ProcessIdentity& a, const ProcessIdentity& b) { return a.pid < b.pid; }

// Merges the ascending `added` into the ascending `into`.
template <typename T, typename Less>
void MergeSorted(std::vector<T>& into, const std::vector<T>& added, Less less) {
    // The old length marks where the appended run starts. For example, into {2,5} and added {3,7}
    // give kept 2, then {2,5,3,7}, then {2,3,5,7}.
    const size_t kept = into.size();
    into.insert(into.end(), added.begin(), added.end());
    std::inplace_merge(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(kept), into.end(), less);
}

}  // namespace

// Resetting scanned_ lets the next Add treat its findings as a first scan again, which is the only
// way complete_ can become true again.
void HolderIndex::Clear() {
    scanned_ = false;
    complete_ = false;
    holders_.clear();
    pids_.clear();
    processes_.clear();
}

void HolderIndex::Add(WalkFindings findings) {
    // complete_ becomes true only on the first Add after a Clear, and any incomplete finding later
    // makes it false for good. A complete first scan followed by an incomplete one leaves it
    // false.
    if (!scanned_) complete_ = true;
    if (!findings.complete) complete_ = false;
    MergeSorted(holders_, findings.holders, ByInodeThenPid);
    MergeSorted(pids_, findings.pids, std::less<uint32_t>());
    // Unlike holders and pids, a finding's processes are sorted here before the merge, because
    // inplace_merge needs both runs ascending.
    std::sort(findings.processes.begin(), findings.processes.end(), ByPid);
    MergeSorted(processes_, findings.processes, ByPid);
    Index();
    scanned_ = true;
}

// std::unique drops only adjacent equal entries, so this relies on the merges having left each
// vector sorted.
void HolderIndex::Index() {
    // A process that holds a socket twice counts once.
    holders_.erase(std::unique(holders_.begin(), holders_.end(),
                               [](const SocketHolder& a, const SocketHolder& b) {
                                   return a.inode == b.inode && a.pid == b.pid;
                               }),
                   holders_.end());
    pids_.erase(std::unique(pids_.begin(), pids_.end()), pids_.end());
    // A pid found twice (by the iterator, once per holding) is one process.
    processes_.erase(std::unique(processes_.begin(), processes_.end(),
                                 [](const ProcessIdentity& a, const ProcessIdentity& b) { return a.pid == b.pid; }),
                     processes_.end());
    // Runs after de-duplication so that each inode's holders are one contiguous run with no
    // repeated pid.
    ReadSharedHoldersUsers();
}

void HolderIndex::ReadSharedHoldersUsers() {
    // The user of each process that shares a socket, so that OwnerOf can
    // prefer the holders of the socket's own user. A process is read once.
    std::unordered_map<uint32_t, uint32_t> uidByPid;
    for (const SocketHolder& holder : holders_)
        if (holder.uid != kUnknownUid) uidByPid.emplace(holder.pid, holder.uid);
    // Only inodes held by more than one process get their holders' users read. A socket with a
    // single holder keeps an unknown uid, since OwnerOf has no choice to make for it.
    for (size_t first = 0; first < holders_.size();) {
        size_t end = first + 1;
        while (end < holders_.size() && holders_[end].inode == holders_[first].inode) ++end;
        for (size_t index = first; end - first > 1 && index < end; ++index) {
            SocketHolder& holder = holders_[index];
            if (holder.uid != kUnknownUid) continue;
            auto known = uidByPid.find(holder.pid);
            // The result is cached even when the read fails, so a process shared across several
            // sockets is read at most once per Index.
            if (known == uidByPid.end()) known = uidByPid.emplace(holder.pid, ReadEffectiveUid(holder.pid)).first;
            holder.uid = known->second;
        }
        first = end;
    }
}

const ProcessIdentity* HolderIndex::OwnerOf(uint64_t inode, uint32_t socketUid) const {
    // Because holders are sorted by inode then pid, the first match has the lowest pid. For
    // holders (9, pid 4) and (9, pid 7, uid 1000), socketUid 1000 picks 7, while an unknown uid
    // picks 4.
    auto first = std::lower_bound(holders_.begin(), holders_.end(), inode,
                                  [](const SocketHolder& holder, uint64_t wanted) { return holder.inode < wanted; });
    if (first == holders_.end() || first->inode != inode) return nullptr;
    uint32_t owner = first->pid;
    if (socketUid != kUnknownUid) {
        for (auto holder = first; holder != holders_.end() && holder->inode == inode; ++holder)
            if (holder->uid == socketUid) {
                owner = holder->pid;
                break;
            }
    }
    // Returns null when the chosen holder's pid is absent from processes_.
    return Find(owner);
}

const ProcessIdentity* HolderIndex::Find(uint32_t pid) const {
    const auto found = std::lower_bound(processes_.begin(), processes_.end(), pid,
                                        [](const ProcessIdentity& process, uint32_t wanted) { return process.pid < wanted; });
    return found != processes_.end() && found->pid == pid ? &*found : nullptr;
}

// Counts the boundaries between runs of equal inodes: inodes {9,9,12} give 2, and an empty index
// gives 0.
size_t HolderIndex::InodeCount() const {
    size_t count = 0;
    for (size_t at = 0; at < holders_.size(); ++at)
        if (at == 0 || holders_[at].inode != holders_[at - 1].inode) ++count;
    return count;
}

std::vector<uint64_t> HolderIndex::Inodes() const {
    std::vector<uint64_t> inodes;
    for (size_t at = 0; at < holders_.size(); ++at)
        if (at == 0 || holders_[at].inode != holders_[at - 1].inode) inodes.push_back(holders_[at].inode);
    return inodes;
}

}  // namespace lystrel::linux
