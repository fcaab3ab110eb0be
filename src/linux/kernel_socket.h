// A socket as the Linux kernel describes it, and a process that holds one,
// in a form that depends on no host header.
#pragma once

#include <cstdint>

namespace lystrel::linux {

enum class SocketFamily : uint8_t { IPv4, IPv6 };
enum class SocketProtocol : uint8_t { TCP, UDP };

/// The TCP state number the kernel gives a listening socket.
constexpr uint8_t kKernelStateListen = 10;

/// A socket's uid when its source does not tell it.
constexpr uint32_t kUnknownUid = UINT32_MAX;

/// One local socket of the kernel's tables.
struct KernelSocket {
    SocketFamily family = SocketFamily::IPv4;
    SocketProtocol protocol = SocketProtocol::TCP;
    /// The kernel's state number (TCP numbering, also used for UDP).
    uint8_t state = 0;
    /// Network byte order; IPv4 uses the first 4 bytes.
    uint8_t address[16] = {};
    /// Host byte order.
    uint16_t port = 0;
    /// The interface the socket is bound to, 0 for none.
    uint32_t interfaceIndex = 0;
    /// The socket's inode number, which names it in /proc/PID/fd.
    uint64_t inode = 0;
    /// The user that created the socket, as the kernel keeps it.
    uint32_t uid = kUnknownUid;
};

/// A holder's start when the scan could not read it: whatever process later
/// reads under its pid is taken for it.
constexpr uint64_t kUnknownStart = UINT64_MAX;
/// A holder's start when it ended right after its descriptors were read: no
/// process read later under its pid is taken for it.
constexpr uint64_t kEndedStart = UINT64_MAX - 1;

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

/// The key that tells a process apart from any other given the same pid,
/// from its start in clock ticks: never 0, which stands for a start not
/// known.
inline uint64_t StartKey(uint64_t start) { return start >= kEndedStart ? 0 : start + 1; }

}  // namespace lystrel::linux
