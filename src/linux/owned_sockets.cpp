// Joins the kernel's socket tables with the processes that hold the sockets.
#include "owned_sockets.h"
#include "owned_sockets_testing.h"

#include <unistd.h>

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

    // Reads the start times of the owners not read since the last scan, each
    // once: by the caller's own rights, and for the processes those rights
    // cannot see, once more inside one DebugAccess scope. An owner whose stat
    // cannot be read even so has ended since the scan: its start stays
    // unknown (kUnknownOpeningTime), never the boot time.
    void ReadStartFileTimes(const std::vector<uint32_t>& pids) {
        if (pids.empty()) return;
        BootSeconds();  // read by the user's own rights, before any scope
        std::vector<uint32_t> unseen;
        for (uint32_t pid : pids) {
            if (startFileTimes.count(pid) != 0) continue;
            errno = 0;
            const std::optional<uint64_t> ticks = ReadStartTicks(pid);
            if (!ticks && UnseenByOwnRights(errno)) {
                unseen.push_back(pid);
                continue;
            }
            startFileTimes.emplace(pid, FileTimeOfStart(ticks));
        }
        if (unseen.empty()) return;
        const DebugAccess access;
        for (uint32_t pid : unseen)
            startFileTimes.emplace(pid, FileTimeOfStart(access.raised() ? ReadStartTicks(pid) : std::nullopt));
    }

    uint64_t FileTimeOfStart(const std::optional<uint64_t>& ticks) {
        const std::optional<uint64_t>& seconds = BootSeconds();
        return ticks && seconds ? FileTimeAfterBoot(*seconds, *ticks, ClockTicksPerSecond()) : kUnknownOpeningTime;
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
    }
    std::vector<uint32_t> owners;
    owners.reserve(sockets.size());
    for (const OwnedSocket& owned : sockets)
        if (owned.owningPid != 0) owners.push_back(owned.owningPid);
    state.ReadStartFileTimes(owners);
    // An owner that has ended since the scan shows no image either.
    std::vector<uint32_t> present;
    std::vector<uint32_t> ended;
    present.reserve(owners.size());
    for (OwnedSocket& owned : sockets) {
        if (owned.owningPid == 0) {
            owned.openedAt = state.BootFileTime();
            continue;
        }
        owned.openedAt = state.startFileTimes.at(owned.owningPid);
        (owned.openedAt != kUnknownOpeningTime ? present : ended).push_back(owned.owningPid);
    }
    KeepImages(present, ended);
}

unsigned OwnerScanCount() { return State().scans; }

}  // namespace lystrel::kernel
