// Parses the socket tables of /proc/net.
#include "proc_net.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "files.h"
#include "text_parse.h"
#include "root.h"

namespace lystrel::linux {
namespace {

// Exactly `digits` hexadecimal digits (at most 8).
bool ParseHex(std::string_view text, size_t digits, uint32_t& value) {
    if (text.size() != digits) return false;
    value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) return false;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return true;
}

// "ADDRESS:PORT" with the address as 8 (IPv4) or 32 (IPv6) hex digits, each
// 32-bit word printed from its host-order value.
bool ParseEndpoint(std::string_view text, SocketFamily family, KernelSocket& socket) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view address = text.substr(0, colon);
    const size_t words = family == SocketFamily::IPv4 ? 1 : 4;
    if (address.size() != words * 8) return false;
    for (size_t word = 0; word < words; ++word) {
        uint32_t value = 0;
        if (!ParseHex(address.substr(word * 8, 8), 8, value)) return false;
        std::memcpy(socket.address + word * 4, &value, 4);
    }
    uint32_t port = 0;
    if (!ParseHex(text.substr(colon + 1), 4, port)) return false;
    socket.port = static_cast<uint16_t>(port);
    return true;
}

const char* FileName(SocketFamily family, SocketProtocol protocol) {
    if (protocol == SocketProtocol::TCP) return family == SocketFamily::IPv4 ? "/proc/net/tcp" : "/proc/net/tcp6";
    return family == SocketFamily::IPv4 ? "/proc/net/udp" : "/proc/net/udp6";
}

}  // namespace

std::optional<KernelSocket> ParseProcNetLine(std::string_view line, SocketFamily family,
                                             SocketProtocol protocol) {
    KernelSocket socket;
    socket.family = family;
    socket.protocol = protocol;

    // The slot number, "N:".
    const std::string_view slot = NextToken(line);
    if (slot.size() < 2 || slot.back() != ':') return std::nullopt;
    for (size_t i = 0; i + 1 < slot.size(); ++i)
        if (slot[i] < '0' || slot[i] > '9') return std::nullopt;

    if (!ParseEndpoint(NextToken(line), family, socket)) return std::nullopt;
    KernelSocket remote;
    if (!ParseEndpoint(NextToken(line), family, remote)) return std::nullopt;
    uint32_t state = 0;
    if (!ParseHex(NextToken(line), 2, state)) return std::nullopt;
    socket.state = static_cast<uint8_t>(state);
    // Queues, timer and retransmits, then the uid and the timeout come
    // before the inode. A uid that is not a number leaves it unknown.
    for (int skipped = 0; skipped < 3; ++skipped)
        if (NextToken(line).empty()) return std::nullopt;
    const std::string_view uid = NextToken(line);
    if (uid.empty() || NextToken(line).empty()) return std::nullopt;
    const std::optional<uint64_t> uidValue = ParseDecimal(uid);
    if (uidValue && *uidValue < kUnknownUid) socket.uid = static_cast<uint32_t>(*uidValue);
    const std::optional<uint64_t> inode = ParseDecimal(NextToken(line));
    if (!inode) return std::nullopt;
    socket.inode = *inode;
    return socket;
}

void ParseProcNetTable(std::string_view text, SocketFamily family, SocketProtocol protocol,
                       std::vector<KernelSocket>& sockets) {
    // The kernel writes these files a page at a time and finds its place again
    // by counting lines, so a socket opened or closed between two reads can
    // make a line appear twice. A socket's inode is unique: a repeated nonzero
    // inode is the same socket again.
    std::unordered_set<uint64_t> seen;
    while (!text.empty()) {
        const std::string_view line = NextLine(text);
        std::optional<KernelSocket> socket = ParseProcNetLine(line, family, protocol);
        if (!socket) continue;
        if (protocol == SocketProtocol::TCP && socket->state != kKernelStateListen) continue;
        if (socket->inode != 0 && !seen.insert(socket->inode).second) continue;
        sockets.push_back(*socket);
    }
}

bool ReadProcNetSockets(SocketFamily family, SocketProtocol protocol, std::vector<KernelSocket>& sockets) {
    sockets.clear();
    std::string text;
    // The kernel alone sets a socket table's size: it has no limit.
    if (!ReadFile(HostPath(FileName(family, protocol)), FileRole::ProcNet, text, SIZE_MAX)) return false;
    ParseProcNetTable(text, family, protocol, sockets);
    return true;
}

}  // namespace lystrel::linux
