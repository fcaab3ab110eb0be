// One pass over /proc/PID/cgroup and one question to systemd, naming each
// process's service.
#include "service_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "cgroup_unit.h"
#include "debug_capabilities.h"
#include "fault_injection.h"
#include "files.h"
#include "process_start.h"
#include "root.h"
#include "text_escape.h"
#include "text_parse.h"
#include "systemd_bus.h"

namespace lystrel::linux {
namespace {

struct ServiceNames {
    std::string serviceName;
    std::string displayName;
};

}  // namespace

namespace {

// A process and the service unit whose control group holds it.
struct ProcessUnit {
    uint32_t pid;
    std::string unit;
    uint64_t start;
};

// The service unit of every process /proc lists. Listing /proc and reading
// control group files are reads of other users' /proc entries, which /proc
// may hide from the caller (hidepid): they run inside one DebugAccess scope,
// so that the run sees every process the debug capabilities show it. Only
// kernel files are read here.
std::vector<ProcessUnit> ReadProcessUnits() {
    std::vector<ProcessUnit> units;
    const DebugAccess access;
    const Descriptor listing(OpenFolder(kNoFolder, HostPath("/proc").c_str(), Fault::ServiceProcListing));
    if (!listing.valid()) return units;
    std::string text;
    ForEachEntry(listing.get(), Fault::ServiceProcEntry, ProcListingBuffer(), kProcListingSize,
                 [&](std::string_view name, unsigned char) {
        const std::optional<uint32_t> pid = ParsePid(name);
        if (!pid) return;
        // The control group and the start are read through one open folder,
        // so both are of one process. A process that has ended since the
        // listing is simply not there.
        const Descriptor process(OpenFolder(listing.get(), name.data(), Fault::ProcessFolderOpen));
        if (!process.valid() || !ReadFileAt(process.get(), "cgroup", FileRole::Cgroup, text)) return;
        std::optional<std::string> unit = ParseCgroupServiceUnit(text);
        if (!unit) return;
        // A process whose start cannot be read (most often: it ended right
        // after its control group was read) could not be told from the next
        // process given its pid, so it hosts nothing in the report.
        const std::optional<uint64_t> ticks = ReadStartTicksAt(process.get(), FileRole::Identity);
        if (!ticks) return;
        units.push_back(ProcessUnit{*pid, std::move(*unit), *ticks});
    });
    return units;
}

}  // namespace

std::vector<ServiceProcess> ScanServiceProcesses() {
    // systemd's bus is a peer like any other: it is asked with the caller's
    // own rights alone, after the scope of the /proc reads has ended.
    EnsureDebugCapabilitiesLowered();
    std::vector<ServiceProcess> processes;
    struct stat status;
    if (Faulted(Fault::SystemdCheck) || stat(HostPath("/run/systemd/system").c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode))
        return processes;

    const std::vector<ProcessUnit> units = ReadProcessUnits();
    if (units.empty()) return processes;
    const std::optional<std::unordered_map<std::string, std::string>> descriptions = ListServiceUnits();
    if (!descriptions) return processes;
    // Many processes share a service; each unit's names are made once.
    std::unordered_map<std::string, ServiceNames> namesByUnit;
    for (const ProcessUnit& process : units) {
        auto found = namesByUnit.find(process.unit);
        if (found == namesByUnit.end()) {
            // A control group of a unit systemd has not loaded hosts no
            // service systemd knows of.
            const auto described = descriptions->find(process.unit);
            if (described == descriptions->end()) continue;
            ServiceNames names;
            // The name is printed as systemd spells it, so that it can be
            // given back to systemctl.
            names.serviceName =
                EscapeUnitName(std::string_view(process.unit).substr(0, process.unit.size() - std::string_view(".service").size()));
            names.displayName = EscapeText(described->second);
            found = namesByUnit.emplace(process.unit, std::move(names)).first;
        }
        processes.push_back(
            ServiceProcess{process.pid, found->second.serviceName, found->second.displayName, process.start});
    }

    std::sort(processes.begin(), processes.end(), [](const ServiceProcess& a, const ServiceProcess& b) {
        if (a.serviceName != b.serviceName) return a.serviceName < b.serviceName;
        return a.pid < b.pid;
    });
    return processes;
}

}  // namespace lystrel::linux
