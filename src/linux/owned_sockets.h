// The kernel's sockets of one table together with the process that holds
// each and the time taken as its opening time.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel_socket.h"

namespace lystrel::kernel {

/// The opening time of a socket whose owner ended between the scan that
/// found it and the read of its start: no file time at all (at or above
/// 2^63), which the report prints as the all-zero date.
constexpr uint64_t kUnknownOpeningTime = UINT64_MAX;

/// A socket with its owner.
struct OwnedSocket {
    KernelSocket socket;
    /// The process taken as the socket's owner; 0 for none.
    uint32_t owningPid = 0;
    /// The file time (100-ns intervals since 1601) of the owner's start, or
    /// of the boot when there is no owner; kUnknownOpeningTime when the
    /// owner ended before its start could be read.
    uint64_t openedAt = 0;
};

/// Reads the family's and protocol's sockets (TCP: listeners; UDP: all),
/// their owners not yet assigned. With the readers' root at "/" the kernel is
/// asked over netlink, falling back to /proc/net when that fails; under any
/// other root /proc/net of that tree is read. False when neither source can
/// be read; running out of descriptors or memory throws (files.h).
bool ReadSockets(SocketFamily family, SocketProtocol protocol, std::vector<OwnedSocket>& sockets);

/// Gives each socket its owner (SocketOwnerIndex::OwnerOf) and opening time,
/// and reads the owners' images for the rows that follow (KeepImages).
/// The /proc scan for owners runs once; it runs again, at most once per
/// call, only when a socket's inode is not found and a new scan could find
/// its holder: the first scan read every process, the socket is the caller's
/// own user's, or a process appeared since the scan. A socket whose holder
/// the caller may not inspect costs no second scan. Running out of
/// descriptors or memory throws (files.h): a scan that could not look at
/// every process for that reason must not name no owner.
void AssignOwners(std::vector<OwnedSocket>& sockets);

}  // namespace lystrel::kernel
