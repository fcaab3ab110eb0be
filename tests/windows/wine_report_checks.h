// Checks shared by the runs of lystrel.exe under Wine: the whole report's form,
// the test's own loopback sockets and every socket of the host.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"
#include "loopback_sockets.h"

namespace lystrel::test {

/// One socket of the host's tables: a listening TCP socket or a bound UDP one.
struct HostSocket {
    bool ipv6 = false;
    bool tcp = false;
    std::string address;  // as the report prints it, without brackets or scope
    unsigned port = 0;
};

/// The listening TCP and the UDP sockets in /proc/net/{tcp,tcp6,udp,udp6}.
std::vector<HostSocket> ReadHostSockets();

/// The sockets present in both lists (those that lived through a whole run).
std::vector<HostSocket> SocketsInBoth(const std::vector<HostSocket>& before,
                                      const std::vector<HostSocket>& after);

/// Exit status 0, CR LF lines, the banner, the four section headers in order,
/// a well-formed block for each of the test's sockets and for each host socket
/// in its own section. Failures are reported through GoogleTest.
void CheckReport(const ChildResult& run, const LoopbackSockets& sockets,
                 const std::vector<HostSocket>& hostSockets);

/// Opens a TCP listener and a UDP socket on 127.0.0.1 and on ::1. An IPv4
/// socket that cannot be opened is a failure, reported through GoogleTest. The
/// IPv6 ones are left out on a machine without an IPv6 loopback: the result
/// is then why, so that the test checks the IPv4 part and reports itself
/// skipped afterwards; empty when every socket is open.
std::string OpenTestSockets(LoopbackSockets& sockets);

}  // namespace lystrel::test
