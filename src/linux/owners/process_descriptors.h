// The sockets in one process's descriptor tables, read from /proc/PID/fd: the
// process's own table and those of its threads that have a table of their
// own (unshare(CLONE_FILES)).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "process_identity.h"
#include "user_id.h"

namespace lystrel::linux {

/// The inode of a descriptor link's target "socket:[N]"; none for any other
/// target. N may exceed 32 bits.
std::optional<uint64_t> ParseSocketLink(std::string_view target);

/// A socket in the descriptor table of a process (or of one of its threads).
struct SocketHolder {
    uint64_t inode;
    uint32_t pid;
    /// The process's effective uid, read only for a socket that several
    /// processes hold (HolderIndex); kUnknownUid otherwise.
    uint32_t uid;
};

/// By inode, then pid: the order of every list of holders.
bool ByInodeThenPid(const SocketHolder& a, const SocketHolder& b);

/// Reads processes' descriptor tables into lists of its own, through folder
/// buffers of its own: a walk thread has one reader, and shares nothing
/// with the others.
class DescriptorReader {
public:
    /// Reads relative to the open /proc folder `proc`.
    explicit DescriptorReader(int proc) : proc_(proc) {}

    /// Reads the process's descriptor folder, then those of its threads that
    /// have a table of their own (but for `skippedThreads`, which must be
    /// ascending), and, when it holds sockets, its identity: all through one
    /// open /proc/PID folder, so that all of it is of one process, whatever
    /// process is given its pid meanwhile. A process or thread that ends
    /// meanwhile leaves nothing behind and leaves the reader complete: its
    /// socket may still be held by another, which then owns it. Any other
    /// failure to read leaves it incomplete. Running out of descriptors or
    /// memory throws (files.h).
    void ReadProcess(uint32_t pid, const std::vector<uint32_t>& skippedThreads = {});

    /// What the processes read hold, in the order read.
    std::vector<SocketHolder> holders;
    /// The processes read that hold sockets, as found.
    std::vector<ProcessIdentity> processes;
    /// Whether every process given was read (or had ended).
    bool complete = true;

private:
    /// What reading a descriptor folder gave.
    enum class FolderRead { Read, Unread, Ended };

    /// Reads the sockets of the descriptor folder `path` (relative to the
    /// process's open /proc/PID folder) into `holders` as held by `pid`.
    FolderRead ReadDescriptorFolder(int process, const char* path, uint32_t pid);
    /// Reads the descriptor folders of the process's threads whose
    /// descriptor table is their own.
    void ReadOwnTableThreads(int process, uint32_t pid, const std::vector<uint32_t>& skippedThreads);

    const int proc_;
    // A listing of a process's threads, and one of a descriptor folder at a
    // time.
    char taskEntries_[4 * 1024];
    char fdEntries_[32 * 1024];
};

}  // namespace lystrel::linux
