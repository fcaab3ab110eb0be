// The kernel's sockets of one table together with the process that holds
// each, as the owner scan found it.
#pragma once

#include <cstdint>
#include <optional>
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
    /// The owner of the owner's /proc folder, where the scan knows it
    /// (SocketOwnerIndex::FolderUserOf).
    std::optional<uint32_t> ownerFolderUser;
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
    /// Begins the run's scan in the background (SocketOwnerIndex::BeginScan)
    /// when it has none yet, so that the walk of /proc goes on while the
    /// caller reads its first table; AssignOwners ends it.
    void BeginScan();

    /// Gives each socket its owner (SocketOwnerIndex::OwnerOf) and the
    /// owner's start as the scan found it. The first call scans /proc, or
    /// ends the scan BeginScan began. A scan that began before the table was
    /// read may not know the table's newest sockets; so may an older one:
    /// then a call whose table holds a socket the index does not know walks
    /// the processes that appeared since (SocketOwnerIndex::
    /// AddAppearedProcesses), which finds a socket made by a new process at
    /// the cost of the new processes alone. When a socket is still unknown
    /// and a new scan could find its holder, because the scans read every
    /// process (the socket is newer than the scan) or the socket is the
    /// caller's own user's (whose processes the caller may read), the run
    /// scans everything again, once in the whole run. A socket of another
    /// user when some processes could not be read is most likely held by
    /// one of those: it costs no scan at all, however many processes start
    /// meanwhile. Running out of descriptors or memory throws (files.h): a
    /// scan that could not look at every process for that reason must not
    /// name no owner.
    void AssignOwners(std::vector<OwnedSocket>& sockets);

    /// How many scans of every process were made: one, or two after a
    /// rescan.
    unsigned ScanCount() const { return scans_; }
    /// How many times the processes that appeared since the last scan were
    /// walked.
    unsigned AdditionCount() const { return additions_; }

private:
    /// Gives each socket the owner the index knows; true when the index
    /// knows no holder of one of them.
    bool Assign(std::vector<OwnedSocket>& sockets) const;
    /// Whether scanning everything again could find the holder of one of
    /// the sockets Assign left without owner.
    bool RescanCouldFind(const std::vector<OwnedSocket>& sockets) const;

    SocketOwnerIndex index_;
    /// Whether the scan under way began before the caller read its table.
    bool begunEarly_ = false;
    unsigned scans_ = 0;
    unsigned additions_ = 0;
};

}  // namespace lystrel::linux
