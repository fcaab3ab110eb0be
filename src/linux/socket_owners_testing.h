// What tests read of a socket owner index that the program has no use for.
// Only tests include this header.
#pragma once

#include <cstddef>

#include "socket_owners.h"

namespace lystrel::linux {

/// How many distinct socket inodes the index's last scan found.
size_t ScannedInodeCount(const SocketOwnerIndex& index);

}  // namespace lystrel::linux
