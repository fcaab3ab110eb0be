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
    /// The process's StartKey, read from the same process as its control
    /// group; 0 when its start could not be read.
    uint64_t startKey = 0;
};

/// Every process that lies in the control group of a service unit systemd
/// has loaded, ordered by service name and then pid. Empty when systemd does
/// not run the machine (no /run/systemd/system) or does not answer over its
/// bus (systemd_bus.h). Processes that end during the scan are left out.
std::vector<ServiceProcess> ScanServiceProcesses();

}  // namespace lystrel::linux
