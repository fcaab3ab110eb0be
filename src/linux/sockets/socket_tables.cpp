// Picks the source of a socket table.
#include "socket_tables.h"

#include "proc_net.h"
#include "root.h"
#include "socket_diag.h"

namespace lystrel::linux {

bool ReadSocketTable(SocketFamily family, SocketProtocol protocol, std::vector<KernelSocket>& sockets) {
    sockets.clear();
    // Netlink describes the live kernel, which no fixture tree stands for.
    return (ReadsLiveSystem() && DumpKernelSockets(family, protocol, sockets)) ||
           ReadProcNetSockets(family, protocol, sockets);
}

}  // namespace lystrel::linux
