// The running systemd services and the processes inside them: systemd's own
// answer for the units, the processes' control groups for who lies in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lystrel::linux {

/// One process inside one running service.
struct ServiceProcess {
    uint32_t pid = 0;
    /// The unit's name without ".service", such as "ssh" or "getty@tty1",
    /// as systemd spells it (EscapeUnitName).
    std::string serviceName;
    /// The unit's description exactly as systemd gives it, as free text
    /// (EscapeText): the unit's full name when it has none.
    std::string displayName;
    /// The process's start in clock ticks after boot, read from the same
    /// process as its control group: with the pid, it names the process.
    uint64_t start = 0;
};

/// Every process that lies in the control group of a service unit systemd
/// has loaded, ordered by service name and then pid. Empty when systemd does
/// not run the machine (no /run/systemd/system) or does not answer over its
/// bus (systemd_bus.h). Processes that end during the scan, and any whose
/// start cannot be read, are left out: without its start a process cannot
/// be told from another given its pid later, so it is named for no row.
std::vector<ServiceProcess> ScanServiceProcesses();

}  // namespace lystrel::linux
