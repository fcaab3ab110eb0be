// The address formatter beyond the table of WSAAddressToStringA texts.
#include <gtest/gtest.h>

#include "address_text.h"

namespace lystrel::test {
namespace {

using lystrel::win32::FormatIPv4Address;
using lystrel::win32::FormatIPv6Address;

// One formatter input: sixteen address bytes in network order and the exact text FormatIPv6Address
// must give for them with neither scope nor port.
struct Case {
    const char* name;
    uint8_t bytes[16];
    const char* text;
};

// The longest zero run becomes "::": in "later run longer" the groups are 1,0,0,1,0,0,0,1, so the
// three-group run wins over the two-group one and the text is 1:0:0:1::1. A dotted-quad tail
// appears only in the shapes listed here. With 0 or 200 before 5efe the last four bytes print as
// 129.144.52.38. With 100 or 300 there they stay hex: 129,144 is 0x8190 and 52,38 is 0x3426.
const Case kCases[] = {
    {"trailing run", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8::"},
    {"leading run", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}, "::1234"},
    {"no zero group", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, "1:2:3:4:5:6:7:8"},
    {"all ones", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    {"later run longer", {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "1:0:0:1::1"},
    {"mapped with zero low half", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 5}, "::ffff:0:5"},
    {"compatible high", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 0, 1}, "::192.168.0.1"},
    {"other sixth group", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 1, 2, 3, 4}, "::1234:102:304"},
    // Translated and ISATAP addresses, as Windows writes them.
    {"translated", {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 13, 1, 68, 3}, "::ffff:0:13.1.68.3"},
    {"translated low", {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 1, 0, 0}, "::ffff:0:0.1.0.0"},
    {"translated zero high half", {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0x44, 3}, "::ffff:0:0:4403"},
    {"mapped and sixth ffff", {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 13, 1, 68, 3}, "::ffff:ffff:d01:4403"},
    {"three zero groups then ffff", {0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 13, 1, 68, 3}, "::ffff:0:0:d01:4403"},
    {"isatap", {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0, 0, 0x5e, 0xfe, 129, 144, 52, 38},
     "1111:2222:3333:4444:0:5efe:129.144.52.38"},
    {"isatap run", {0x11, 0x11, 0x22, 0x22, 0, 0, 0, 0, 0, 0, 0x5e, 0xfe, 129, 144, 52, 38},
     "1111:2222::5efe:129.144.52.38"},
    {"isatap zero address", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0xfe, 0, 0, 0, 0}, "::5efe:0.0.0.0"},
    {"isatap 200", {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x5e, 0xfe, 129, 144, 52, 38}, "::200:5efe:129.144.52.38"},
    {"not isatap 300", {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x5e, 0xfe, 129, 144, 52, 38}, "::300:5efe:8190:3426"},
    {"not isatap 100", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x5e, 0xfe, 129, 144, 52, 38}, "::100:5efe:8190:3426"},
};

TEST(FormatIPv6Address, GroupsAndCompression) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, FormatIPv6Address(c.bytes, 0, 0));
    }
}

// The scope follows "%" as an unsigned decimal, so 0xFFFFFFFF prints as 4294967295. A nonzero port
// puts the address and scope in brackets before ":port".
TEST(FormatIPv6Address, ScopeAndPortAreAppendedInThatOrder) {
    const uint8_t any[16] = {};
    EXPECT_EQ("::%4294967295", FormatIPv6Address(any, 0xFFFFFFFFu, 0));
    EXPECT_EQ("[::%1]:65535", FormatIPv6Address(any, 1, 65535));
}

// Port 0 means no port: the bare dotted quad comes back. Any other port follows a colon, and
// unlike IPv6 there are no brackets.
TEST(FormatIPv4Address, PortOnlyWhenNonzero) {
    const uint8_t address[4] = {192, 0, 2, 255};
    EXPECT_EQ("192.0.2.255", FormatIPv4Address(address, 0));
    EXPECT_EQ("192.0.2.255:1", FormatIPv4Address(address, 1));
}

}  // namespace
}  // namespace lystrel::test
