// Address texts as the report prints them on both platforms, in the form
// Windows Sockets gives them. Written here rather than taken from the C
// library, whose inet_ntop writes the ISATAP and ::ffff:0:a.b.c.d addresses
// in hexadecimal where Windows ends them dotted, and knows no scope.
#pragma once

#include <cstdint>
#include <string>

namespace lystrel::linux {

/// Dotted decimal.
std::string FormatIPv4Address(const uint8_t address[4]);

/// Lower-case hexadecimal groups without leading zeros; the longest run of
/// two or more zero groups (the first of equal runs) becomes "::". The
/// ::a.b.c.d, ::ffff:a.b.c.d and ::ffff:0:a.b.c.d forms are used when the
/// IPv4 part's high 16 bits are nonzero; ISATAP addresses
/// (x:x:x:x:0:5efe:a.b.c.d, also with 200:5efe) always end dotted. A nonzero
/// scope adds "%scope".
std::string FormatIPv6Address(const uint8_t address[16], uint32_t scopeId);

}  // namespace lystrel::linux
