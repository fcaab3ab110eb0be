// Points at which the layer's system calls can be made to fail. The layer
// asks Faulted right before each call that can fail and, when it answers
// true, takes the call's failure path with the errno that Faulted set. Only
// tests arm a fault, through fault_injection_testing.h, whose definitions
// only test programs link; the program never does, and disarmed each point
// costs one test of a global pointer.
#pragma once

namespace lystrel::linux {

/// The system calls of the layer that can fail, one value per call site kind.
enum class Fault {
    NetlinkSocket,        ///< socket() of the NETLINK_SOCK_DIAG socket.
    NetlinkSend,          ///< sendto() of the dump request.
    NetlinkReceive,       ///< recv() of a dump reply datagram.
    ProcNetOpen,          ///< open() of a socket table of /proc/net.
    ProcNetRead,          ///< read() of such a table.
    ProcFileOpen,         ///< open() of /proc/stat, /proc/PID/stat or /proc/PID/status.
    ProcFileRead,         ///< read() of such a file.
    ProcDirectoryOpen,    ///< open() of /proc for the socket owner scan.
    FdDirectoryOpen,      ///< openat() of /proc/PID/fd, relative to /proc/PID.
    DirectoryRead,        ///< getdents64() of /proc or of /proc/PID/task for the owner scan.
    TaskDirectoryOpen,    ///< openat() of /proc/PID/task, for threads with tables of their own.
    FdDirectoryRead,      ///< getdents64() of /proc/PID/fd or /proc/PID/task/TID/fd.
    FdLinkRead,           ///< readlinkat() of a /proc/PID/fd link.
    OwnerIteratorLoad,    ///< the load of the owner iterator, up to its first read.
    OwnerIteratorRead,    ///< read() of the owner iterator's records.
    ExeLinkRead,          ///< readlinkat() of /proc/PID/exe.
    SystemdCheck,         ///< stat() of /run/systemd/system.
    ServiceProcListing,   ///< open() of /proc for the service scan.
    ServiceProcEntry,     ///< getdents64() of that listing.
    CgroupFileOpen,       ///< open() of /proc/PID/cgroup.
    CgroupFileRead,       ///< read() of /proc/PID/cgroup.
    BusConnect,           ///< sd_bus_start() of a connection to systemd.
    CapabilityGet,        ///< capget().
    CapabilitySet,        ///< capset().
    ProcessFolderOpen,    ///< openat() of /proc/PID by the owner walk and the service scan.
    IdentityFileOpen,     ///< open() of /proc/PID/stat through that folder, for the process's start.
    IdentityFileRead,     ///< read() of that file.
    OwnerFolderOpen,      ///< open() of /proc/PID for the reads of an owner's start and image.
    Count
};

namespace detail {
/// Set by a test that armed or watches faults (fault_injection_testing.cpp);
/// null in the program.
extern bool (*faultHook)(Fault fault);
}  // namespace detail

/// True when a test armed the fault for this call: errno is then set to the
/// armed error and the caller acts as if the call failed. Always false, at
/// the cost of one branch, when nothing is armed.
inline bool Faulted(Fault fault) { return detail::faultHook != nullptr && detail::faultHook(fault); }

/// Whether a test armed or watches faults: their counts follow the order of
/// the calls, so the run then makes its calls from one thread.
inline bool FaultsArmed() { return detail::faultHook != nullptr; }

}  // namespace lystrel::linux
