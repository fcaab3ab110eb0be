// The kernel's sockets of one table together with the process that holds
// each, as the owner scan found it.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel_socket.h"
#include "socket_owners.h"

namespace lystrel::linux {

/// A socket with its owner.
struct OwnedSocket {
    KernelSocket socket;
    /// The process taken as the socket's owner; 0 for none.
    uint32_t owningPid = 0;
    /// The owner's start as the owner scan found it (SocketHolding::start):
    /// with the pid, it names the process that held the socket.
    /// kUnknownStart without an owner.
    uint64_t ownerStart = kUnknownStart;
};

/// Reads the family's and protocol's sockets (TCP: listeners; UDP: all),
/// their owners not yet assigned. With the readers' root at "/" the kernel is
/// asked over netlink, falling back to /proc/net when that fails; under any
/// other root /proc/net of that tree is read. False when neither source can
/// be read; running out of descriptors or memory throws (files.h).
bool ReadSockets(SocketFamily family, SocketProtocol protocol, std::vector<OwnedSocket>& sockets);

/// Finds the owners of the sockets of a run's tables. It keeps the one thing
/// a run learns once: the owner scan of /proc.
class SocketOwnership {
public:
    /// Gives each socket its owner (SocketOwnerIndex::OwnerOf) and the
    /// owner's start as the scan found it. The /proc scan for owners runs
    /// once; it runs again, at most once per call, only when a socket's
    /// inode is not found and a new scan could find its holder: the first
    /// scan read every process, the socket is the caller's own user's, or a
    /// process appeared since the scan. A socket whose holder the caller may
    /// not inspect costs no second scan. Running out of descriptors or
    /// memory throws (files.h): a scan that could not look at every process
    /// for that reason must not name no owner.
    void AssignOwners(std::vector<OwnedSocket>& sockets);

    /// How many /proc scans were made.
    unsigned ScanCount() const { return scans_; }

private:
    void Rescan();

    SocketOwnerIndex index_;
    unsigned scans_ = 0;
};

}  // namespace lystrel::linux
