// Joins the kernel's socket tables with the processes that hold the sockets.
#include "owned_sockets.h"

#include <unistd.h>

#include <optional>

#include "proc_net.h"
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

void SocketOwnership::AssignOwners(std::vector<OwnedSocket>& sockets) {
    // A scan made by this call is fresh enough; an older one is refreshed
    // once when it does not know one of the sockets and a new scan could
    // find its holder.
    bool scannedNow = false;
    bool listedProcesses = false;
    if (!index_.Scanned()) {
        Rescan();
        scannedNow = true;
    }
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
        owned.ownerStart = pid ? index_.StartOf(*pid) : kUnknownStart;
    }
}

}  // namespace lystrel::linux
