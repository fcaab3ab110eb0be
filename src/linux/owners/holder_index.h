// Which processes hold which sockets, as the owner scan found them, and the
// rule that picks a socket's owner among its holders.
#pragma once

#include <cstdint>
#include <vector>

#include "process_descriptors.h"
#include "process_identity.h"
#include "proc_walk.h"
#include "user_id.h"

namespace lystrel::linux {

class HolderIndex {
public:
    /// Whether a scan has ended since the index was last cleared.
    bool Scanned() const { return scanned_; }
    /// Whether the scans read the descriptors of every process they listed
    /// (a process that ended meanwhile counts as read): then a socket not
    /// found is newer than the scan or held by no process.
    bool Complete() const { return complete_; }
    /// Every pid a scan listed, ascending: a process that appears later is
    /// one no scan has read.
    const std::vector<uint32_t>& Pids() const { return pids_; }
    /// Every holding process once, by pid.
    const std::vector<ProcessIdentity>& Processes() const { return processes_; }

    /// Forgets everything: the index reads as never scanned.
    void Clear();
    /// Adds what a scan found (a walk, or one pass of the owner iterator,
    /// whose processes may repeat), and marks the index scanned.
    void Add(WalkFindings findings);

    /// The process taken as the socket's owner, or null when no process
    /// holds it; valid until the index changes. A socket is made by one
    /// process and may be passed to others (inherited by children, or sent
    /// over a Unix socket to any process that accepts it), so the holders
    /// whose effective user is the socket's own user (`socketUid`, the user
    /// that made it) come first; among them, or among all holders when none
    /// matches or the user is unknown, the lowest pid.
    const ProcessIdentity* OwnerOf(uint64_t inode, uint32_t socketUid = kUnknownUid) const;
    /// The holding process `pid` as found, or null.
    const ProcessIdentity* Find(uint32_t pid) const;
    /// How many distinct socket inodes the index holds.
    size_t InodeCount() const;
    /// Each distinct socket inode, ascending.
    std::vector<uint64_t> Inodes() const;

private:
    /// Sorts and de-duplicates the holders and the processes, and reads the
    /// users of shared sockets' holders not read yet.
    void Index();
    /// Reads the effective uid of each process that shares a socket with
    /// another and whose uid is not known yet, once per process.
    void ReadSharedHoldersUsers();

    bool scanned_ = false;
    bool complete_ = false;
    /// Sorted by inode, then pid; one entry per inode and process.
    std::vector<SocketHolder> holders_;
    std::vector<uint32_t> pids_;
    std::vector<ProcessIdentity> processes_;
};

}  // namespace lystrel::linux
