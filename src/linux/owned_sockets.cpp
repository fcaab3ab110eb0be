// Joins the kernel's socket tables with the processes that hold the sockets.
#include "owned_sockets.h"
#include "owned_sockets_testing.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "proc_net.h"
#include "process_images.h"
#include "process_start.h"
#include "root.h"
#include "socket_diag.h"
#include "socket_owners.h"

namespace lystrel::kernel {
namespace {

// What the reads learn once per run and keep: the owner index, the boot time
// and the start times of owners. Reset when the readers' root changes.
struct OwnerState {
    std::string root;
    SocketOwnerIndex owners;
    unsigned scans = 0;
    bool bootRead = false;
    std::optional<uint64_t> bootSeconds;
    std::unordered_map<uint32_t, uint64_t> startFileTimes;

    void Rescan() {
        ++scans;
        owners.Scan();
        // A pid seen again may belong to a new process.
        startFileTimes.clear();
    }

    const std::optional<uint64_t>& BootSeconds() {
        if (!bootRead) {
            bootSeconds = ReadBootTime();
            bootRead = true;
        }
        return bootSeconds;
    }

    // The boot time; 0 (1601) when /proc/stat does not tell it.
    uint64_t BootFileTime() {
        const std::optional<uint64_t>& seconds = BootSeconds();
        return seconds ? FileTimeAfterBoot(*seconds, 0, ClockTicksPerSecond()) : 0;
    }

    // The owner's start time; the boot time when its stat cannot be read.
    uint64_t StartFileTime(uint32_t pid) {
        auto found = startFileTimes.find(pid);
        if (found != startFileTimes.end()) return found->second;
        const std::optional<uint64_t> ticks = ReadStartTicks(pid);
        const std::optional<uint64_t>& seconds = BootSeconds();
        const uint64_t value =
            ticks && seconds ? FileTimeAfterBoot(*seconds, *ticks, ClockTicksPerSecond()) : BootFileTime();
        startFileTimes.emplace(pid, value);
        return value;
    }
};

OwnerState& State() {
    static OwnerState state;
    if (state.root != Root()) {
        state = OwnerState();
        state.root = Root();
    }
    return state;
}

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

void AssignOwners(std::vector<OwnedSocket>& sockets) {
    OwnerState& state = State();
    // A scan made by this call is fresh enough; an older one is refreshed
    // once when it does not know one of the sockets and a new scan could
    // find its holder.
    bool scannedNow = false;
    bool listedProcesses = false;
    if (!state.owners.Scanned()) {
        state.Rescan();
        scannedNow = true;
    }
    for (OwnedSocket& owned : sockets) {
        const KernelSocket& kernelSocket = owned.socket;
        std::optional<uint32_t> pid;
        if (kernelSocket.inode != 0) {
            pid = state.owners.OwnerOf(kernelSocket.inode, kernelSocket.uid);
            if (!pid && !scannedNow && RescanCouldFind(state.owners, kernelSocket, listedProcesses)) {
                state.Rescan();
                scannedNow = true;
                pid = state.owners.OwnerOf(kernelSocket.inode, kernelSocket.uid);
            }
        }
        owned.owningPid = pid ? *pid : 0;
        owned.openedAt = pid ? state.StartFileTime(*pid) : state.BootFileTime();
    }
    std::vector<uint32_t> owners;
    owners.reserve(sockets.size());
    for (const OwnedSocket& owned : sockets)
        if (owned.owningPid != 0) owners.push_back(owned.owningPid);
    KeepImages(owners);
}

unsigned OwnerScanCount() { return State().scans; }

}  // namespace lystrel::kernel
