/*
 * Opens real sockets on a loopback address and records what a test needs to find them again: the
 * descriptor, the socket's inode, the family, the protocol and the port the kernel chose. Each
 * public opener is a thin call into one helper. That helper creates the socket, can pin it to a
 * device, binds it, can make it listen, and then reads back the bound address. If any step fails,
 * it closes the descriptor and returns a result whose fd is -1, with errno left from the failing
 * step. LoopbackSockets keeps only the opens that succeeded and closes them all when it is
 * destroyed.
 */
#include "loopback_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lystrel::test {
namespace {

// Closes fd and keeps the errno of the failure that led here.
void CloseKeepingErrno(int fd) {
    // close may set errno itself; restoring the saved value lets a caller such as
    // LoopbackSockets::Open report the call that really failed.
    const int error = errno;
    close(fd);
    errno = error;
}

// Binds to ::1, or to the IPv4 address `address4` (host order) and `port`.
LoopbackSocket OpenBound(bool ipv6, int type, bool listening, const char* device,
                         uint32_t address4 = INADDR_LOOPBACK, uint16_t port = 0) {
    LoopbackSocket result;
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return result;
    // The option length counts the device name's terminating NUL as well.
    if (device != nullptr && setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, std::strlen(device) + 1) != 0) {
        CloseKeepingErrno(fd);
        return result;
    }
    // Zeroing leaves the IPv6 port, flow info and scope id at 0, so ::1 is always bound on an
    // ephemeral port; address4 and port apply to IPv4 only.
    sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    socklen_t length;
    if (ipv6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_loopback;
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(address4);
        address->sin_port = htons(port);
        length = sizeof *address;
    }
    // getsockname overwrites storage with the bound address, which is how a requested port of 0
    // becomes the ephemeral port read out below; listeners get a backlog of 4.
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || (listening && listen(fd, 4) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        CloseKeepingErrno(fd);
        return result;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        CloseKeepingErrno(fd);
        return result;
    }
    result.fd = fd;
    result.inode = status.st_ino;
    result.ipv6 = ipv6;
    // type carries no SOCK_CLOEXEC here (it was or-ed in only for socket), so a stream socket
    // compares equal.
    result.tcp = type == SOCK_STREAM;
    result.port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return result;
}

}  // namespace

LoopbackSocket OpenTcpListener(bool ipv6, const char* device) { return OpenBound(ipv6, SOCK_STREAM, true, device); }
LoopbackSocket OpenUdpSocket(bool ipv6, const char* device) { return OpenBound(ipv6, SOCK_DGRAM, false, device); }
LoopbackSocket OpenTcpBound(bool ipv6) { return OpenBound(ipv6, SOCK_STREAM, false, nullptr); }
LoopbackSocket OpenTcpListenerAt(uint32_t address, uint16_t port) {
    return OpenBound(false, SOCK_STREAM, true, nullptr, address, port);
}

void CloseSocket(LoopbackSocket& socket) {
    if (socket.fd >= 0) close(socket.fd);
    socket.fd = -1;
}

// CloseSocket skips descriptors already at -1 and resets each one, so a socket closed earlier
// through CloseSocket is not closed twice.
LoopbackSockets::~LoopbackSockets() {
    for (LoopbackSocket& socket : sockets_) CloseSocket(socket);
}

std::string LoopbackSockets::Open(bool ipv6, bool tcp, int* error) {
    // Cleared first, so *error reads 0 rather than a stale value if the failing call somehow left
    // errno untouched.
    errno = 0;
    const LoopbackSocket opened = tcp ? OpenTcpListener(ipv6) : OpenUdpSocket(ipv6);
    if (opened.fd < 0) {
        *error = errno;
        return std::string(tcp ? "TCP " : "UDP ") + (ipv6 ? "[::1]" : "127.0.0.1") + ": " + std::strerror(errno);
    }
    // Only sockets that opened are kept, so the destructor never sees a -1 descriptor from a
    // failed Open.
    sockets_.push_back(opened);
    return std::string();
}

}  // namespace lystrel::test
