// The kernel's sockets of one table together with the process that holds
// each, the time taken as its opening time and the image of that process.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kernel_socket.h"
#include "process_images.h"
#include "socket_owners.h"

namespace lystrel::linux {

/// The opening time of a socket whose owner's start could not be read (most
/// often: it ended between the scan that found it and the read): no file
/// time at all (at or above 2^63), which the report prints as the all-zero
/// date.
constexpr uint64_t kUnknownOpeningTime = UINT64_MAX;

/// A socket with its owner.
struct OwnedSocket {
    KernelSocket socket;
    /// The process taken as the socket's owner; 0 for none.
    uint32_t owningPid = 0;
    /// The file time (100-ns intervals since 1601) of the owner's start, or
    /// of the boot when there is no owner; kUnknownOpeningTime when the
    /// owner's start could not be read.
    uint64_t openedAt = 0;
    /// The owner's StartKey as the owner scan found it: with the pid, it
    /// names the process that held the socket. 0 when not known.
    uint64_t ownerStartKey = 0;
};

/// Reads the family's and protocol's sockets (TCP: listeners; UDP: all),
/// their owners not yet assigned. With the readers' root at "/" the kernel is
/// asked over netlink, falling back to /proc/net when that fails; under any
/// other root /proc/net of that tree is read. False when neither source can
/// be read; running out of descriptors or memory throws (files.h).
bool ReadSockets(SocketFamily family, SocketProtocol protocol, std::vector<OwnedSocket>& sockets);

/// Finds the owners of the sockets of a run's tables. It keeps what a run
/// learns once: the owner scan of /proc and the boot time. An owner's start
/// and image it reads once per table, through one open /proc/PID folder,
/// and only from the process the scan found holding the socket.
class SocketOwnership {
public:
    /// Gives each socket its owner (SocketOwnerIndex::OwnerOf) and opening
    /// time, and gives back the images of the owners, one read per owner.
    /// An owner's start and image are those of the process the scan found
    /// holding the socket: where its pid names another process by now, it
    /// reads as one that has ended.
    /// The /proc scan for owners runs once; it runs again, at most once per
    /// call, only when a socket's inode is not found and a new scan could
    /// find its holder: the first scan read every process, the socket is the
    /// caller's own user's, or a process appeared since the scan. A socket
    /// whose holder the caller may not inspect costs no second scan. An
    /// owner whose start cannot be read gets kUnknownOpeningTime, never the
    /// boot time; one whose /proc folder is gone by then has ended since
    /// the scan and gets no image either (ENOENT).
    /// Running out of descriptors or memory throws (files.h): a scan that
    /// could not look at every process for that reason must not name no
    /// owner.
    std::unordered_map<uint32_t, ImageRead> AssignOwners(std::vector<OwnedSocket>& sockets);

    /// How many /proc scans were made.
    unsigned ScanCount() const { return scans_; }

private:
    void Rescan();
    const std::optional<uint64_t>& BootSeconds();
    uint64_t BootFileTime();
    uint64_t FileTimeOfStart(const std::optional<uint64_t>& ticks);

    SocketOwnerIndex index_;
    unsigned scans_ = 0;
    bool bootRead_ = false;
    std::optional<uint64_t> bootSeconds_;
};

}  // namespace lystrel::linux
