// Joins the kernel's socket tables with the processes that hold the sockets.
#include "owned_sockets.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <unordered_map>

#include "debug_capabilities.h"
#include "proc_net.h"
#include "process_images.h"
#include "process_start.h"
#include "root.h"
#include "socket_diag.h"
#include "socket_owners.h"

namespace lystrel::linux {
namespace {

// Whether scanning again could find the holder of a socket that the last
// scan did not find. It can when the scan read every process (the socket is
// newer than the scan), when the socket is the caller's own user's (its
// processes are the caller's to read), or when a process appeared since the
// scan. A socket of another user, when some processes could not be read, is
// most likely held by one of those: scanning again would only repeat the
// scan for nothing. /proc is listed for new processes at most once per
// call: `listed` tells whether it was.
bool RescanCouldFind(const SocketOwnerIndex& owners, const KernelSocket& socket, bool& listed) {
    if (owners.Complete()) return true;
    if (socket.uid != kUnknownUid && socket.uid == static_cast<uint32_t>(geteuid())) return true;
    if (listed) return false;
    listed = true;
    return owners.ProcessAppeared();
}

}  // namespace

bool ReadSockets(SocketFamily family, SocketProtocol protocol, std::vector<OwnedSocket>& sockets) {
    sockets.clear();
    std::vector<KernelSocket> kernelSockets;
    // Netlink describes the live kernel, which only the real root matches.
    const bool read = (Root() == "/" && DumpKernelSockets(family, protocol, kernelSockets)) ||
                      ReadProcNetSockets(family, protocol, kernelSockets);
    if (!read) return false;
    sockets.reserve(kernelSockets.size());
    for (const KernelSocket& kernelSocket : kernelSockets) {
        OwnedSocket owned;
        owned.socket = kernelSocket;
        sockets.push_back(owned);
    }
    return true;
}

void SocketOwnership::Rescan() {
    ++scans_;
    index_.Scan();
}

const std::optional<uint64_t>& SocketOwnership::BootSeconds() {
    if (!bootRead_) {
        bootSeconds_ = ReadBootTime();
        bootRead_ = true;
    }
    return bootSeconds_;
}

uint64_t SocketOwnership::BootFileTime() {
    const std::optional<uint64_t>& seconds = BootSeconds();
    return seconds ? FileTimeAfterBoot(*seconds, 0, ClockTicksPerSecond()) : 0;
}

uint64_t SocketOwnership::FileTimeOfStart(const std::optional<uint64_t>& ticks) {
    const std::optional<uint64_t>& seconds = BootSeconds();
    return ticks && seconds ? FileTimeAfterBoot(*seconds, *ticks, ClockTicksPerSecond()) : kUnknownOpeningTime;
}

std::unordered_map<uint32_t, ImageRead> SocketOwnership::AssignOwners(std::vector<OwnedSocket>& sockets) {
    // A scan made by this call is fresh enough; an older one is refreshed
    // once when it does not know one of the sockets and a new scan could
    // find its holder.
    bool scannedNow = false;
    bool listedProcesses = false;
    if (!index_.Scanned()) {
        Rescan();
        scannedNow = true;
    }
    std::vector<uint32_t> owners;
    owners.reserve(sockets.size());
    for (OwnedSocket& owned : sockets) {
        const KernelSocket& kernelSocket = owned.socket;
        std::optional<uint32_t> pid;
        if (kernelSocket.inode != 0) {
            pid = index_.OwnerOf(kernelSocket.inode, kernelSocket.uid);
            if (!pid && !scannedNow && RescanCouldFind(index_, kernelSocket, listedProcesses)) {
                Rescan();
                scannedNow = true;
                pid = index_.OwnerOf(kernelSocket.inode, kernelSocket.uid);
            }
        }
        owned.owningPid = pid ? *pid : 0;
        if (pid) owners.push_back(*pid);
    }
    // Each owner once, however many sockets it holds.
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    std::vector<ScannedProcess> scanned;
    scanned.reserve(owners.size());
    for (uint32_t pid : owners) scanned.push_back(ScannedProcess{pid, index_.StartOf(pid)});
    BootSeconds();  // read by the user's own rights, before any scope
    std::unordered_map<uint32_t, OwnerRead> reads = ReadOwners(scanned);
    for (OwnedSocket& owned : sockets) {
        if (owned.owningPid == 0) {
            owned.openedAt = BootFileTime();
            continue;
        }
        // An owner that cannot be read keeps its pid, with its start left
        // unknown, never the boot time.
        owned.openedAt = FileTimeOfStart(reads.at(owned.owningPid).startTicks);
        owned.ownerStartKey = StartKey(index_.StartOf(owned.owningPid));
    }
    std::unordered_map<uint32_t, ImageRead> images;
    images.reserve(reads.size());
    for (auto& [pid, read] : reads) images.emplace(pid, std::move(read.image));
    return images;
}

}  // namespace lystrel::linux
