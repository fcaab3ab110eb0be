// The Linux counterpart of the debug privilege: CAP_SYS_PTRACE and
// CAP_DAC_READ_SEARCH, which let a process read other users' /proc/PID/fd
// and /proc/PID/exe, and see their processes at all where /proc is mounted
// with hidepid.
//
// Given to the binary as file capabilities, they make it a privilege
// boundary, so they are in force only where they are needed. Enabling the
// privilege keeps them permitted and marks them for use; they enter the
// effective set only inside a DebugAccess scope, which the readers open
// around the listing of /proc and of descriptor folders, and around the
// reads of a found process's exe link, stat, status and cgroup files that
// the caller's own rights could not see, and leave it when the scope ends.
// Capabilities belong to a thread: the owner walk's threads, started inside
// a scope, hold them from their start to their end, which may come after
// the scope that started them has lowered its own thread's (a walk begun
// beside the first table); they do nothing but read /proc.
// Everything else (systemd's bus, the time zone, every write) runs
// without them. Capabilities that the process starts with in its effective
// set count as the privilege enabled, and are lowered at the first use of
// this module. Capabilities that the kernel refuses to lower are given up
// for the rest of the run; should it refuse that too, the run ends at once
// with status 1 rather than go on with them in force.
//
// The owner iterator (owner_iterator.h) needs CAP_BPF and CAP_PERFMON, or
// CAP_SYS_ADMIN, to be loaded and read. Held in the permitted set, they are
// lowered at the first use of this module like the debug capabilities, and
// enter the effective set only inside an OwnerIteratorAccess scope, around
// the load and the read.
//
// A process whose effective set holds CAP_DAC_OVERRIDE at that first use
// (root) reads every file whatever these two say, so lowering them would
// protect nothing and cost two capset calls for every process opened: there
// the privilege works as it always has, enabling raises the capabilities
// into the effective set and disabling lowers them.
#pragma once

#include <cerrno>
#include <cstdint>

namespace lystrel::linux {

/// Enables the privilege when the process holds both capabilities in its
/// permitted set; otherwise changes nothing. The effective set stays without
/// them. Never fails visibly: without the privilege, the run reads what the
/// user's own rights show.
void EnableDebugAccess();

/// Whether the privilege is enabled.
bool DebugAccessEnabled();

/// Whether a DebugAccess scope would raise the capabilities: the privilege
/// is enabled and the process does not read every file anyway (root).
bool DebugAccessRaises();

/// Takes both capabilities out of the effective set, whatever the process
/// started with; the permitted set keeps them. Readers of files that others
/// may write call it first.
void EnsureDebugCapabilitiesLowered();

/// Whether a read of another process's /proc entry failed with an errno
/// that the caller's own rights may give where the debug capabilities would
/// not: the entry is not theirs to read (EACCES, EPERM), or /proc is mounted
/// with hidepid and hides the whole process from them (ENOENT). Such a read
/// of a process the owner scan found is made once more inside a DebugAccess
/// scope; a process that has truly ended answers ENOENT both times.
inline bool UnseenByOwnRights(int error) { return error == ENOENT || error == EACCES || error == EPERM; }

/// While it lives, both capabilities are effective when the privilege is
/// enabled; when it ends they are lowered again, also when an exception
/// passes. Scopes do not nest.
class DebugAccess {
public:
    DebugAccess();
    ~DebugAccess();
    DebugAccess(const DebugAccess&) = delete;
    DebugAccess& operator=(const DebugAccess&) = delete;
    /// Whether this scope raised the capabilities: a read the caller's own
    /// rights were denied is then worth trying again.
    bool raised() const { return raised_; }

private:
    bool raised_ = false;
};

/// Whether the process holds, in its permitted set, what loading and
/// reading the owner iterator needs: CAP_BPF and CAP_PERFMON, or
/// CAP_SYS_ADMIN.
bool OwnerIteratorCapabilitiesHeld();

/// While it lives, the capabilities that load and read the owner iterator
/// are effective (CAP_BPF and CAP_PERFMON where the process holds both, else
/// CAP_SYS_ADMIN); when it ends, those it raised are lowered again. It does
/// not nest with a DebugAccess scope.
class OwnerIteratorAccess {
public:
    OwnerIteratorAccess();
    ~OwnerIteratorAccess();
    OwnerIteratorAccess(const OwnerIteratorAccess&) = delete;
    OwnerIteratorAccess& operator=(const OwnerIteratorAccess&) = delete;
    /// Whether the capabilities are effective in this scope.
    bool held() const { return held_; }

private:
    uint64_t raised_ = 0;
    bool held_ = false;
};

}  // namespace lystrel::linux
