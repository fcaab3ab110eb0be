// Fixed pieces of the report's text that many expected outputs share, and
// the section headers as the report parser names them.
#pragma once

#include <string>

namespace lystrel::test {

inline const std::string kBanner =
    "Lystrel 2.0 - who listens on which port of this machine\n"
    "            - https://lystrel.dev/\n"
    "\n";

/// The section header lines, in report order; ReportBlock::section holds one.
inline const char kTcp4[] = "- IPv4 TCP ports -";
inline const char kUdp4[] = "- IPv4 UDP ports -";
inline const char kTcp6[] = "- IPv6 TCP ports -";
inline const char kUdp6[] = "- IPv6 UDP ports -";
inline const char* const kSectionNames[4] = {kTcp4, kUdp4, kTcp6, kUdp6};

/// Each header as the report prints it, with the empty line after it.
inline const std::string kHeaderIPv4TCP = std::string(kTcp4) + "\n\n";
inline const std::string kHeaderIPv4UDP = std::string(kUdp4) + "\n\n";
inline const std::string kHeaderIPv6TCP = std::string(kTcp6) + "\n\n";
inline const std::string kHeaderIPv6UDP = std::string(kUdp6) + "\n\n";

}  // namespace lystrel::test
