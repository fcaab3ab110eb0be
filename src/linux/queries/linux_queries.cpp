// The report's system queries over the kernel readers.
#include "linux_queries.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "address_text.h"
#include "debug_capabilities.h"
#include "file_time.h"
#include "files.h"
#include "local_time.h"
#include "process_start.h"
#include "service_scan.h"
#include "socket_tables.h"
#include "text_escape.h"

namespace lystrel::linux {
namespace {

// Any family other than IPv4 maps to IPv6; in ProtocolOf, any protocol other than TCP maps to UDP.
SocketFamily FamilyOf(const PortSection& section) {
    return section.family == AddressFamily::IPv4 ? SocketFamily::IPv4 : SocketFamily::IPv6;
}

SocketProtocol ProtocolOf(const PortSection& section) {
    return section.protocol == TransportProtocol::TCP ? SocketProtocol::TCP : SocketProtocol::UDP;
}

// By local address, then port; sockets that share both keep the kernel's
// order.
void SortByLocalEndpoint(std::vector<OwnedSocket>& sockets, SocketFamily family) {
    // Only the family's 4 or 16 address bytes are compared; memcmp lets the first differing byte
    // decide.
    const size_t addressSize = family == SocketFamily::IPv4 ? 4 : 16;
    std::stable_sort(sockets.begin(), sockets.end(), [addressSize](const OwnedSocket& a, const OwnedSocket& b) {
        const int order = std::memcmp(a.socket.address, b.socket.address, addressSize);
        if (order != 0) return order < 0;
        return a.socket.port < b.socket.port;
    });
}

ListeningEndpoint EndpointOf(const PortSection& section, const OwnedSocket& owned, uint64_t ownerKey) {
    ListeningEndpoint endpoint;
    endpoint.family = section.family;
    endpoint.protocol = section.protocol;
    if (section.family == AddressFamily::IPv4) {
        std::memcpy(endpoint.localAddress, owned.socket.address, 4);
    } else {
        std::memcpy(endpoint.localAddress, owned.socket.address, 16);
        // Only an IPv6 endpoint carries a scope, taken from the socket's interface index.
        endpoint.scopeId = owned.socket.interfaceIndex;
    }
    endpoint.localPort = owned.socket.port;
    endpoint.owningPid = owned.owner.pid;
    endpoint.owningProcessKey = ownerKey;
    return endpoint;
}

// A failed table carries no endpoints, only the status and a code, which is 0 unless given.
EndpointTable Failed(EndpointTable::Status status, int32_t code = 0) {
    EndpointTable table;
    table.status = status;
    table.fetchCode = code;
    return table;
}

std::optional<std::string> EscapedImage(const ImageRead& image) {
    // An image whose link read failed gives none, whatever its errno; only a path that was read is
    // escaped.
    if (image.error != 0) return std::nullopt;
    return EscapeText(image.path);
}

}  // namespace

void LinuxSystemQueries::EnableDebugPrivilege() { EnableDebugAccess(); }

int32_t LinuxSystemQueries::StartSocketLayer() { return 0; }

std::optional<ServiceSnapshot> LinuxSystemQueries::TakeServiceSnapshot() {
    try {
        // A start that is unknown or ended gives key 0, which matches no owner key of a known
        // start.
        const std::vector<ServiceProcess> processes = ScanServiceProcesses();
        ServiceSnapshot snapshot;
        snapshot.entries.reserve(processes.size());
        for (const ServiceProcess& process : processes)
            snapshot.entries.push_back(
                ServiceEntry{process.serviceName, process.displayName, process.pid, IdentityKey(process.start)});
        return snapshot;
    } catch (...) {
        // Out of memory or descriptors: a report without services.
        return std::nullopt;
    }
}

EndpointTable LinuxSystemQueries::ReadEndpointTable(const PortSection& section) {
    const SocketFamily family = FamilyOf(section);
    // The run's owner scan walks /proc while this thread reads the first
    // table; AssignOwners waits for it.
    scan_.BeginScan();
    std::vector<OwnedSocket> sockets;
    try {
        std::vector<KernelSocket> kernelSockets;
        // Any failure or exception while reading the kernel table, before owners are sought, ends
        // as a size-probe failure.
        if (!ReadSocketTable(family, ProtocolOf(section), kernelSockets))
            return Failed(EndpointTable::Status::SizeProbeFailed);
        sockets.resize(kernelSockets.size());
        for (size_t at = 0; at < kernelSockets.size(); ++at) sockets[at].socket = kernelSockets[at];
    } catch (...) {
        return Failed(EndpointTable::Status::SizeProbeFailed);
    }
    EndpointTable table;
    try {
        std::vector<ProcessIdentity> owners;
        scan_.AssignOwners(sockets, owners);
        BootSeconds();  // read by the user's own rights, before any scope
        // LearnOwners must run before the loop: owners_.at throws for a pid it never stored, and
        // the catch-all turns that into kErrorInternal.
        LearnOwners(owners);
        SortByLocalEndpoint(sockets, family);
        table.endpoints.reserve(sockets.size());
        for (const OwnedSocket& owned : sockets) {
            // The owner's key is that of the start read from the process
            // itself: none for one that has ended, which then hosts nothing.
            const OwnerRead* owner = owned.owner.pid != 0 ? &owners_.at(owned.owner.pid).read : nullptr;
            // Key 0 is used for a socket without owner, or for an owner whose start could not be
            // read.
            const uint64_t key = owner != nullptr && owner->startTicks ? IdentityKey(*owner->startTicks) : 0;
            table.endpoints.push_back(EndpointOf(section, owned, key));
            table.endpoints.back().creationTime = CreationTime(owner);
        }
    } catch (const OutOfDescriptors&) {
        // The specific handlers come before the catch-all, so exhausted descriptors and memory
        // keep their codes 4 and 8.
        return Failed(EndpointTable::Status::FetchFailed, kErrorTooManyOpenFiles);
    } catch (const std::bad_alloc&) {
        return Failed(EndpointTable::Status::FetchFailed, kErrorNotEnoughMemory);
    } catch (...) {
        return Failed(EndpointTable::Status::FetchFailed, kErrorInternal);
    }
    return table;
}

void LinuxSystemQueries::LearnOwners(const std::vector<ProcessIdentity>& owners) {
    // An owner read before as the same identity is not read again; a pid
    // the scan now finds with another start is another process.
    std::vector<ProcessIdentity> unread;
    for (const ProcessIdentity& owner : owners) {
        const auto known = owners_.find(owner.pid);
        // A pid is reread when it is new or scanned with another start: pid 812 read at start
        // 5000, then scanned at 9000, is a new process. Two unknown starts compare equal, so such
        // an owner is not reread.
        if (known == owners_.end() || known->second.scanStart != owner.start) unread.push_back(owner);
    }
    if (unread.empty()) return;
    std::unordered_map<uint32_t, OwnerRead> reads = ReadOwners(unread);
    for (const ProcessIdentity& owner : unread) {
        // operator[] creates the entry for a new pid and overwrites the entry of a pid now held by
        // another process.
        KnownOwner& known = owners_[owner.pid];
        known.scanStart = owner.start;
        known.read = std::move(reads.at(owner.pid));
    }
}

const std::optional<uint64_t>& LinuxSystemQueries::BootSeconds() {
    // The separate flag caches a failed read too: once tried, /proc/stat is not read again in the
    // run, even when it gave none.
    if (!bootRead_) {
        bootSeconds_ = ReadBootTime();
        bootRead_ = true;
    }
    return bootSeconds_;
}

// With boot at 1000 s and a start of 250 ticks at 100 per second, the time is 1002.5 s after 1970:
// kUnixEpochFileTime + 10020000000 + 5000000.
uint64_t LinuxSystemQueries::CreationTime(const OwnerRead* owner) {
    const std::optional<uint64_t>& boot = BootSeconds();
    // A socket without owner gets the boot time itself (0 ticks), or 0 when the boot time is
    // unknown.
    if (owner == nullptr) return boot ? FileTimeAfterBoot(*boot, 0, ClockTicksPerSecond()) : 0;
    // An owner that cannot be read keeps its pid, with its start left
    // unknown, never the boot time.
    return owner->startTicks && boot ? FileTimeAfterBoot(*boot, *owner->startTicks, ClockTicksPerSecond())
                                     : kUnknownOpeningTime;
}

AddressText LinuxSystemQueries::FormatEndpointAddress(const ListeningEndpoint& endpoint) {
    AddressText result;
    try {
        // Only std::bad_alloc is caught; on it, ok stays false and errorCode is 8.
        result.text = endpoint.family == AddressFamily::IPv4 ? FormatIPv4Address(endpoint.localAddress)
                                                             : FormatIPv6Address(endpoint.localAddress, endpoint.scopeId);
    } catch (const std::bad_alloc&) {
        result.errorCode = kErrorNotEnoughMemory;
        return result;
    }
    result.ok = true;
    return result;
}

std::optional<std::string> LinuxSystemQueries::QueryProcessImagePath(uint32_t pid) {
    // Pid 0 names no process and gets no image.
    if (pid == 0) return std::nullopt;
    try {
        const auto known = owners_.find(pid);
        // A known owner's stored read is used, so the path is that of the process the table named,
        // even if the pid has since been reused; other pids are read now.
        return EscapedImage(known != owners_.end() ? known->second.read.image : ReadImage(pid));
    } catch (...) {
        return std::nullopt;  // as when the image cannot be read
    }
}

LocalCalendarTime LinuxSystemQueries::ToLocalCalendarTime(uint64_t creationTime) {
    return LocalCalendarTimeOf(creationTime);
}

}  // namespace lystrel::linux
