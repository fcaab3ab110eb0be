// Answers the comparison's cases (probe_lines.h) through the Win32 calls that
// the Windows report makes, made as it makes them: WSAAddressToStringA as
// src/windows/endpoint_tables.cpp calls it, and FileTimeToLocalFileTime then
// FileTimeToSystemTime with the refusal of src/windows/process_identity.cpp.
// Built with MinGW-w64 in the Windows trees and run under Wine; the Linux
// probe (linux_probe.cpp) answers the same cases with the Linux report's code.
#include "win32.h"

#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "probe_lines.h"

namespace lystrel::test {
namespace {

// The address with port 0, so that the text holds the address alone, in a
// buffer of 16 (IPv4) or 100 (IPv6) characters.
std::string AddressText(const ProbeCase& parsed) {
    char text[100] = {};
    DWORD length;
    INT status;
    size_t limit;
    if (parsed.kind == ProbeCase::Kind::IPv4) {
        SOCKADDR_IN address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = 0;
        std::memcpy(&address.sin_addr, parsed.address, 4);
        length = 16;
        limit = 16;
        status = WSAAddressToStringA(reinterpret_cast<LPSOCKADDR>(&address), sizeof address, nullptr, text, &length);
    } else {
        SOCKADDR_IN6 address;
        std::memset(&address, 0, sizeof address);
        address.sin6_family = AF_INET6;
        address.sin6_port = 0;
        address.sin6_flowinfo = 0;
        std::memcpy(&address.sin6_addr, parsed.address, 16);
        address.sin6_scope_id = parsed.scopeId;
        length = 100;
        limit = 100;
        status = WSAAddressToStringA(reinterpret_cast<LPSOCKADDR>(&address), sizeof address, nullptr, text, &length);
    }
    if (status != 0) return AddressError(parsed, WSAGetLastError());
    return AddressAnswer(parsed, std::string(text, strnlen(text, limit)));
}

// The local calendar fields, or all 0 when either conversion fails or the
// value is at or above 2^63, which is no file time.
std::string LocalTime(const ProbeCase& parsed) {
    FILETIME utc;
    utc.dwLowDateTime = static_cast<DWORD>(parsed.fileTime & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<DWORD>(parsed.fileTime >> 32);
    FILETIME local;
    SYSTEMTIME fields;
    std::memset(&local, 0, sizeof local);
    std::memset(&fields, 0, sizeof fields);
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &fields) ||
        parsed.fileTime >= 0x8000000000000000ull)
        return TimeAnswer(0, 0, 0, 0, 0);
    return TimeAnswer(fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute);
}

}  // namespace
}  // namespace lystrel::test

int main() {
    using lystrel::test::ProbeCase;
    // Lines end in "\n" alone, as the Linux probe's do.
    _setmode(_fileno(stdout), _O_BINARY);
    WSADATA data;
    const int started = WSAStartup(0x0202, &data);
    if (started != 0) {
        std::printf("WSAStartup failed %d\n", started);
        return 1;
    }
    lystrel::test::AnswerCases([](const ProbeCase& parsed) {
        return parsed.kind == ProbeCase::Kind::LocalTime ? lystrel::test::LocalTime(parsed)
                                                         : lystrel::test::AddressText(parsed);
    });
    WSACleanup();
    return 0;
}
