// The kernel's own answer to "which process holds which socket": a task_file
// BPF iterator (bpf/socket_holders.bpf.c) that runs in the kernel over every
// task's descriptor table in one pass, where the /proc walk makes one system
// call per descriptor. It gives the same holdings as the walk: each process
// that holds a socket in its own table or in the table of one of its threads
// (unshare(CLONE_FILES)), numbered as the run's /proc numbers it.
#pragma once

#include <cstdint>
#include <vector>

#include "process_identity.h"

namespace lystrel::linux {

/// A socket in a process's descriptor table.
struct SocketHolding {
    /// The socket's inode number.
    uint64_t inode = 0;
    /// The process (the thread group, never a thread of it), numbered as
    /// the run's own /proc numbers it.
    uint32_t pid = 0;
    /// The process's start in clock ticks after boot, as its /proc/PID/stat
    /// gives it: with the pid, it names one process, where the pid alone
    /// may by now name another. kUnknownStart or kEndedStart when not known.
    uint64_t start = kUnknownStart;
};

/// Whether the run may take its socket holders from the owner iterator: the
/// readers read the live system (ReadsLiveSystem), the debug privilege is enabled,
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
