// LinuxSystemQueries, the SystemQueries of the Linux tool: the top floor of
// src/linux, over the socket tables (sockets/), their owners (owners/), what
// is read of a process (process/), the services (services/) and the base
// they all stand on (base/). Here the kernel's units become the report's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "owner_reads.h"
#include "owner_scan.h"
#include "process_identity.h"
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
    /// local address and port, each with its owner, the owner's key and the
    /// owner's start as its creation time, converted here from the kernel's
    /// units. The sockets that cannot be read at all, or only with the
    /// process out of memory or descriptors, give a size-probe failure;
    /// running out while the owners are found or read, a fetch failure with
    /// 4 (descriptors) or 8 (memory). The start and image of an owner are
    /// read once in the run, from the process the scan found, when a table
    /// first names it.
    EndpointTable ReadEndpointTable(const PortSection& section) override;
    /// Dotted IPv4; IPv6 as Windows Sockets writes it, with "%scope" when
    /// the scope is nonzero. Fails only without memory, with 8.
    AddressText FormatEndpointAddress(const ListeningEndpoint& endpoint) override;
    /// The escaped path of the process's image: for an owner a table named,
    /// as read when it first did; for any other process, read now.
    std::optional<std::string> QueryProcessImagePath(uint32_t pid) override;
    /// The local calendar time with the UTC offset in force now.
    LocalCalendarTime ToLocalCalendarTime(uint64_t creationTime) override;

private:
    /// The boot time (seconds since 1970), read once per run by the user's
    /// own rights.
    const std::optional<uint64_t>& BootSeconds();
    /// What the run learned of an owner, from the process the scan found.
    struct KnownOwner {
        /// Its start as the scan found it: the identity the read was made
        /// for.
        uint64_t scanStart = kUnknownStart;
        OwnerRead read;
    };
    /// Reads the start and image of each owner the run has not read as
    /// that identity before.
    void LearnOwners(const std::vector<ProcessIdentity>& owners);
    /// The creation time of a socket whose owner gave `owner` (null for a
    /// socket without owner): the owner's start, the boot for a socket
    /// without owner, kUnknownOpeningTime for an owner whose start could not
    /// be read (or that has ended).
    uint64_t CreationTime(const OwnerRead* owner);

    OwnerScan scan_;
    bool bootRead_ = false;
    std::optional<uint64_t> bootSeconds_;
    /// Every owner the run's tables named, by pid, with what was read of it:
    /// one entry per process, however many tables name it.
    std::unordered_map<uint32_t, KnownOwner> owners_;
};

}  // namespace lystrel::linux
