// LinuxSystemQueries, the SystemQueries of the Linux tool: the top floor of
// src/linux, over the socket tables (sockets/), their owners (owners/), what
// is read of a process (process/), the services (services/) and the base
// they all stand on (base/). Here the kernel's units become the report's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "owned_sockets.h"
#include "process_images.h"
#include "report.h"

namespace lystrel::linux {

/// The status codes of the fatal lines, the same numbers as Windows gives
/// for the same failures, so that a user reads the same line on both.
constexpr int32_t kErrorTooManyOpenFiles = 4;
constexpr int32_t kErrorNotEnoughMemory = 8;
/// A failure that is neither: a fault of the program's own, never expected,
/// which must not read as exhausted memory.
constexpr int32_t kErrorInternal = 1359;

/// The creation time of a socket whose owner's start could not be read
/// (most often: it ended between the scan that found it and the read): no
/// file time at all (at or above 2^63), which the report prints as the
/// all-zero date.
constexpr uint64_t kUnknownOpeningTime = UINT64_MAX;

class LinuxSystemQueries : public SystemQueries {
public:
    /// Enables the debug capabilities when the process holds them (debug_capabilities.h).
    void EnableDebugPrivilege() override;
    /// Linux has no socket layer to start: 0.
    int32_t StartSocketLayer() override;
    /// The processes of systemd's running services, named as systemd names
    /// them; empty without systemd or its answer; none when the scan runs
    /// out of memory or descriptors.
    std::optional<ServiceSnapshot> TakeServiceSnapshot() override;
    /// The section's sockets (TCP listeners, all UDP sockets), ordered by
    /// local address and port, each with its owner and the owner's start as
    /// its creation time, converted here from the kernel's units. The
    /// sockets that cannot be read at all, or only with the process out of
    /// memory or descriptors, give a size-probe failure; running out while
    /// the owners are found or read, a fetch failure with 4 (descriptors)
    /// or 8 (memory). The start and image of each of the table's owners
    /// are read here, once per owner and only from the process that held
    /// the socket, for the creation times and QueryProcessImagePath.
    EndpointTable ReadEndpointTable(const PortSection& section) override;
    /// Dotted IPv4; IPv6 as Windows Sockets writes it, with "%scope" when
    /// the scope is nonzero. Fails only without memory, with 8.
    AddressText FormatEndpointAddress(const ListeningEndpoint& endpoint) override;
    /// The escaped path of the process's image: for an owner of the last
    /// table, as read with that table; for any other process, read now.
    std::optional<std::string> QueryProcessImagePath(uint32_t pid) override;
    /// The local calendar time with the UTC offset in force now.
    LocalCalendarTime ToLocalCalendarTime(uint64_t creationTime) override;

private:
    /// The boot time (seconds since 1970), read once per run by the user's
    /// own rights.
    const std::optional<uint64_t>& BootSeconds();
    /// The creation time of a socket: its owner's start, the boot for a
    /// socket without owner, kUnknownOpeningTime for an owner whose start
    /// could not be read.
    uint64_t CreationTime(const OwnedSocket& owned, const std::unordered_map<uint32_t, OwnerRead>& owners);

    /// The owner scan, learned once per run.
    SocketOwnership ownership_;
    bool bootRead_ = false;
    std::optional<uint64_t> bootSeconds_;
    /// The images of the last table's owners, as read with the table.
    /// Replaced by each table, so that one table's are held at a time.
    std::unordered_map<uint32_t, ImageRead> tableImages_;
};

}  // namespace lystrel::linux
