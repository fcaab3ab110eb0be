// One of the kernel's socket tables, from the source that can give it.
#pragma once

#include <vector>

#include "kernel_socket.h"

namespace lystrel::linux {

/// Reads the family's and protocol's sockets (TCP: listeners; UDP: all).
/// On the live system the kernel is asked over netlink, falling back to
/// /proc/net when that fails; in a fixture tree its /proc/net is read.
/// False when neither source can be read; running out of descriptors or
/// memory throws (files.h).
bool ReadSocketTable(SocketFamily family, SocketProtocol protocol, std::vector<KernelSocket>& sockets);

}  // namespace lystrel::linux
