// The netlink reply parser on built buffers, and one live dump.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "loopback_sockets.h"
#include "socket_diag.h"

namespace lystrel::test {
namespace {

using namespace lystrel::linux;

// Appends one netlink message with the given body, padded to 4 bytes.
void AppendMessage(std::vector<uint8_t>& buffer, uint16_t type, const void* body, size_t bodySize) {
    // The header is zeroed so its flags, sequence and pid stay 0; nlmsg_len counts header and body
    // but not the padding, while the buffer grows by NLMSG_ALIGN of it, so a 2-byte body gives
    // nlmsg_len 16 + 2 = 18 and appends 20 bytes, the last two left zero by resize.
    nlmsghdr header;
    std::memset(&header, 0, sizeof header);
    header.nlmsg_len = static_cast<uint32_t>(sizeof header + bodySize);
    header.nlmsg_type = type;
    const size_t at = buffer.size();
    buffer.resize(at + NLMSG_ALIGN(header.nlmsg_len), 0);
    std::memcpy(&buffer[at], &header, sizeof header);
    // Guarded because with an empty body the index at + sizeof header is one past the buffer's
    // end.
    if (bodySize) std::memcpy(&buffer[at + sizeof header], body, bodySize);
}

// Builds a zeroed record; the destination port is always 9, and the ports go in network order, so
// the parser must swap them back for 8080 to read 8080. Any family but AF_INET gets the 16-byte
// address starting 0xfe, 0x80 and ending in 1, AF_UNIX included.
inet_diag_msg Message(uint8_t family, uint8_t state, uint16_t port, uint32_t inode, uint32_t interfaceIndex) {
    inet_diag_msg message;
    std::memset(&message, 0, sizeof message);
    message.idiag_family = family;
    message.idiag_state = state;
    message.id.idiag_sport = htons(port);
    message.id.idiag_dport = htons(9);
    message.id.idiag_if = interfaceIndex;
    message.idiag_inode = inode;
    if (family == AF_INET) {
        const uint8_t address[4] = {127, 0, 0, 1};
        std::memcpy(message.id.idiag_src, address, 4);
    } else {
        const uint8_t address[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        std::memcpy(message.id.idiag_src, address, 16);
    }
    return message;
}

// The middle record has state 1 and is dropped by the TCP parse, so the two kept sockets keep
// buffer order: the IPv4 one at index 0, the IPv6 one at index 1. Done shows the parser stopped on
// NLMSG_DONE, which carries a 4-byte zero body here.
TEST(ParseSocketDiagReply, ReadsMessagesUntilDone) {
    std::vector<uint8_t> buffer;
    const inet_diag_msg v4 = Message(AF_INET, 10, 8080, 4242, 0);
    inet_diag_msg v6 = Message(AF_INET6, 10, 443, 77, 3);
    v6.idiag_uid = 1000;
    const inet_diag_msg established = Message(AF_INET, 1, 1, 5, 0);
    AppendMessage(buffer, SOCK_DIAG_BY_FAMILY, &v4, sizeof v4);
    AppendMessage(buffer, SOCK_DIAG_BY_FAMILY, &established, sizeof established);
    AppendMessage(buffer, SOCK_DIAG_BY_FAMILY, &v6, sizeof v6);
    int zero = 0;
    AppendMessage(buffer, NLMSG_DONE, &zero, sizeof zero);

    std::vector<KernelSocket> sockets;
    ASSERT_EQ(DiagReplyStatus::Done, ParseSocketDiagReply(buffer.data(), buffer.size(), SocketProtocol::TCP, sockets));
    ASSERT_EQ(2u, sockets.size());  // the established one is not a listener
    EXPECT_EQ(SocketFamily::IPv4, sockets[0].family);
    EXPECT_EQ(8080, sockets[0].port);
    EXPECT_EQ(4242u, sockets[0].inode);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(loopback, sockets[0].address, 4));
    EXPECT_EQ(SocketFamily::IPv6, sockets[1].family);
    EXPECT_EQ(3u, sockets[1].interfaceIndex);
    EXPECT_EQ(0xfe, sockets[1].address[0]);
    EXPECT_EQ(1, sockets[1].address[15]);
    EXPECT_EQ(0u, sockets[0].uid);
    EXPECT_EQ(1000u, sockets[1].uid);
}

// With no NLMSG_DONE the buffer just ends after the last record, so the parser answers More,
// asking for another read; for UDP both state 7 and state 1 are kept, unlike the TCP filter above.
TEST(ParseSocketDiagReply, UdpKeepsEveryStateAndAskesForMore) {
    std::vector<uint8_t> buffer;
    const inet_diag_msg unconnected = Message(AF_INET, 7, 53, 1, 0);
    const inet_diag_msg connected = Message(AF_INET, 1, 54, 2, 0);
    AppendMessage(buffer, SOCK_DIAG_BY_FAMILY, &unconnected, sizeof unconnected);
    AppendMessage(buffer, SOCK_DIAG_BY_FAMILY, &connected, sizeof connected);
    std::vector<KernelSocket> sockets;
    EXPECT_EQ(DiagReplyStatus::More, ParseSocketDiagReply(buffer.data(), buffer.size(), SocketProtocol::UDP, sockets));
    EXPECT_EQ(2u, sockets.size());
}

TEST(ParseSocketDiagReply, MalformedBuffersFailWithoutReadingPastThem) {
    const inet_diag_msg v4 = Message(AF_INET, 10, 80, 1, 0);
    std::vector<uint8_t> good;
    AppendMessage(good, SOCK_DIAG_BY_FAMILY, &v4, sizeof v4);

    struct Case {
        const char* name;
        std::vector<uint8_t> buffer;
    };
    std::vector<Case> cases;
    // Every truncation of a good message (but the empty one) is malformed.
    for (size_t length = 1; length < good.size(); ++length)
        cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + length)});
    {
        // Overwrites nlmsg_len, the header's first 4 bytes in host order, so that the message
        // claims 4 bytes beyond the buffer.
        std::vector<uint8_t> buffer = good;
        const uint32_t tooLong = static_cast<uint32_t>(buffer.size() + 4);
        std::memcpy(buffer.data(), &tooLong, 4);
        cases.push_back({"length past the end", buffer});
    }
    {
        std::vector<uint8_t> buffer = good;
        // 4 is below the 16-byte header, so a parser that trusted it would step by less than a
        // header.
        const uint32_t tooShort = 4;
        std::memcpy(buffer.data(), &tooShort, 4);
        cases.push_back({"length below a header", buffer});
    }
    {
        std::vector<uint8_t> buffer;
        // nlmsg_len is 16 + 71 = 87, but padding makes the buffer 88 bytes, exactly a header plus
        // a 72-byte record, so the short body is caught only by judging it from nlmsg_len rather
        // than from the bytes left.
        AppendMessage(buffer, SOCK_DIAG_BY_FAMILY, &v4, sizeof v4 - 1);
        cases.push_back({"short body", buffer});
    }
    {
        std::vector<uint8_t> buffer;
        // A nonzero error code in an NLMSG_ERROR must fail the parse.
        const int error = -ENOENT;
        AppendMessage(buffer, NLMSG_ERROR, &error, sizeof error);
        cases.push_back({"error message", buffer});
    }
    {
        std::vector<uint8_t> buffer;
        // Two bytes are fewer than the error's int, so reading it would run past the message.
        AppendMessage(buffer, NLMSG_ERROR, &v4, 2);
        cases.push_back({"short error message", buffer});
    }
    {
        std::vector<uint8_t> buffer;
        // A type that is neither a diag record, NLMSG_DONE nor NLMSG_ERROR.
        AppendMessage(buffer, 0x7777, &v4, sizeof v4);
        cases.push_back({"unknown message type", buffer});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every truncation shares the name "truncated", so the size tells which length failed.
        SCOPED_TRACE(c.buffer.size());
        // A heap copy of exactly the case's size, so that any overread is caught by sanitizers.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.buffer.size()]);
        std::memcpy(exact.get(), c.buffer.data(), c.buffer.size());
        std::vector<KernelSocket> sockets;
        EXPECT_EQ(DiagReplyStatus::Failed,
                  ParseSocketDiagReply(exact.get(), c.buffer.size(), SocketProtocol::TCP, sockets));
        EXPECT_TRUE(sockets.empty());
    }
}

// An AF_UNIX record is skipped rather than failing the parse; with no NLMSG_DONE the status is
// More and nothing is kept.
TEST(ParseSocketDiagReply, UnknownFamiliesAreSkipped) {
    std::vector<uint8_t> buffer;
    const inet_diag_msg local = Message(AF_UNIX, 10, 80, 1, 0);
    AppendMessage(buffer, SOCK_DIAG_BY_FAMILY, &local, sizeof local);
    std::vector<KernelSocket> sockets;
    EXPECT_EQ(DiagReplyStatus::More, ParseSocketDiagReply(buffer.data(), buffer.size(), SocketProtocol::TCP, sockets));
    EXPECT_TRUE(sockets.empty());
}

// Whether the kernel answers a socket diagnostics dump request, asked
// directly rather than through the code under test, so that a broken dump
// fails the tests below instead of skipping them. Empty when it answers;
// otherwise why not.
std::string SocketDiagUnavailable() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::string("no NETLINK_SOCK_DIAG socket: ") + std::strerror(errno);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    std::memset(&message, 0, sizeof message);
    // nlmsg_len covers the header and the request; the zeroed sockaddr_nl, with nl_pid 0,
    // addresses the kernel.
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << 10;  // listening
    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    std::string why;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        why = std::string("the dump request was not sent: ") + std::strerror(errno);
    } else {
        // Aligned so that the reply may be read through an nlmsghdr pointer.
        alignas(nlmsghdr) uint8_t reply[8192];
        const ssize_t got = recv(fd, reply, sizeof reply, 0);
        const nlmsghdr* first = reinterpret_cast<const nlmsghdr*>(reply);
        if (got < 0) {
            why = std::string("no answer to the dump request: ") + std::strerror(errno);
        } else if (static_cast<size_t>(got) < sizeof(nlmsghdr)) {
            why = "a short answer to the dump request";
        } else if (first->nlmsg_type == NLMSG_ERROR && static_cast<size_t>(got) >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            const nlmsgerr* error = static_cast<const nlmsgerr*>(NLMSG_DATA(first));
            if (error->error != 0) why = std::string("the kernel refused the dump: ") + std::strerror(-error->error);
        }
    }
    // The socket is closed on every path once it was opened.
    close(fd);
    return why;
}

// IPv6 loopback counts as present when an IPv6 UDP socket, the one the IPv6 UDP case opens, can be
// opened.
bool HaveIPv6Loopback() {
    LoopbackSocket probe = OpenUdpSocket(true);
    const bool have = probe.fd >= 0;
    CloseSocket(probe);
    return have;
}

// name feeds both PrintTo and the suffix the instantiation gives each test; ipv6 and tcp choose
// the family and protocol dumped.
struct DumpCase {
    const char* name;
    bool ipv6;
    bool tcp;
};

// The case's name, so that the test's listed name (and with it its CTest
// name) is the same in every build and run.
void PrintTo(const DumpCase& c, std::ostream* out) { *out << c.name; }

class KernelSocketDump : public testing::TestWithParam<DumpCase> {};

// The skips come before any socket is opened; held is the socket the dump must contain, quiet a
// bound TCP socket that is opened in every case but checked only for TCP.
TEST_P(KernelSocketDump, FindsOurSocketAndOnlyItsFamily) {
    const DumpCase& c = GetParam();
    const std::string unavailable = SocketDiagUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    if (c.ipv6 && !HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    LoopbackSocket held =
        c.tcp ? OpenTcpListener(c.ipv6) : OpenUdpSocket(c.ipv6);
    LoopbackSocket quiet = OpenTcpBound(c.ipv6);
    ASSERT_GE(held.fd, 0) << std::strerror(errno);
    ASSERT_GE(quiet.fd, 0) << std::strerror(errno);
    const SocketFamily family = c.ipv6 ? SocketFamily::IPv6 : SocketFamily::IPv4;
    std::vector<KernelSocket> sockets;
    ASSERT_TRUE(DumpKernelSockets(family, c.tcp ? SocketProtocol::TCP : SocketProtocol::UDP, sockets));
    // Matched by inode, which the LoopbackSocket carries, so that other listeners on the host
    // cannot be mistaken for ours.
    const auto found =
        std::find_if(sockets.begin(), sockets.end(), [&](const KernelSocket& s) { return s.inode == held.inode; });
    ASSERT_NE(sockets.end(), found);
    EXPECT_EQ(held.port, found->port);
    EXPECT_EQ(geteuid(), found->uid);
    // Byte 0 is 127 for the IPv4 loopback address; for IPv6 the address ends in 1, at byte 15.
    EXPECT_EQ(c.ipv6 ? 1 : 127, found->address[c.ipv6 ? 15 : 0]);
    // The dump must hold only the requested family, never a mix.
    for (const KernelSocket& s : sockets) EXPECT_EQ(family, s.family);
    // A bound TCP socket that does not listen is in no TCP dump.
    if (c.tcp) {
        EXPECT_TRUE(std::none_of(sockets.begin(), sockets.end(),
                                 [&](const KernelSocket& s) { return s.inode == quiet.inode; }));
    }
    CloseSocket(held);
    CloseSocket(quiet);
}

// The lambda names each instance by its case, giving names such as
// Live/KernelSocketDump.FindsOurSocketAndOnlyItsFamily/IPv4TCP.
INSTANTIATE_TEST_SUITE_P(Live, KernelSocketDump,
                         testing::Values(DumpCase{"IPv4TCP", false, true}, DumpCase{"IPv4UDP", false, false},
                                         DumpCase{"IPv6TCP", true, true}, DumpCase{"IPv6UDP", true, false}),
                         [](const testing::TestParamInfo<DumpCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lystrel::test
