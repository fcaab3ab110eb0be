// The cases fed to both builds of the Win32 probe: a hand-picked table of the
// shapes that matter, then a numbered random stream biased toward them. Each
// case is one input line of the probe (see win32_probe.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lystrel::test {

/// WSAAddressToStringA: IPv4 and IPv6 addresses (zero runs of every length
/// and position, mapped and compatible forms, all-ones, scope 0 and 2^32-1),
/// each at every buffer length from 0 to past its need; families, address
/// lengths and null pointers that must fail.
std::vector<std::string> AddressCases(uint64_t streamNumber, size_t randomCount);

/// FileTimeToSystemTime: the extremes, day, month and leap-year edges, 2^63.
std::vector<std::string> SystemTimeCases(uint64_t streamNumber, size_t randomCount);

/// FileTimeToLocalFileTime then FileTimeToSystemTime: values near the ends
/// where the offset wraps or reaches 2^63, and ordinary times.
std::vector<std::string> LocalTimeCases(uint64_t streamNumber, size_t randomCount);

/// LookupPrivilegeValueA: every privilege name Windows defines, other cases
/// of them, and names it does not define.
std::vector<std::string> PrivilegeCases(uint64_t streamNumber, size_t randomCount);

/// OpenProcess, QueryFullProcessImageNameA and CloseHandle: pid 0, pids that
/// do not exist, closed handles, the pseudo-handle, buffers around the need.
std::vector<std::string> ProcessCases(uint64_t streamNumber, size_t randomCount);

/// The privilege names Windows defines, in the order of their LUIDs (2 on).
const std::vector<std::string>& WindowsPrivilegeNames();

}  // namespace lystrel::test
