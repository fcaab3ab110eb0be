// src/linux/: the report's system queries over the Linux kernel, and under
// them the readers they stand on (socket diagnostics over netlink, /proc,
// control groups, systemd over its bus, the file module, the debug capabilities,
// the escaping of texts). Nothing here knows Win32: the build compiles every
// file of this folder with the Win32 names poisoned (cmake/win32-poison.h).
// Every name lives in lystrel::linux.
//
// This header: LinuxSystemQueries, the SystemQueries of the Linux tool.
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
constexpr int32_t kErrorNotSupported = 50;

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
    /// its creation time. The sockets that cannot be read at all, or only
    /// with the process out of memory or descriptors, give a size-probe
    /// failure; running out while the owners are found, a fetch failure
    /// with 4 (descriptors) or 8 (memory). The images of the table's owners
    /// are read here, once per owner, for QueryProcessImagePath.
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
    /// The owner scan and the boot time, learned once per run.
    SocketOwnership ownership_;
    /// The images of the last table's owners, as read with the table.
    /// Replaced by each table, so that one table's are held at a time.
    std::unordered_map<uint32_t, ImageRead> tableImages_;
};

}  // namespace lystrel::linux
