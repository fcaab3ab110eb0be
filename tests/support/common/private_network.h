// A network namespace for the cases whose sockets and tables must be their
// own: in a namespace of its own a case sees only the sockets that it and its
// children open, whatever else the machine opens and closes meanwhile.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace lystrel::test {

/// Moves this process into a new network namespace whose only interface,
/// loopback, is up. Empty on success, else why not (it needs root's rights);
/// the process then stays in the network it was in.
std::string EnterPrivateNetwork();

/// Moves this process into the network namespace of the process that has
/// the pid `pid` and started `start` clock ticks after boot (field 22 of
/// its stat), through a handle on it: a pid given since to another process
/// is never entered. Empty on success, else why not.
std::string EnterNetworkOf(pid_t pid, uint64_t start);

}  // namespace lystrel::test
