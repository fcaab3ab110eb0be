// The address texts of the report, as Windows Sockets writes them: dotted
// IPv4, and IPv6 with its zero runs, its forms that carry an IPv4 address and
// its scope.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "address_text.h"

namespace lystrel::test {
namespace {

using lystrel::linux::FormatIPv4Address;
using lystrel::linux::FormatIPv6Address;

struct IPv4Case {
    const char* name;
    uint8_t bytes[4];
    const char* text;
};

const IPv4Case kIPv4Cases[] = {
    {"any", {0, 0, 0, 0}, "0.0.0.0"},
    {"loopback", {127, 0, 0, 1}, "127.0.0.1"},
    {"broadcast", {255, 255, 255, 255}, "255.255.255.255"},
    {"every digit count", {192, 0, 2, 9}, "192.0.2.9"},
    {"network byte order", {10, 1, 2, 3}, "10.1.2.3"},
};

TEST(FormatIPv4Address, DottedDecimalInNetworkOrder) {
    for (const IPv4Case& c : kIPv4Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, FormatIPv4Address(c.bytes));
    }
}

struct IPv6Case {
    const char* name;
    uint8_t bytes[16];
    uint32_t scope;
    const char* text;
};

// The texts Windows Sockets gives for these addresses.
const IPv6Case kIPv6Cases[] = {
    // Groups and the longest zero run.
    {"any", {}, 0, "::"},
    {"loopback", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "::1"},
    {"trailing run", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "2001:db8::"},
    {"leading run", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}, 0, "::1234"},
    {"no zero group", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, 0, "1:2:3:4:5:6:7:8"},
    {"a single zero group stays", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 0,
     "2001:db8:0:1:1:1:1:1"},
    {"first of equal runs", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, 0, "2001:db8::1:0:0:1"},
    {"longest run", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "2001:db8:0:1::1"},
    {"later run longer", {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "1:0:0:1::1"},
    {"lower case without leading zeros", {0xab, 0xcd, 0xef, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0xbc, 0x00, 0xff}, 0,
     "abcd:ef01::abc:ff"},
    {"all ones", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0,
     "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    // Mapped (::ffff:a.b.c.d) and compatible (::a.b.c.d) addresses end
    // dotted only when the IPv4 part's high 16 bits are nonzero.
    {"mapped", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}, 0, "::ffff:1.2.3.4"},
    {"mapped zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}, 0, "::ffff:0:0"},
    {"mapped with zero high half", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 5}, 0, "::ffff:0:5"},
    {"compatible", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 0, "::1.2.3.4"},
    {"compatible high", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 0, 1}, 0, "::192.168.0.1"},
    {"other sixth group", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 1, 2, 3, 4}, 0, "::1234:102:304"},
    // Translated addresses (::ffff:0:a.b.c.d) follow the same rule.
    {"translated", {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 13, 1, 68, 3}, 0, "::ffff:0:13.1.68.3"},
    {"translated low", {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 1, 0, 0}, 0, "::ffff:0:0.1.0.0"},
    {"translated zero high half", {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0x44, 3}, 0, "::ffff:0:0:4403"},
    {"mapped and sixth ffff", {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 13, 1, 68, 3}, 0,
     "::ffff:ffff:d01:4403"},
    {"three zero groups then ffff", {0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 13, 1, 68, 3}, 0,
     "::ffff:0:0:d01:4403"},
    // ISATAP addresses (interface identifier 0:5efe or 200:5efe) always end
    // dotted; other identifiers before 5efe do not.
    {"isatap", {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0, 0, 0x5e, 0xfe, 129, 144, 52, 38}, 0,
     "1111:2222:3333:4444:0:5efe:129.144.52.38"},
    {"isatap run", {0x11, 0x11, 0x22, 0x22, 0, 0, 0, 0, 0, 0, 0x5e, 0xfe, 129, 144, 52, 38}, 0,
     "1111:2222::5efe:129.144.52.38"},
    {"isatap zero address", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0xfe, 0, 0, 0, 0}, 0, "::5efe:0.0.0.0"},
    {"isatap 200", {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x5e, 0xfe, 129, 144, 52, 38}, 0, "::200:5efe:129.144.52.38"},
    {"not isatap 300", {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x5e, 0xfe, 129, 144, 52, 38}, 0, "::300:5efe:8190:3426"},
    {"not isatap 100", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x5e, 0xfe, 129, 144, 52, 38}, 0, "::100:5efe:8190:3426"},
    // A nonzero scope follows the address after "%", in decimal.
    {"link-local scope 12", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 12, "fe80::1%12"},
    {"link-local scope 0", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "fe80::1"},
    {"largest scope", {}, 0xFFFFFFFFu, "::%4294967295"},
    {"scope after a dotted end", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}, 7, "::ffff:1.2.3.4%7"},
};

TEST(FormatIPv6Address, TheTextsWindowsSocketsGives) {
    for (const IPv6Case& c : kIPv6Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, FormatIPv6Address(c.bytes, c.scope));
    }
}

}  // namespace
}  // namespace lystrel::test
