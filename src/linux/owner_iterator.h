// The kernel's own answer to "which process holds which socket": a task_file
// BPF iterator (bpf/socket_holders.bpf.c) that runs in the kernel over every
// task's descriptor table in one pass, where the /proc walk makes one system
// call per descriptor. It gives the same holdings as the walk: each process
// that holds a socket in its own table or in the table of one of its threads
// (unshare(CLONE_FILES)), numbered as the run's /proc numbers it.
#pragma once

#include <vector>

#include "kernel_socket.h"

namespace lystrel::linux {

/// Whether the run may take its socket holders from the owner iterator: the
/// readers read the live system (root "/"), the debug privilege is enabled,
/// so that the walk would read every process and the iterator shows no
/// more than it, the process holds the iterator's capabilities
/// (debug_capabilities.h), and /proc is the one of the run's own pid
/// namespace, whose numbers the iterator gives.
bool OwnerIteratorAllowed();

/// Loads the owner iterator and reads one pass of it into `holdings`, the
/// capabilities effective only meanwhile. False, with `holdings` empty, when
/// it cannot load (no BTF, no task_file iterator, lockdown, no permission)
/// or its read fails: the caller then walks /proc. Nothing stays loaded.
bool ReadKernelSocketHoldings(std::vector<SocketHolding>& holdings);

}  // namespace lystrel::linux
