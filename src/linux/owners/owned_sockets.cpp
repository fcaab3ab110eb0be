// Joins the kernel's socket tables with the processes that hold the sockets.
#include "owned_sockets.h"

#include <unistd.h>

#include <optional>

#include "proc_net.h"
#include "root.h"
#include "socket_diag.h"
#include "socket_owners.h"

namespace lystrel::linux {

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

bool SocketOwnership::RescanCouldFind(const std::vector<OwnedSocket>& sockets) const {
    if (index_.Complete()) return true;
    const uint32_t caller = static_cast<uint32_t>(geteuid());
    for (const OwnedSocket& owned : sockets)
        if (owned.owningPid == 0 && owned.socket.inode != 0 && owned.socket.uid == caller) return true;
    return false;
}

bool SocketOwnership::Assign(std::vector<OwnedSocket>& sockets) const {
    bool unknown = false;
    for (OwnedSocket& owned : sockets) {
        const KernelSocket& kernelSocket = owned.socket;
        std::optional<uint32_t> pid;
        if (kernelSocket.inode != 0) {
            pid = index_.OwnerOf(kernelSocket.inode, kernelSocket.uid);
            if (!pid) unknown = true;
        }
        owned.owningPid = pid ? *pid : 0;
        owned.ownerStart = pid ? index_.StartOf(*pid) : kUnknownStart;
        owned.ownerFolderUser = pid ? index_.FolderUserOf(*pid) : std::nullopt;
    }
    return unknown;
}

void SocketOwnership::BeginScan() {
    if (index_.Scanned() || begunEarly_) return;
    begunEarly_ = index_.BeginScan();
    if (begunEarly_) ++scans_;
}

void SocketOwnership::AssignOwners(std::vector<OwnedSocket>& sockets) {
    // A scan that this call makes after the table was read knows every
    // socket of it that a process still holds. One that began earlier may
    // not know sockets made since.
    bool fresh = false;
    if (!index_.Scanned()) {
        fresh = !begunEarly_;
        if (fresh) ++scans_;
        begunEarly_ = false;
        index_.Scan();
    }
    if (!Assign(sockets) || fresh) return;
    if (index_.AddAppearedProcesses()) {
        ++additions_;
        if (!Assign(sockets)) return;
    }
    if (scans_ < 2 && RescanCouldFind(sockets)) {
        ++scans_;
        index_.Scan();
        Assign(sockets);
    }
}

}  // namespace lystrel::linux
