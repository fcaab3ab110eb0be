// The text of /proc files as the kernel writes them, for fixture trees: rows
// of the /proc/net socket tables and /proc/PID/stat lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace lystrel::test {

/// The header line of /proc/net/tcp and /proc/net/udp.
inline const char kProcNetHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

/// An endpoint as a table row writes it: the address as the kernel prints it
/// (8 or 32 hexadecimal digits) and the port in 4.
inline std::string ProcNetEndpoint(const std::string& address, unsigned port) {
    char text[8];
    std::snprintf(text, sizeof text, ":%04X", port & 0xFFFFu);
    return address + text;
}

/// One row of a /proc/net table in the kernel's layout, with uid 0.
inline std::string ProcNetRow(unsigned slot, const std::string& local, const std::string& remote, unsigned state,
                              uint64_t inode) {
    char line[400];
    std::snprintf(line, sizeof line,
                  "%4u: %s %s %02X 00000000:00000000 00:00000000 00000000     0        0 %llu 1 "
                  "0000000000000000 100 0 0 10 0\n",
                  slot, local.c_str(), remote.c_str(), state & 0xFFu, static_cast<unsigned long long>(inode));
    return line;
}

/// A /proc/PID/stat line whose field 22 is the start time in clock ticks.
inline std::string ProcStatText(uint32_t pid, const std::string& comm, uint64_t startTicks) {
    std::string text = std::to_string(pid) + " (" + comm + ") S";
    for (int field = 4; field <= 21; ++field) text += " 1";
    return text + " " + std::to_string(startTicks) + " 0 0 0\n";
}

}  // namespace lystrel::test
