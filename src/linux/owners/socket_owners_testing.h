// What tests read of a socket owner index that the program has no use for,
// and the path they make its scans take. Only tests and benchmarks include
// this header.
#pragma once

#include <cstddef>
#include <vector>

#include "kernel_socket.h"
#include "socket_owners.h"

namespace lystrel::linux {

/// How many distinct socket inodes the index's last scan found.
size_t ScannedInodeCount(const SocketOwnerIndex& index);

/// Which way a scan finds the socket holders.
enum class OwnerPath {
    /// As the program chooses: the owner iterator where the run may use it
    /// (OwnerIteratorAllowed), the /proc walk otherwise.
    Automatic,
    /// Always the /proc walk.
    Walk,
    /// The owner iterator whatever OwnerIteratorAllowed says, still the
    /// walk when it cannot load.
    Iterator,
};

/// Makes every later scan, of any index, take the path; Automatic again
/// restores the program's own choice.
void ForceOwnerPath(OwnerPath path);

/// Makes every later walk use `threads` threads, however many processes it
/// walks, unless faults are armed; 0 restores the program's own count
/// (WalkThreadCount).
void ForceWalkThreads(unsigned threads);

/// Whether the index's last scan took its holders from the owner iterator.
bool ScannedByIterator(const SocketOwnerIndex& index);

/// Each socket inode of the last scan, ascending, with the owner that
/// OwnerOf gives when the socket's user is not known and that owner's start
/// as the scan found it.
std::vector<SocketHolding> ScannedOwners(const SocketOwnerIndex& index);

}  // namespace lystrel::linux
