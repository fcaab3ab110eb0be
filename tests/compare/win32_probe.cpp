// Reads cases from standard input, one a line, calls the Win32 function each
// names and prints that function's whole answer on one line: return value,
// last error, length variables and output bytes. The same source is built for
// Windows with MinGW-w64 and natively over our Linux layer, so that feeding
// the same cases to both builds and comparing their outputs line by line
// compares the two implementations.
//
// Cases (fields separated by spaces, numbers in hexadecimal unless noted):
//   A <sockaddr bytes> <address length> <buffer length> [nulladdr|nullbuf|nulllen]
//       WSAAddressToStringA; lengths in decimal. The output buffer starts
//       filled with 0xCC and is printed whole, with four guard bytes past it.
//   S <filetime>     FileTimeToSystemTime; the SYSTEMTIME starts as 0xAAAA.
//   L <filetime>     FileTimeToLocalFileTime, then FileTimeToSystemTime of its result.
//   P <name>         LookupPrivilegeValueA(NULL, name); "-" stands for "".
//   O <scenario> [argument]
//       OpenProcess, QueryFullProcessImageNameA and CloseHandle: pid0, nopid,
//       open <pid>, closenull, closepseudo, sizes, size <bytes past the need>,
//       pseudo, closed. Lengths are printed relative to the image name's.
//   T <family> <class> / U <family> <class>
//       GetExtendedTcpTable / GetExtendedUdpTable (decimal): the one-byte
//       probe, the fetch, a fetch one byte short of what that used, then
//       one line per row.
#include "win32.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace lystrel::test {
namespace {

// A value no function under test sets, so that an untouched last error shows.
constexpr DWORD kErrorSentinel = 0x5EED;

DWORD OwnPid() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<DWORD>(getpid());
#endif
}

std::string Hex(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string text;
    text.reserve(size * 2);
    for (size_t index = 0; index < size; ++index) {
        text.push_back(digits[bytes[index] >> 4]);
        text.push_back(digits[bytes[index] & 0xF]);
    }
    return text.empty() ? "-" : text;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& bytes) {
    if (text == "-") return true;
    if (text.size() % 2 != 0) return false;
    for (size_t index = 0; index < text.size(); index += 2) {
        char pair[3] = {text[index], text[index + 1], '\0'};
        char* end = nullptr;
        const unsigned long value = std::strtoul(pair, &end, 16);
        if (end != pair + 2) return false;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < line.size()) {
        const size_t end = line.find(' ', start);
        const size_t stop = end == std::string::npos ? line.size() : end;
        if (stop > start) fields.push_back(line.substr(start, stop - start));
        start = stop + 1;
    }
    return fields;
}

FILETIME FileTimeOf(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

uint64_t ValueOf(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::string SystemTimeText(const SYSTEMTIME& time) {
    char text[96];
    std::snprintf(text, sizeof text, "%u-%u-%u(%u) %u:%u:%u.%u", time.wYear, time.wMonth, time.wDay,
                  time.wDayOfWeek, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    return text;
}

std::string AddressToString(const std::vector<std::string>& fields) {
    if (fields.size() < 4) return "bad case";
    std::vector<uint8_t> address;
    if (!ParseHexBytes(fields[1], address)) return "bad case";
    const DWORD addressLength = static_cast<DWORD>(std::strtoul(fields[2].c_str(), nullptr, 10));
    const DWORD bufferLength = static_cast<DWORD>(std::strtoul(fields[3].c_str(), nullptr, 10));
    const std::string mode = fields.size() > 4 ? fields[4] : "";
    // The address lies in a larger zeroed block, so that a declared length
    // beyond the given bytes never reads outside it.
    std::vector<uint8_t> block(256, 0);
    std::memcpy(block.data(), address.data(), address.size() < block.size() ? address.size() : block.size());
    constexpr size_t kGuard = 4;
    std::vector<char> buffer(bufferLength + kGuard, static_cast<char>(0xCC));
    DWORD length = bufferLength;
    SetLastError(kErrorSentinel);
    const INT result = WSAAddressToStringA(mode == "nulladdr" ? nullptr : reinterpret_cast<LPSOCKADDR>(block.data()),
                                           addressLength, nullptr, mode == "nullbuf" ? nullptr : buffer.data(),
                                           mode == "nulllen" ? nullptr : &length);
    const int error = WSAGetLastError();
    char head[64];
    std::snprintf(head, sizeof head, "%d %d %u ", result, error, static_cast<unsigned>(length));
    return head + Hex(buffer.data(), bufferLength) + " guard " + Hex(buffer.data() + bufferLength, kGuard);
}

std::string ToSystemTime(const std::vector<std::string>& fields) {
    if (fields.size() < 2) return "bad case";
    const FILETIME time = FileTimeOf(std::strtoull(fields[1].c_str(), nullptr, 16));
    SYSTEMTIME system;
    std::memset(&system, 0xAA, sizeof system);
    SetLastError(kErrorSentinel);
    const BOOL result = FileTimeToSystemTime(&time, &system);
    const DWORD error = GetLastError();
    char head[32];
    std::snprintf(head, sizeof head, "%d %u ", result, static_cast<unsigned>(error));
    return head + SystemTimeText(system);
}

std::string ToLocalTime(const std::vector<std::string>& fields) {
    if (fields.size() < 2) return "bad case";
    const FILETIME time = FileTimeOf(std::strtoull(fields[1].c_str(), nullptr, 16));
    FILETIME local = FileTimeOf(0xAAAAAAAAAAAAAAAAull);
    SetLastError(kErrorSentinel);
    const BOOL localResult = FileTimeToLocalFileTime(&time, &local);
    const DWORD localError = GetLastError();
    SYSTEMTIME system;
    std::memset(&system, 0xAA, sizeof system);
    SetLastError(kErrorSentinel);
    const BOOL systemResult = FileTimeToSystemTime(&local, &system);
    const DWORD systemError = GetLastError();
    char text[160];
    std::snprintf(text, sizeof text, "%d %u %016llx %d %u ", localResult, static_cast<unsigned>(localError),
                  static_cast<unsigned long long>(ValueOf(local)), systemResult,
                  static_cast<unsigned>(systemError));
    return text + SystemTimeText(system);
}

std::string LookupPrivilege(const std::vector<std::string>& fields) {
    if (fields.size() < 2) return "bad case";
    const std::string name = fields[1] == "-" ? "" : fields[1];
    LUID luid;
    luid.LowPart = 0xAAAAAAAAu;
    luid.HighPart = static_cast<LONG>(0xAAAAAAAAu);
    SetLastError(kErrorSentinel);
    const BOOL result = LookupPrivilegeValueA(nullptr, name.c_str(), &luid);
    const DWORD error = GetLastError();
    char text[96];
    std::snprintf(text, sizeof text, "%d %u %u %d", result, static_cast<unsigned>(error),
                  static_cast<unsigned>(luid.LowPart), static_cast<int>(luid.HighPart));
    return text;
}

// One call's answer: return, last error, the handle's nullness.
std::string Answer(BOOL result, DWORD error) {
    char text[32];
    std::snprintf(text, sizeof text, "%d/%u", result, static_cast<unsigned>(error));
    return text;
}

std::string OpenAnswer(HANDLE handle, DWORD error) {
    char text[48];
    std::snprintf(text, sizeof text, "%s/%u", handle == nullptr ? "null" : "handle", static_cast<unsigned>(error));
    return text;
}

// The image name of `process` through a buffer of `size` bytes: the return,
// last error, the length variable relative to `reference` and whether the
// buffer beyond what was asked stayed untouched.
std::string QueryImage(HANDLE process, DWORD size, DWORD reference) {
    std::vector<char> buffer(size + 4, static_cast<char>(0xCC));
    DWORD length = size;
    SetLastError(kErrorSentinel);
    const BOOL result = QueryFullProcessImageNameA(process, 0, buffer.data(), &length);
    const DWORD error = GetLastError();
    bool untouched = true;
    for (char byte : buffer)
        if (byte != static_cast<char>(0xCC)) untouched = false;
    bool terminated = result && length < buffer.size() && buffer[length] == '\0' &&
                      std::strlen(buffer.data()) == length;
    // An unchanged length is printed as such: the given size depends on the
    // image path, which differs between the systems.
    char lengthText[32];
    if (length == size)
        std::snprintf(lengthText, sizeof lengthText, "len=given");
    else
        std::snprintf(lengthText, sizeof lengthText, "len%+lld",
                      static_cast<long long>(length) - static_cast<long long>(reference));
    char text[96];
    std::snprintf(text, sizeof text, "%s %s %s", Answer(result, error).c_str(), lengthText,
                  untouched ? "untouched" : (terminated ? "text" : "written"));
    return text;
}

std::string Processes(const std::vector<std::string>& fields) {
    if (fields.size() < 2) return "bad case";
    const std::string& scenario = fields[1];
    const DWORD access = PROCESS_QUERY_LIMITED_INFORMATION;
    if (scenario == "pid0" || scenario == "nopid" || scenario == "open") {
        DWORD pid = scenario == "pid0" ? 0 : 0x7FFFFFF0u;
        if (scenario == "open") {
            if (fields.size() < 3) return "bad case";
            pid = static_cast<DWORD>(std::strtoul(fields[2].c_str(), nullptr, 16));
        }
        SetLastError(kErrorSentinel);
        HANDLE handle = OpenProcess(access, FALSE, pid);
        const DWORD error = GetLastError();
        std::string text = OpenAnswer(handle, error);
        if (handle != nullptr) CloseHandle(handle);
        return text;
    }
    if (scenario == "closenull") {
        SetLastError(kErrorSentinel);
        const BOOL result = CloseHandle(nullptr);
        return Answer(result, GetLastError());
    }
    if (scenario == "closepseudo") {
        SetLastError(kErrorSentinel);
        const BOOL result = CloseHandle(GetCurrentProcess());
        return Answer(result, GetLastError());
    }
    // The rest work on a handle to this process.
    SetLastError(kErrorSentinel);
    HANDLE self = OpenProcess(access, FALSE, OwnPid());
    std::string text = "open " + OpenAnswer(self, GetLastError());
    if (self == nullptr) return text;
    // The image name's length: the reference the other answers are given against.
    std::vector<char> full(4096);
    DWORD need = static_cast<DWORD>(full.size());
    const BOOL named = QueryFullProcessImageNameA(self, 0, full.data(), &need);
    text += named && std::strlen(full.data()) == need ? " named" : " unnamed";
    if (scenario == "sizes") {
        const DWORD sizes[] = {0, 1, need > 0 ? need - 1 : 0, need, need + 1, need + 2};
        for (DWORD size : sizes) text += " [" + QueryImage(self, size, need) + "]";
    } else if (scenario == "size") {
        if (fields.size() < 3) return "bad case";
        const long long size = static_cast<long long>(need) + 1 + std::strtoll(fields[2].c_str(), nullptr, 10);
        text += " [" + QueryImage(self, size < 0 ? 0 : static_cast<DWORD>(size), need) + "]";
    } else if (scenario == "pseudo") {
        std::vector<char> other(4096);
        DWORD length = static_cast<DWORD>(other.size());
        SetLastError(kErrorSentinel);
        const BOOL result = QueryFullProcessImageNameA(GetCurrentProcess(), 0, other.data(), &length);
        text += " " + Answer(result, GetLastError());
        text += result && length == need && std::strcmp(other.data(), full.data()) == 0 ? " same" : " differs";
    } else if (scenario == "closed") {
        SetLastError(kErrorSentinel);
        const BOOL first = CloseHandle(self);
        text += " close " + Answer(first, GetLastError());
        text += " query [" + QueryImage(self, 4096, need) + "]";
        SetLastError(kErrorSentinel);
        const BOOL second = CloseHandle(self);
        text += " again " + Answer(second, GetLastError());
        return text;
    } else {
        text += " unknown scenario";
    }
    CloseHandle(self);
    return text;
}

// Row texts: every field, raw where the layouts leave bytes to the system.
std::string PortText(DWORD port) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&port);
    char text[32];
    std::snprintf(text, sizeof text, "%u+%02x%02x", (bytes[0] << 8) | bytes[1], bytes[2], bytes[3]);
    return text;
}

std::string RowText(bool tcp, bool ipv6, const uint8_t* row) {
    char text[512];
    if (tcp && !ipv6) {
        MIB_TCPROW_OWNER_MODULE r;
        std::memcpy(&r, row, sizeof r);
        std::snprintf(text, sizeof text, "state=%u local=%s:%s remote=%s:%s pid=%u time=%016llx module=%s",
                      static_cast<unsigned>(r.dwState), Hex(&r.dwLocalAddr, 4).c_str(),
                      PortText(r.dwLocalPort).c_str(), Hex(&r.dwRemoteAddr, 4).c_str(),
                      PortText(r.dwRemotePort).c_str(), static_cast<unsigned>(r.dwOwningPid),
                      static_cast<unsigned long long>(r.liCreateTimestamp.QuadPart),
                      Hex(r.OwningModuleInfo, sizeof r.OwningModuleInfo).c_str());
    } else if (tcp) {
        MIB_TCP6ROW_OWNER_MODULE r;
        std::memcpy(&r, row, sizeof r);
        std::snprintf(text, sizeof text,
                      "state=%u local=%s%%%u:%s remote=%s%%%u:%s pid=%u time=%016llx module=%s",
                      static_cast<unsigned>(r.dwState), Hex(r.ucLocalAddr, 16).c_str(),
                      static_cast<unsigned>(r.dwLocalScopeId), PortText(r.dwLocalPort).c_str(),
                      Hex(r.ucRemoteAddr, 16).c_str(), static_cast<unsigned>(r.dwRemoteScopeId),
                      PortText(r.dwRemotePort).c_str(), static_cast<unsigned>(r.dwOwningPid),
                      static_cast<unsigned long long>(r.liCreateTimestamp.QuadPart),
                      Hex(r.OwningModuleInfo, sizeof r.OwningModuleInfo).c_str());
    } else if (!ipv6) {
        MIB_UDPROW_OWNER_MODULE r;
        std::memcpy(&r, row, sizeof r);
        std::snprintf(text, sizeof text, "local=%s:%s pid=%u time=%016llx flags=%d module=%s",
                      Hex(&r.dwLocalAddr, 4).c_str(), PortText(r.dwLocalPort).c_str(),
                      static_cast<unsigned>(r.dwOwningPid),
                      static_cast<unsigned long long>(r.liCreateTimestamp.QuadPart), static_cast<int>(r.dwFlags),
                      Hex(r.OwningModuleInfo, sizeof r.OwningModuleInfo).c_str());
    } else {
        MIB_UDP6ROW_OWNER_MODULE r;
        std::memcpy(&r, row, sizeof r);
        std::snprintf(text, sizeof text, "local=%s%%%u:%s pid=%u time=%016llx flags=%d module=%s",
                      Hex(r.ucLocalAddr, 16).c_str(), static_cast<unsigned>(r.dwLocalScopeId),
                      PortText(r.dwLocalPort).c_str(), static_cast<unsigned>(r.dwOwningPid),
                      static_cast<unsigned long long>(r.liCreateTimestamp.QuadPart), static_cast<int>(r.dwFlags),
                      Hex(r.OwningModuleInfo, sizeof r.OwningModuleInfo).c_str());
    }
    return text;
}

DWORD CallTable(bool tcp, void* buffer, DWORD* size, ULONG family, int tableClass) {
    if (tcp) return GetExtendedTcpTable(buffer, size, TRUE, family, static_cast<TCP_TABLE_CLASS>(tableClass), 0);
    return GetExtendedUdpTable(buffer, size, TRUE, family, static_cast<UDP_TABLE_CLASS>(tableClass), 0);
}

// Prints the header line and one line per row (the only case with more than
// one line: the header says how many follow).
std::string Table(const std::vector<std::string>& fields, bool tcp) {
    if (fields.size() < 3) return "bad case";
    const ULONG family = static_cast<ULONG>(std::strtoul(fields[1].c_str(), nullptr, 10));
    const int tableClass = static_cast<int>(std::strtol(fields[2].c_str(), nullptr, 10));
    const size_t rowSize = tcp ? (family == AF_INET6 ? sizeof(MIB_TCP6ROW_OWNER_MODULE)
                                                     : sizeof(MIB_TCPROW_OWNER_MODULE))
                               : (family == AF_INET6 ? sizeof(MIB_UDP6ROW_OWNER_MODULE)
                                                     : sizeof(MIB_UDPROW_OWNER_MODULE));
    char text[256];
    // The one-byte probe.
    uint8_t one = 0xCC;
    DWORD probeSize = 1;
    const DWORD probe = CallTable(tcp, &one, &probeSize, family, tableClass);
    // The fetch, with room to spare for sockets opened meanwhile.
    DWORD size = probeSize + static_cast<DWORD>(64 * rowSize);
    const DWORD given = size;
    std::vector<uint8_t> buffer(size, 0xCC);
    const DWORD result = CallTable(tcp, buffer.data(), &size, family, tableClass);
    DWORD count = 0;
    if (result == 0) std::memcpy(&count, buffer.data(), sizeof count);
    // A buffer one byte short of what the fetch used: truly too small, as
    // long as no socket went away meanwhile.
    DWORD shortSize = result == 0 && size > 0 ? size - 1 : 0;
    std::vector<uint8_t> shortBuffer(shortSize + 8, 0xCC);
    const DWORD shortResult = CallTable(tcp, shortBuffer.data(), &shortSize, family, tableClass);
    bool untouched = true;
    for (uint8_t byte : shortBuffer)
        if (byte != 0xCC) untouched = false;
    std::snprintf(text, sizeof text,
                  "probe %u need %u fetch %u size %u of %u rows %u pad %s short %u need %u %s rowsize %u",
                  static_cast<unsigned>(probe), static_cast<unsigned>(probeSize), static_cast<unsigned>(result),
                  static_cast<unsigned>(size), static_cast<unsigned>(given), static_cast<unsigned>(count),
                  result == 0 ? Hex(buffer.data() + 4, 4).c_str() : "-", static_cast<unsigned>(shortResult),
                  static_cast<unsigned>(shortSize), untouched ? "untouched" : "written",
                  static_cast<unsigned>(rowSize));
    std::string out = text;
    for (DWORD index = 0; index < count && 8 + (index + 1) * rowSize <= buffer.size(); ++index)
        out += "\nrow " + RowText(tcp, family == AF_INET6, buffer.data() + 8 + index * rowSize);
    return out;
}

}  // namespace
}  // namespace lystrel::test

int main() {
    using namespace lystrel::test;
#ifdef _WIN32
    // Lines end in "\n" alone, as on the native build.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    WSADATA data;
    const int started = WSAStartup(0x0202, &data);
    if (started != 0) {
        std::printf("WSAStartup failed %d\n", started);
        return 1;
    }
    std::string line;
    int c;
    while ((c = std::getchar()) != EOF) {
        if (c != '\n') {
            if (c != '\r') line.push_back(static_cast<char>(c));
            continue;
        }
        const std::vector<std::string> fields = Split(line);
        std::string answer;
        if (fields.empty()) {
            answer = "empty case";
        } else if (fields[0] == "A") {
            answer = AddressToString(fields);
        } else if (fields[0] == "S") {
            answer = ToSystemTime(fields);
        } else if (fields[0] == "L") {
            answer = ToLocalTime(fields);
        } else if (fields[0] == "P") {
            answer = LookupPrivilege(fields);
        } else if (fields[0] == "O") {
            answer = Processes(fields);
        } else if (fields[0] == "T" || fields[0] == "U") {
            answer = Table(fields, fields[0] == "T");
        } else {
            answer = "unknown case";
        }
        std::fputs(fields.empty() ? "?" : fields[0].c_str(), stdout);
        std::fputc(' ', stdout);
        std::fputs(answer.c_str(), stdout);
        std::fputc('\n', stdout);
        line.clear();
    }
    std::fflush(stdout);
    return 0;
}
