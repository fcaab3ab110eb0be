// Which process holds which socket: the owner iterator's answer where the run
// may use it (owner_iterator.h), the socket links of /proc/PID/fd otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel_socket.h"
#include "owner_iterator.h"

namespace lystrel::linux {

/// The inode of a descriptor link's target "socket:[N]"; none for any other
/// target. N may exceed 32 bits.
std::optional<uint64_t> ParseSocketLink(std::string_view target);

/// How many threads walk `processes` processes: one per processor the run
/// may use (its CPU affinity), at most 8, and at most one per 32 processes,
/// as a thread costs more than walking a few processes; at least one. One
/// while a test has armed faults (fault_injection.h), whose counts follow
/// the order of the calls.
unsigned WalkThreadCount(size_t processes);

/// The socket inodes held by the processes under the readers' root, with the
/// processes that hold each.
class SocketOwnerIndex {
public:
    SocketOwnerIndex();
    /// Waits for a walk that BeginScan began and Scan did not end.
    ~SocketOwnerIndex();
    SocketOwnerIndex(const SocketOwnerIndex&) = delete;
    SocketOwnerIndex& operator=(const SocketOwnerIndex&) = delete;

    /// Begins a scan by the walk in threads of its own, which read while the
    /// caller goes on (reads a socket table); the next Scan waits for them
    /// and ends that scan instead of making one. The threads hold the debug
    /// capabilities, the caller does not. Begins nothing, and returns false,
    /// where the scan would take the owner iterator, the run may use one
    /// processor only, or faults are armed: Scan then scans as always.
    bool BeginScan();
    /// Finds every socket holder, replacing what an earlier scan found: from
    /// the owner iterator where the run may use it and it loads, otherwise
    /// by reading every readable /proc/PID/fd under the root, and the
    /// /proc/PID/task/TID/fd of each thread whose descriptor table is not its
    /// process's. Either way a socket is held by the process (the thread
    /// group), and both give the same holders. The walk spreads the
    /// processes over the cores the run may use (WalkThreadCount), each
    /// thread reading its own share into its own list; the lists are joined
    /// when every thread has ended, so the holders do not depend on the
    /// number of threads. Processes that end meanwhile or deny access are
    /// skipped; running out of descriptors or memory throws (files.h), in
    /// whichever thread it happens.
    void Scan();
    /// Whether a scan has ended.
    bool Scanned() const { return scanned; }
    /// Whether the last scan read the descriptors of every process it listed
    /// (a process that ended meanwhile counts as read): then a socket it did
    /// not find is newer than the scan or held by no process.
    bool Complete() const { return complete; }
    /// Walks the processes that /proc lists now and no scan of this index
    /// listed before, and adds what they hold to the index: the holders of
    /// sockets made by processes started since the scan, at the cost of
    /// those processes alone. False, changing nothing, when no process
    /// appeared or /proc cannot be listed. A process that ended and whose
    /// pid was given to a new one is not seen as new. Throws as Scan does.
    bool AddAppearedProcesses();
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
    /// The owner of the holder's /proc/PID folder as the walk found it (the
    /// process's effective user while it may be inspected by that user,
    /// else root): a process whose folder is another user's does not show
    /// that user its exe link. None when the scan does not know it (the
    /// owner iterator does not read folders).
    std::optional<uint32_t> FolderUserOf(uint32_t pid) const;

private:
    // Tests read the index through socket_owners_testing.h.
    friend size_t ScannedInodeCount(const SocketOwnerIndex& index);
    friend bool ScannedByIterator(const SocketOwnerIndex& index);
    friend std::vector<SocketHolding> ScannedOwners(const SocketOwnerIndex& index);

    /// One thread's share of a walk, and a walk whose threads may still
    /// run (socket_owners.cpp).
    class Walker;
    class Walk;

    /// Whether a scan takes the owner iterator first: where the run may use
    /// it, unless a test forced a path.
    bool TakesIterator() const;
    /// Drops what the last scan found; the index reads as never scanned.
    void Forget();
    /// Lists the processes under the root's /proc that are not in `pids`
    /// into `fresh`, in the order /proc lists them. False when /proc cannot be opened or its
    /// listing fails (then `fresh` holds what was listed).
    bool ListNewProcesses(std::vector<uint32_t>& fresh) const;
    /// Starts reading the descriptor tables of the processes that /proc
    /// lists and `pids` does not, spread over WalkThreadCount threads; in
    /// the background, every share goes to a thread, otherwise the calling
    /// thread walks the first share itself (and, should a thread not start,
    /// its share too) before it returns. Called inside a DebugAccess scope,
    /// whose capabilities the threads inherit.
    std::unique_ptr<Walk> StartWalk(bool background);
    /// Waits for the walk's threads, then adds its processes to `pids` and
    /// their holdings to `holders`, and leaves the scan incomplete when
    /// /proc could not be listed whole or a process could not be read. What
    /// stopped a thread is thrown once every thread has ended.
    void EndWalk(std::unique_ptr<Walk> walk);
    /// Sorts the holders and the holding processes, drops a process's
    /// second holding of one socket and reads the users of shared sockets'
    /// holders.
    void Index();

    /// Reads the effective uid of each process that shares a socket with
    /// another and whose uid is not known yet, once per process, so that OwnerOf can prefer the holders of
    /// the socket's own user.
    void ReadSharedHoldersUsers();

    struct Holder {
        uint64_t inode;
        uint32_t pid;
        /// The process's effective uid, read only for a socket that several
        /// processes hold; kUnknownUid otherwise.
        uint32_t uid;
    };
    static bool ByInodeThenPid(const Holder& a, const Holder& b);
    /// A process that holds sockets, as the scan found it.
    struct HoldingProcess {
        uint32_t pid;
        /// FolderUserOf, kUnknownUid when not known.
        uint32_t folderUser;
        /// Its start (SocketHolding::start).
        uint64_t start;
    };
    bool scanned = false;
    bool complete = false;
    /// Whether the last scan's holders came from the owner iterator.
    bool byIterator = false;
    /// The walk BeginScan began, until Scan ends it.
    std::unique_ptr<Walk> begun;
    /// Sorted by inode, then pid; one entry per inode and process.
    std::vector<Holder> holders;
    /// Every pid the last scan listed, and those AddAppearedProcesses added
    /// since, ascending.
    std::vector<uint32_t> pids;
    /// Every holder once, by pid.
    std::vector<HoldingProcess> processes;
    const HoldingProcess* ProcessOf(uint32_t pid) const;
};

}  // namespace lystrel::linux
