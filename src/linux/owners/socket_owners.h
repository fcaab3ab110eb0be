// Which process holds which socket: the owner iterator's answer where the run
// may use it (owner_iterator.h), the socket links of /proc/PID/fd otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel_socket.h"
#include "owner_iterator.h"

namespace lystrel::linux {

/// The inode of a descriptor link's target "socket:[N]"; none for any other
/// target. N may exceed 32 bits.
std::optional<uint64_t> ParseSocketLink(std::string_view target);

/// The socket inodes held by the processes under the readers' root, with the
/// processes that hold each.
class SocketOwnerIndex {
public:
    /// Finds every socket holder, replacing what an earlier scan found: from
    /// the owner iterator where the run may use it and it loads, otherwise
    /// by reading every readable /proc/PID/fd under the root, and the
    /// /proc/PID/task/TID/fd of each thread whose descriptor table is not its
    /// process's. Either way a socket is held by the process (the thread
    /// group), and both give the same holders. Processes that end meanwhile
    /// or deny access are skipped; running out of descriptors or memory
    /// throws (files.h).
    void Scan();
    /// Whether Scan has run.
    bool Scanned() const { return scanned; }
    /// Whether the last scan read the descriptors of every process it listed
    /// (a process that ended meanwhile counts as read): then a socket it did
    /// not find is newer than the scan or held by no process.
    bool Complete() const { return complete; }
    /// Whether /proc now lists a process that the last scan did not list,
    /// from one listing of /proc (no descriptor is read). False when /proc
    /// cannot be listed.
    bool ProcessAppeared() const;
    /// The process taken as the socket's owner, or none when no process
    /// holds it. A socket is made by one process and may be passed to others
    /// (inherited by children, or sent over a Unix socket to any process that
    /// accepts it), so the holders whose effective user is the socket's own
    /// user (`socketUid`, the user that made it) come first; among them, or
    /// among all holders when none matches or the user is unknown, the lowest
    /// pid.
    std::optional<uint32_t> OwnerOf(uint64_t inode, uint32_t socketUid = kUnknownUid) const;
    /// The start of the holder `pid` as the last scan found it (a field of
    /// SocketHolding): read from the same process whose descriptors named
    /// it, so that a later read under the pid can tell whether it still
    /// reads that process. kUnknownStart for a pid the scan did not find.
    uint64_t StartOf(uint32_t pid) const;

private:
    // Tests read the index through socket_owners_testing.h.
    friend size_t ScannedInodeCount(const SocketOwnerIndex& index);
    friend bool ScannedByIterator(const SocketOwnerIndex& index);
    friend std::vector<SocketHolding> ScannedOwners(const SocketOwnerIndex& index);

    /// Reads the descriptor tables of the processes under the root's /proc.
    void Walk();
    /// Reads the process's descriptor folder, then those of its threads
    /// that have a table of their own, and the start of a process that holds
    /// sockets, all through one open /proc/PID folder: all of it is of one
    /// process, whatever process is given its pid meanwhile.
    void WalkProcess(int proc, const char* pidName, uint32_t pid);
    /// What reading a descriptor folder gave.
    enum class FolderRead { Read, Unread, Ended };
    /// Reads the sockets of the descriptor folder `path` (relative to the
    /// process's open /proc/PID folder) into `holders` as held by `pid`. A process or thread that
    /// ends meanwhile leaves nothing behind and leaves the scan complete:
    /// its socket may still be held by another, which then owns it. Any
    /// other failure leaves the scan incomplete.
    FolderRead ReadDescriptorFolder(int process, const char* path, uint32_t pid);
    /// Reads the descriptor folders of the process's threads whose
    /// descriptor table is their own.
    void WalkOwnTableThreads(int process, uint32_t pid);

    /// Reads the effective uid of each process that shares a socket with
    /// another, once per process, so that OwnerOf can prefer the holders of
    /// the socket's own user.
    void ReadSharedHoldersUsers();

    struct Holder {
        uint64_t inode;
        uint32_t pid;
        /// The process's effective uid, read only for a socket that several
        /// processes hold; kUnknownUid otherwise.
        uint32_t uid;
        /// The process's start (SocketHolding::start).
        uint64_t start;
    };
    struct HolderStart {
        uint32_t pid;
        uint64_t start;
    };
    bool scanned = false;
    bool complete = false;
    /// Whether the last scan's holders came from the owner iterator.
    bool byIterator = false;
    /// Sorted by inode, then pid; one entry per inode and process.
    std::vector<Holder> holders;
    /// Every pid the last scan listed, sorted.
    std::vector<uint32_t> pids;
    /// The start of every holder, by pid.
    std::vector<HolderStart> starts;
};

}  // namespace lystrel::linux
