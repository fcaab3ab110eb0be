// Which process holds which socket: the socket links of /proc/PID/fd. This
// header includes only standard headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lystrel::kernel {

/// The inode of a descriptor link's target "socket:[N]"; none for any other
/// target. N may exceed 32 bits.
std::optional<uint64_t> ParseSocketLink(std::string_view target);

/// The socket inodes held by the processes under the readers' root, each with
/// the lowest pid that holds it.
class SocketOwnerIndex {
public:
    /// Reads every readable /proc/PID/fd under the root, replacing what an
    /// earlier scan found. Processes that vanish or deny access are skipped.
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
    /// The lowest pid holding the socket, or none.
    std::optional<uint32_t> OwnerOf(uint64_t inode) const;

private:
    // Tests count the entries through socket_owners_testing.h.
    friend size_t ScannedInodeCount(const SocketOwnerIndex& index);

    struct Holder {
        uint64_t inode;
        uint32_t pid;
    };
    bool scanned = false;
    bool complete = false;
    /// Sorted by inode, one entry per inode.
    std::vector<Holder> holders;
    /// Every pid the last scan listed, sorted.
    std::vector<uint32_t> pids;
};

}  // namespace lystrel::kernel
