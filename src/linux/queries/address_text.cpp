// Formats IPv4 and IPv6 addresses as Windows Sockets does.
#include "address_text.h"

#include "text_parse.h"

namespace lystrel::linux {
namespace {

void AppendDecimal(std::string& text, uint32_t value) {
    char digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) text.push_back(digits[--count]);
}

void AppendHexGroup(std::string& text, uint16_t value) {
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (value >> shift) & 0xF;
        if (digit != 0 || started || shift == 0) {
            text.push_back(HexDigit(digit));
            started = true;
        }
    }
}

void AppendDotted(std::string& text, const uint8_t* bytes) {
    for (int index = 0; index < 4; ++index) {
        if (index > 0) text.push_back('.');
        AppendDecimal(text, bytes[index]);
    }
}

uint16_t Group(const uint8_t address[16], int index) {
    return static_cast<uint16_t>((address[2 * index] << 8) | address[2 * index + 1]);
}

// Whether Windows writes the last 32 bits of the address dotted: addresses
// that carry an IPv4 address. Compatible (::a.b.c.d), mapped
// (::ffff:a.b.c.d) and translated (::ffff:0:a.b.c.d) addresses do so when
// the IPv4 part's high 16 bits are nonzero (::1 and ::ffff:0:0 stay
// hexadecimal); ISATAP addresses (interface identifier 0:5efe or 200:5efe)
// always do.
bool EndsInIPv4(const uint8_t address[16]) {
    bool firstFourZero = true;
    for (int index = 0; index < 4; ++index)
        if (Group(address, index) != 0) firstFourZero = false;
    const uint16_t fifth = Group(address, 4);
    const uint16_t sixth = Group(address, 5);
    if ((fifth == 0 || fifth == 0x0200) && sixth == 0x5EFE) return true;
    if (!firstFourZero || Group(address, 6) == 0) return false;
    return (fifth == 0 && (sixth == 0 || sixth == 0xFFFF)) || (fifth == 0xFFFF && sixth == 0);
}

// The address part of an IPv6 text, without its scope.
void AppendIPv6(std::string& text, const uint8_t address[16]) {
    const bool dotted = EndsInIPv4(address);
    // The groups written in hexadecimal: all eight, or the six before a
    // dotted IPv4 part.
    const int hexGroups = dotted ? 6 : 8;

    // The longest run of at least two zero groups; the first of equal runs.
    int bestStart = -1;
    int bestLength = 1;
    for (int index = 0; index < hexGroups;) {
        if (Group(address, index) != 0) {
            ++index;
            continue;
        }
        int end = index;
        while (end < hexGroups && Group(address, end) == 0) ++end;
        if (end - index > bestLength) {
            bestStart = index;
            bestLength = end - index;
        }
        index = end;
    }

    for (int index = 0; index < hexGroups; ++index) {
        if (index == bestStart) {
            text += "::";
            index += bestLength - 1;
            continue;
        }
        if (index > 0 && index != bestStart + bestLength) text.push_back(':');
        AppendHexGroup(text, Group(address, index));
    }
    if (dotted) {
        if (text.back() != ':') text.push_back(':');
        AppendDotted(text, address + 12);
    }
}

}  // namespace

std::string FormatIPv4Address(const uint8_t address[4]) {
    std::string text;
    text.reserve(15);
    AppendDotted(text, address);
    return text;
}

std::string FormatIPv6Address(const uint8_t address[16], uint32_t scopeId) {
    std::string text;
    text.reserve(64);
    AppendIPv6(text, address);
    if (scopeId != 0) {
        text.push_back('%');
        AppendDecimal(text, scopeId);
    }
    return text;
}

}  // namespace lystrel::linux
