/*
 * Gathers the host's sockets from the kernel's /proc/net tables and checks a captured lystrel.exe
 * report against them and against the test's own loopback sockets. A test opens its sockets with
 * OpenTestSockets and reads the host tables before and after the run. It then passes the sockets
 * seen both times (SocketsInBoth), together with the run's result, to CheckReport. CheckReport
 * splits the output into CR LF lines and locates the four section headers. For each expected
 * socket it looks for a block between that socket's section header and the next header. Failures
 * are reported through GoogleTest assertions, not through return values.
 */
#include "wine_report_checks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "report_text.h"

namespace lystrel::test {
namespace {

// Indexed by SectionOf, so this order (IPv4 TCP, IPv4 UDP, IPv6 TCP, IPv6 UDP) is both SectionOf's
// numbering and the order the report must print the headers in.
const char* const kHeaders[] = {"- IPv4 TCP ports -", "- IPv4 UDP ports -",
                                "- IPv6 TCP ports -", "- IPv6 UDP ports -"};

// IPv6 adds 2 and UDP adds 1, so IPv4 TCP gives 0 and IPv6 UDP gives 3.
std::size_t SectionOf(bool ipv6, bool tcp) { return (ipv6 ? 2 : 0) + (tcp ? 0 : 1); }

// The address field of a /proc/net line: the 32-bit words as the kernel
// prints them, each in host byte order.
bool ParseProcAddress(const std::string& hex, bool ipv6, std::string* text) {
    const std::size_t words = ipv6 ? 4 : 1;
    // An IPv4 address must be 8 hex digits and an IPv6 one 32; any other length is rejected before
    // parsing.
    if (hex.size() != words * 8) return false;
    unsigned char bytes[16] = {};
    for (std::size_t word = 0; word < words; ++word) {
        // Storing each parsed word in host order undoes the kernel's printing. On a little-endian
        // host "0100007F" parses to 0x0100007F, whose bytes in memory are 7F 00 00 01, that is
        // 127.0.0.1. Text that is not hex makes std::stoul throw.
        uint32_t value = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
        std::memcpy(bytes + word * 4, &value, 4);
    }
    char buffer[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, buffer, sizeof buffer) == nullptr) return false;
    *text = buffer;
    return true;
}

std::string Escape(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

}  // namespace

std::vector<HostSocket> ReadHostSockets() {
    std::vector<HostSocket> sockets;
    struct Table {
        const char* path;
        bool ipv6;
        bool tcp;
    };
    const Table tables[] = {{"/proc/net/tcp", false, true},
                            {"/proc/net/udp", false, false},
                            {"/proc/net/tcp6", true, true},
                            {"/proc/net/udp6", true, false}};
    for (const Table& table : tables) {
        // A table that cannot be opened yields no lines, so it adds nothing to the result.
        std::ifstream file(table.path);
        std::string line;
        std::getline(file, line);  // the header
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            std::size_t colon = local.find(':');
            if (colon == std::string::npos) continue;
            // TCP: listening sockets only (state 0A); UDP: every bound socket.
            if (table.tcp && state != "0A") continue;
            HostSocket socket;
            socket.ipv6 = table.ipv6;
            socket.tcp = table.tcp;
            // The port after the colon is hex: "1F90" gives 8080.
            socket.port = static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16));
            // A socket whose address does not parse is dropped.
            if (!ParseProcAddress(local.substr(0, colon), table.ipv6, &socket.address)) continue;
            sockets.push_back(socket);
        }
    }
    return sockets;
}

std::vector<HostSocket> SocketsInBoth(const std::vector<HostSocket>& before,
                                      const std::vector<HostSocket>& after) {
    std::vector<HostSocket> both;
    for (const HostSocket& socket : before) {
        // A socket counts only if all four fields match one in the later list. The result keeps
        // the order of before, so a socket that appeared only during the run is left out.
        bool kept = std::any_of(after.begin(), after.end(), [&](const HostSocket& other) {
            return other.ipv6 == socket.ipv6 && other.tcp == socket.tcp &&
                   other.port == socket.port && other.address == socket.address;
        });
        if (kept) both.push_back(socket);
    }
    return both;
}

void CheckReport(const ChildResult& run, const LoopbackSockets& sockets,
                 const std::vector<HostSocket>& hostSockets) {
    // An ASSERT in a void function returns at once, so nothing below is checked for a run that did
    // not exit with status 0.
    ASSERT_TRUE(run.exited && run.exitStatus == 0)
        << DescribeEnd(run) << "\nstdout:\n" << run.standardOutput << "\nstderr:\n"
        << run.standardError;

    ReportLines report = SplitCrLfLines(run.standardOutput);
    ASSERT_TRUE(report.error.empty()) << report.error;
    const std::vector<std::string>& lines = report.lines;
    ASSERT_GE(lines.size(), 3u) << run.standardOutput;
    // rfind at position 0 returns 0 only when the line starts with the given text.
    EXPECT_EQ(lines[0].rfind("Lystrel 2.0 - ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(std::string(12, ' ') + "- ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "");

    std::size_t sectionStart[5];
    for (std::size_t section = 0; section < 4; ++section) {
        // FindOnlyLine gives no value both when the header is missing and when it is repeated.
        std::optional<std::size_t> header = FindOnlyLine(lines, kHeaders[section]);
        ASSERT_TRUE(header.has_value()) << "\"" << kHeaders[section]
                                        << "\" missing or repeated:\n" << run.standardOutput;
        sectionStart[section] = *header;
        if (section > 0) {
            ASSERT_GT(sectionStart[section], sectionStart[section - 1])
                << "\"" << kHeaders[section] << "\" comes before \"" << kHeaders[section - 1] << "\"";
        }
    }
    // This sentinel makes the last section's search end at the end of the report.
    sectionStart[4] = lines.size();

    // Wine gives ::1 a nonzero scope, so an IPv6 text may carry "%scope".
    auto addressLine = [](bool ipv6, const std::string& address) {
        return ipv6 ? std::regex(R"(  - Listening at IPv6 address   : \[)" + Escape(address) +
                                 R"((%\d+)?\])")
                    : std::regex(R"(  - Listening at IP address     : )" + Escape(address));
    };
    auto expectBlock = [&](bool ipv6, bool tcp, unsigned port, const std::string& address,
                           const char* whose) {
        std::size_t section = SectionOf(ipv6, tcp);
        std::string portLine = std::to_string(port) + (tcp ? " TCP" : " UDP");
        std::string why;
        // The search covers only the lines between the section's header and the next header, so a
        // socket listed under the wrong section fails.
        EXPECT_TRUE(HasEndpointBlock(lines, sectionStart[section] + 1, sectionStart[section + 1],
                                     portLine, addressLine(ipv6, address), &why))
            << whose << " " << address << " port " << port << " under \"" << kHeaders[section]
            << "\": " << why << "\n" << run.standardOutput;
    };
    for (const LoopbackSocket& socket : sockets.Sockets()) {
        expectBlock(socket.ipv6, socket.tcp, socket.port, socket.ipv6 ? "::1" : "127.0.0.1",
                    "this test's socket");
    }
    for (const HostSocket& socket : hostSockets) {
        expectBlock(socket.ipv6, socket.tcp, socket.port, socket.address, "host socket");
    }
}

std::string OpenTestSockets(LoopbackSockets& sockets) {
    std::string noIPv6;
    for (bool ipv6 : {false, true}) {
        for (bool tcp : {true, false}) {
            int error = 0;
            const std::string failure = sockets.Open(ipv6, tcp, &error);
            // Only these two errors on an IPv6 socket count as having no IPv6 loopback; any other
            // error is a test failure. When both IPv6 sockets fail, the reason kept is the UDP
            // one, because it is opened last.
            if (ipv6 && !failure.empty() && (error == EADDRNOTAVAIL || error == EAFNOSUPPORT)) {
                noIPv6 = "no IPv6 loopback here (" + failure + "): the IPv4 part was checked alone";
                continue;
            }
            EXPECT_EQ(failure, "");
        }
    }
    return noIPv6;
}

}  // namespace lystrel::test
