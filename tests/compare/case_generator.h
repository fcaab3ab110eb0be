// The cases fed to both probes: a hand-picked table of the shapes that
// matter, then a numbered random stream biased toward them. Each case is one
// input line of the probes (see linux_probe.cpp and win32_probe.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lystrel::test {

/// The text of an address as the report prints it: IPv4 addresses, and IPv6
/// addresses with zero runs of every length and position, the mapped,
/// compatible, translated and ISATAP forms, all-ones, and scopes from 0 to
/// 2^32-1.
std::vector<std::string> AddressCases(uint64_t streamNumber, size_t randomCount);

/// The local calendar time of a creation time: the ends of the range, values
/// where the offset wraps or reaches 2^63, day, month and leap-year edges,
/// and ordinary times.
std::vector<std::string> LocalTimeCases(uint64_t streamNumber, size_t randomCount);

}  // namespace lystrel::test
