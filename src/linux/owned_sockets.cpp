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
    // A pid seen again may belong to a new process.
    starts_.clear();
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

void SocketOwnership::ReadStarts(const std::vector<uint32_t>& pids) {
    // Each owner once per scan: by the caller's own rights, and for the
    // processes those rights cannot see, once more inside one DebugAccess
    // scope.
    if (pids.empty()) return;
    BootSeconds();  // read by the user's own rights, before any scope
    std::vector<uint32_t> unseen;
    for (uint32_t pid : pids) {
        if (starts_.count(pid) != 0) continue;
        errno = 0;
        const std::optional<uint64_t> ticks = ReadStartTicks(pid);
        const int error = errno;
        if (!ticks && UnseenByOwnRights(error)) unseen.push_back(pid);
        starts_.emplace(pid, StartOf(ticks, error));
    }
    if (unseen.empty()) return;
    const DebugAccess access;
    if (!access.raised()) return;
    for (uint32_t pid : unseen) {
        errno = 0;
        const std::optional<uint64_t> ticks = ReadStartTicks(pid);
        starts_[pid] = StartOf(ticks, errno);
    }
}

OwnerStart SocketOwnership::StartOf(const std::optional<uint64_t>& ticks, int error) {
    OwnerStart start;
    start.fileTime = FileTimeOfStart(ticks);
    // A process whose folder is gone has ended; any other failure leaves
    // its start unknown but the process there.
    start.ended = !ticks && (error == ENOENT || error == ESRCH);
    return start;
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
    ReadStarts(owners);
    // An owner that has ended since the scan shows no image either.
    std::vector<uint32_t> present;
    std::vector<uint32_t> ended;
    for (uint32_t pid : owners) (starts_.at(pid).ended ? ended : present).push_back(pid);
    for (OwnedSocket& owned : sockets)
        owned.openedAt = owned.owningPid == 0 ? BootFileTime() : starts_.at(owned.owningPid).fileTime;
    return ReadImages(present, ended);
}

}  // namespace lystrel::linux
