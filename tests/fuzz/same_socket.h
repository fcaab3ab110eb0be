// Whether two sockets read from the kernel's tables are the same in every
// field a parser fills, for the fuzz targets that parse a table twice.
#pragma once

#include <cstring>

#include "kernel_socket.h"

namespace lystrel::test {

inline bool SameSocket(const linux::KernelSocket& a, const linux::KernelSocket& b) {
    return a.family == b.family && a.protocol == b.protocol && a.state == b.state &&
           std::memcmp(a.address, b.address, sizeof a.address) == 0 && a.port == b.port &&
           a.interfaceIndex == b.interfaceIndex && a.inode == b.inode;
}

}  // namespace lystrel::test
