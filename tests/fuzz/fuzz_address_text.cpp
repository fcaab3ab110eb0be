// Feeds arbitrary addresses to the address text of the Linux tool. The first
// byte chooses the family (even: IPv4, odd: IPv6), the next bytes are the
// address and, for IPv6, its 32-bit scope. Each text is parsed back with the
// host's own parser and must name the same address and scope.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "address_text.h"

namespace {

// Parses a decimal scope; false for anything else.
bool ParseScope(const std::string& text, uint32_t& scope) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX || value == 0) return false;
    scope = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool ipv6 = (data[0] & 1) != 0;
    const size_t need = ipv6 ? 1 + 16 + 4 : 1 + 4;
    if (size < need) return 0;
    if (!ipv6) {
        uint8_t address[4];
        std::memcpy(address, data + 1, 4);
        const std::string text = lystrel::linux::FormatIPv4Address(address);
        uint8_t parsed[4];
        if (inet_pton(AF_INET, text.c_str(), parsed) != 1 || std::memcmp(parsed, address, 4) != 0) __builtin_trap();
        return 0;
    }
    uint8_t address[16];
    std::memcpy(address, data + 1, 16);
    uint32_t scope;
    std::memcpy(&scope, data + 17, 4);
    const std::string text = lystrel::linux::FormatIPv6Address(address, scope);
    std::string host = text;
    const size_t percent = text.find('%');
    uint32_t parsedScope = 0;
    if (percent != std::string::npos) {
        if (!ParseScope(text.substr(percent + 1), parsedScope)) __builtin_trap();
        host = text.substr(0, percent);
    }
    if (parsedScope != scope) __builtin_trap();
    uint8_t parsed[16];
    if (inet_pton(AF_INET6, host.c_str(), parsed) != 1 || std::memcmp(parsed, address, 16) != 0) __builtin_trap();
    return 0;
}
