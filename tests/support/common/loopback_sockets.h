// Real loopback sockets for the live tests, behind a header free of host
// socket declarations (the Win32 declarations clash with them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lystrel::test {

/// A socket bound to 127.0.0.1 (ipv6 false) or ::1 on an ephemeral port.
struct LoopbackSocket {
    int fd = -1;
    uint16_t port = 0;
    uint64_t inode = 0;
    bool ipv6 = false;
    /// A TCP socket (listening or only bound); false for UDP.
    bool tcp = false;
};

/// A TCP socket listening on the loopback address; with `device`, bound to
/// that network device first. fd stays -1 on failure, with errno set.
LoopbackSocket OpenTcpListener(bool ipv6, const char* device = nullptr);
/// A bound UDP socket on the loopback address; `device` as above.
LoopbackSocket OpenUdpSocket(bool ipv6, const char* device = nullptr);
/// A bound TCP socket that does not listen.
LoopbackSocket OpenTcpBound(bool ipv6);
/// A TCP listener on the IPv4 address `address` (host byte order, within
/// 127.0.0.0/8) and `port` (0: an ephemeral one).
LoopbackSocket OpenTcpListenerAt(uint32_t address, uint16_t port);
void CloseSocket(LoopbackSocket& socket);

/// The sockets a test holds while it runs a program that must list them,
/// closed when the set goes away.
class LoopbackSockets {
public:
    LoopbackSockets() = default;
    LoopbackSockets(const LoopbackSockets&) = delete;
    LoopbackSockets& operator=(const LoopbackSockets&) = delete;
    ~LoopbackSockets();

    /// Opens a TCP listener or a bound UDP socket on the family's loopback
    /// address and an ephemeral port. Empty on success; otherwise why it
    /// failed, with *error set to the failing call's errno.
    std::string Open(bool ipv6, bool tcp, int* error);

    const std::vector<LoopbackSocket>& Sockets() const { return sockets_; }

private:
    std::vector<LoopbackSocket> sockets_;
};

}  // namespace lystrel::test
