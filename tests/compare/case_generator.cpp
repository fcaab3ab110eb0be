// Hand-picked cases first, then a random stream numbered by a 64-bit value. The
// stream draws most values from the shapes where implementations differ
// (edges, zero runs, lengths around the need) and the rest at random.
#include "case_generator.h"

#include <cstdio>
#include <iterator>
#include <random>

#include "civil_date.h"
#include "privilege_names.h"

namespace lystrel::test {
namespace {

constexpr uint64_t kPerSecond = 10000000ull;
constexpr uint64_t kPerDay = 86400ull * kPerSecond;
constexpr uint64_t kTopBit = 0x8000000000000000ull;
// The longest address text: "[" 39 characters "%4294967295]:65535" and the NUL.
constexpr unsigned kLongestNeed = 1 + 39 + 11 + 7 + 1;

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    }
    return text.empty() ? "-" : text;
}

void PutLittle(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t index = 0; index < width; ++index) bytes[at + index] = static_cast<uint8_t>(value >> (8 * index));
}

void PutBig(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t index = 0; index < width; ++index)
        bytes[at + index] = static_cast<uint8_t>(value >> (8 * (width - 1 - index)));
}

// A SOCKADDR_IN: family 2, port and address in network order.
std::vector<uint8_t> IPv4(const uint8_t address[4], uint16_t port) {
    std::vector<uint8_t> bytes(16, 0);
    PutLittle(bytes, 0, 2, 2);
    PutBig(bytes, 2, port, 2);
    for (int index = 0; index < 4; ++index) bytes[4 + index] = address[index];
    return bytes;
}

// A SOCKADDR_IN6: family 23, port, flow information, address, scope.
std::vector<uint8_t> IPv6(const uint16_t groups[8], uint32_t scope, uint16_t port, uint32_t flow = 0) {
    std::vector<uint8_t> bytes(28, 0);
    PutLittle(bytes, 0, 23, 2);
    PutBig(bytes, 2, port, 2);
    PutLittle(bytes, 4, flow, 4);
    for (int index = 0; index < 8; ++index) PutBig(bytes, 8 + 2 * index, groups[index], 2);
    PutLittle(bytes, 24, scope, 4);
    return bytes;
}

std::string AddressCase(const std::vector<uint8_t>& bytes, size_t addressLength, unsigned bufferLength,
                        const char* mode = nullptr) {
    std::string line = "A " + HexBytes(bytes) + " " + std::to_string(addressLength) + " " +
                       std::to_string(bufferLength);
    if (mode != nullptr) line += std::string(" ") + mode;
    return line;
}

std::string TimeCase(char kind, uint64_t value) {
    char line[32];
    std::snprintf(line, sizeof line, "%c %llx", kind, static_cast<unsigned long long>(value));
    return line;
}

// The file time of the start of a day of a proleptic Gregorian date.
uint64_t FileTimeOfDate(int64_t year, unsigned month, unsigned day) {
    return static_cast<uint64_t>(win32::DaysFromCivil(year, month, day) + win32::kDaysFrom1601To1970) * kPerDay;
}

// File times at the edges that matter: the ends of the range, days, months,
// leap years, years 1970, 2000, 2038, 9999, 10000 and the last valid value.
std::vector<uint64_t> EdgeTimes() {
    std::vector<uint64_t> times = {0, 1, kPerSecond - 1, kPerSecond, kPerDay - 1, kPerDay, kTopBit - 1, kTopBit,
                                   kTopBit + 1, ~0ull, ~0ull - 1, 0x7fffffff00000000ull, 0xffffffffull,
                                   0x100000000ull};
    const int64_t years[] = {1601, 1700, 1800, 1900, 1970, 2000, 2024, 2038, 2100, 2400, 9999, 10000, 30827};
    const unsigned months[][2] = {{1, 1}, {2, 28}, {2, 29}, {3, 1}, {12, 31}};
    for (int64_t year : years) {
        for (const auto& date : months) {
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            if (date[0] == 2 && date[1] == 29 && !leap) continue;
            const uint64_t start = FileTimeOfDate(year, date[0], date[1]);
            if (start >= kTopBit) continue;
            times.push_back(start);
            if (start > 0) times.push_back(start - 1);
            times.push_back(start + kPerDay - 1);
        }
    }
    return times;
}

class Stream {
public:
    explicit Stream(uint64_t number) : engine_(number) {}
    uint64_t Bits() { return engine_(); }
    /// A value in [low, high].
    uint64_t Between(uint64_t low, uint64_t high) {
        return low + (high - low == ~0ull ? engine_() : engine_() % (high - low + 1));
    }
    bool Chance(unsigned percent) { return Between(0, 99) < percent; }

private:
    std::mt19937_64 engine_;
};

uint16_t RandomPort(Stream& stream) {
    switch (stream.Between(0, 5)) {
    case 0:
    case 1:
        return 0;
    case 2:
        return static_cast<uint16_t>(stream.Chance(50) ? 65535 : 1);
    default:
        return static_cast<uint16_t>(stream.Bits());
    }
}

uint32_t RandomScope(Stream& stream) {
    switch (stream.Between(0, 5)) {
    case 0:
    case 1:
        return 0;
    case 2:
        return 0xFFFFFFFFu;
    case 3:
        return static_cast<uint32_t>(stream.Between(1, 20));
    default:
        return static_cast<uint32_t>(stream.Bits());
    }
}

uint16_t RandomGroup(Stream& stream) {
    switch (stream.Between(0, 4)) {
    case 0:
        return 0xFFFF;
    case 1:
        return static_cast<uint16_t>(stream.Between(1, 15));
    case 2:
        return static_cast<uint16_t>(stream.Between(1, 0xFF) << 8);
    default:
        return static_cast<uint16_t>(stream.Bits());
    }
}

// IPv6 groups biased toward zero runs of every length and position, and the
// mapped, compatible and other IPv4-bearing forms.
void RandomGroups(Stream& stream, uint16_t groups[8]) {
    for (int index = 0; index < 8; ++index) groups[index] = RandomGroup(stream);
    switch (stream.Between(0, 6)) {
    case 0:  // one zero run
    case 1: {
        const int start = static_cast<int>(stream.Between(0, 7));
        const int length = static_cast<int>(stream.Between(1, 8 - start));
        for (int index = start; index < start + length; ++index) groups[index] = 0;
        break;
    }
    case 2: {  // two zero runs, maybe equal
        const int first = static_cast<int>(stream.Between(0, 3));
        const int firstLength = static_cast<int>(stream.Between(1, 3));
        const int second = static_cast<int>(stream.Between(first + firstLength + 1 > 7 ? 7 : first + firstLength + 1, 7));
        const int secondLength = static_cast<int>(stream.Between(1, 8 - second));
        for (int index = first; index < first + firstLength && index < 8; ++index) groups[index] = 0;
        for (int index = second; index < second + secondLength; ++index) groups[index] = 0;
        break;
    }
    case 3: {  // ::ffff:x, ::x, ::ffff:0:x and their neighbours
        for (int index = 0; index < 5; ++index) groups[index] = 0;
        const uint16_t sixth[] = {0, 0xFFFF, 0xFFFE, 1};
        groups[5] = sixth[stream.Between(0, 3)];
        if (stream.Chance(30)) groups[6] = 0;
        if (stream.Chance(20)) groups[7] = 0;
        if (stream.Chance(25)) {
            groups[4] = 0xFFFF;
            if (stream.Chance(70)) groups[5] = 0;
        }
        break;
    }
    case 4: {  // ISATAP interface identifiers and their neighbours
        const uint16_t fifth[] = {0, 0x0200, 0x0100, 0x0300, 0x0202};
        groups[4] = fifth[stream.Between(0, 4)];
        groups[5] = stream.Chance(80) ? 0x5efe : 0x5eff;
        if (stream.Chance(30)) groups[6] = 0;
        if (stream.Chance(30))
            for (int index = 0; index < 4; ++index) groups[index] = 0;
        break;
    }
    case 5:  // sparse: each group zero with even odds
        for (int index = 0; index < 8; ++index)
            if (stream.Chance(50)) groups[index] = 0;
        break;
    default:
        break;
    }
}

}  // namespace

const std::vector<std::string>& WindowsPrivilegeNames() {
    static const std::vector<std::string> names(std::begin(lystrel::win32::kPrivilegeNames),
                                                std::end(lystrel::win32::kPrivilegeNames));
    return names;
}

std::vector<std::string> AddressCases(uint64_t streamNumber, size_t randomCount) {
    std::vector<std::string> cases;
    // IPv4: every buffer length from 0 to past the need.
    const uint8_t v4[][4] = {{0, 0, 0, 0}, {127, 0, 0, 1}, {255, 255, 255, 255}, {10, 1, 2, 3}, {1, 0, 0, 0}};
    const uint16_t v4Ports[] = {0, 80, 65535};
    for (const auto& address : v4)
        for (uint16_t port : v4Ports)
            for (unsigned length = 0; length <= 24; ++length) cases.push_back(AddressCase(IPv4(address, port), 16, length));

    // IPv6: zero runs of every length at every position, and the special forms.
    std::vector<std::vector<uint16_t>> v6;
    for (int start = 0; start < 8; ++start)
        for (int length = 1; start + length <= 8; ++length) {
            std::vector<uint16_t> groups = {0x2001, 0xdb8, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf};
            for (int index = start; index < start + length; ++index) groups[index] = 0;
            v6.push_back(groups);
        }
    const std::vector<std::vector<uint16_t>> special = {
        {0, 0, 0, 0, 0, 0, 0, 0},          {0, 0, 0, 0, 0, 0, 0, 1},
        {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
        {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}, {0, 0, 0, 0, 0, 0, 0x0102, 0x0304},
        {0, 0, 0, 0, 0, 0xffff, 0, 0},           {0, 0, 0, 0, 0, 0xffff, 0, 1},
        {0, 0, 0, 0, 0, 0, 0, 0xffff},           {0, 0, 0, 0, 0, 0, 1, 0},
        {0, 0, 0, 0, 0xffff, 0, 0x0102, 0x0304}, {0, 0, 0, 0, 0, 0xfffe, 0x0102, 0x0304},
        {0xfe80, 0, 0, 0, 0, 0, 0, 1},           {0x2001, 0xdb8, 0, 1, 1, 1, 1, 1},
        {0x2001, 0xdb8, 0, 0, 1, 0, 0, 1},       {0x2001, 0xdb8, 0, 1, 0, 0, 0, 1},
        {0xabcd, 0xef01, 0, 0, 0, 0, 0x0abc, 0x00ff}, {0, 0, 0, 0, 0, 0, 0xffff, 0xffff},
        {0, 0, 0, 0, 0, 0xffff, 0xffff, 0xffff},  {0x64, 0xff9b, 0, 0, 0, 0, 0x0102, 0x0304},
        {0, 0, 0, 0, 0, 0, 0, 0x0102},           {0, 1, 0, 1, 0, 1, 0, 1},
        // Translated and ISATAP forms and their neighbours.
        {0, 0, 0, 0, 0xffff, 0, 0x0001, 0},      {0, 0, 0, 0, 0xffff, 0, 0, 0x4403},
        {0, 0, 0, 0, 0xffff, 0, 0x0d01, 0x4403}, {0, 0, 0, 0, 0xffff, 0xffff, 0x0d01, 0x4403},
        {0, 0, 0, 0xffff, 0, 0, 0x0d01, 0x4403}, {0, 0, 0, 0, 0, 0xfeff, 0x0d01, 0x4403},
        {0, 0, 0, 0, 0x0100, 0, 0x0d01, 0x4403}, {0, 0, 0, 0, 0, 0, 0x0001, 0},
        {0, 0, 0, 0, 0, 0x5efe, 0, 0},           {0x1111, 0x2222, 0x3333, 0x4444, 0, 0x5efe, 0x8190, 0x3426},
        {0x1111, 0x2222, 0, 0, 0, 0x5efe, 0x8190, 0x3426}, {0, 0, 0, 0, 0x0200, 0x5efe, 0x8190, 0x3426},
        {0, 0, 0, 0, 0x0300, 0x5efe, 0x8190, 0x3426}, {0, 0, 0, 0, 0x0100, 0x5efe, 0x8190, 0x3426},
        {0xfe80, 0, 0, 0, 0x0200, 0x5efe, 0, 0}};
    v6.insert(v6.end(), special.begin(), special.end());
    const uint32_t scopes[] = {0, 12, 0xFFFFFFFFu};
    const uint16_t v6Ports[] = {0, 443, 65535};
    for (const auto& groups : v6)
        for (uint32_t scope : scopes)
            for (uint16_t port : v6Ports) {
                const auto bytes = IPv6(groups.data(), scope, port, 0x12345);
                for (unsigned length = 0; length <= kLongestNeed + 1; ++length) cases.push_back(AddressCase(bytes, 28, length));
            }

    // What must fail: families, address lengths, null pointers.
    const uint8_t loopback[4] = {127, 0, 0, 1};
    const auto v4Bytes = IPv4(loopback, 80);
    const uint16_t one[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    const auto v6Bytes = IPv6(one, 3, 443);
    for (size_t length : {0u, 1u, 2u, 8u, 15u, 16u, 17u, 28u, 64u}) {
        cases.push_back(AddressCase(v4Bytes, length, 64));
        auto v6Case = v6Bytes;
        cases.push_back(AddressCase(v6Case, length, 64));
    }
    for (uint16_t family : {0, 1, 3, 6, 22, 24, 0x0200, 0x1700, 0xffff}) {
        auto bytes = v6Bytes;
        PutLittle(bytes, 0, family, 2);
        cases.push_back(AddressCase(bytes, 28, 64));
        cases.push_back(AddressCase(bytes, 28, 0));
    }
    for (const char* mode : {"nulladdr", "nullbuf", "nulllen"}) {
        for (unsigned length : {0u, 4u, 64u}) {
            cases.push_back(AddressCase(v4Bytes, 16, length, mode));
            cases.push_back(AddressCase(v6Bytes, 28, length, mode));
        }
    }

    Stream stream(streamNumber);
    for (size_t index = 0; index < randomCount; ++index) {
        std::vector<uint8_t> bytes;
        size_t exactLength;
        const uint64_t shape = stream.Between(0, 99);
        if (shape < 35) {
            uint8_t address[4];
            const uint64_t kind = stream.Between(0, 3);
            for (auto& byte : address)
                byte = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(stream.Chance(30) ? stream.Between(0, 9) : stream.Bits());
            bytes = IPv4(address, RandomPort(stream));
            // Whatever lies in sin_zero must not matter.
            if (stream.Chance(20)) PutLittle(bytes, 8, stream.Bits(), 8);
            exactLength = 16;
        } else {
            uint16_t groups[8];
            RandomGroups(stream, groups);
            bytes = IPv6(groups, RandomScope(stream), RandomPort(stream),
                         stream.Chance(70) ? 0 : static_cast<uint32_t>(stream.Bits()));
            exactLength = 28;
        }
        size_t addressLength = exactLength;
        const char* mode = nullptr;
        const uint64_t fault = stream.Between(0, 99);
        if (fault < 4) {
            addressLength = stream.Between(0, exactLength - 1);
        } else if (fault < 7) {
            addressLength = exactLength + stream.Between(1, 40);
        } else if (fault < 9) {
            PutLittle(bytes, 0, stream.Chance(50) ? stream.Between(0, 30) : stream.Bits(), 2);
        } else if (fault < 10) {
            const char* modes[] = {"nulladdr", "nullbuf", "nulllen"};
            mode = modes[stream.Between(0, 2)];
        }
        // Buffer lengths cluster where texts end; some are far too short or long.
        const unsigned bufferLength = static_cast<unsigned>(
            stream.Chance(80) ? stream.Between(6, kLongestNeed + 2) : stream.Between(0, 300));
        cases.push_back(AddressCase(bytes, addressLength, bufferLength, mode));
    }
    return cases;
}

std::vector<std::string> SystemTimeCases(uint64_t streamNumber, size_t randomCount) {
    std::vector<std::string> cases;
    for (uint64_t value : EdgeTimes()) cases.push_back(TimeCase('S', value));
    Stream stream(streamNumber);
    const std::vector<uint64_t> edges = EdgeTimes();
    for (size_t index = 0; index < randomCount; ++index) {
        uint64_t value;
        switch (stream.Between(0, 5)) {
        case 0:  // near an edge
            value = edges[stream.Between(0, edges.size() - 1)] + stream.Between(0, 2 * kPerSecond) - kPerSecond;
            break;
        case 1:  // around 2^63
            value = kTopBit + stream.Between(0, 2 * kPerDay) - kPerDay;
            break;
        case 2:  // a day boundary of any day
            value = stream.Between(0, (kTopBit - 1) / kPerDay) * kPerDay + (stream.Chance(50) ? 0 : kPerDay - 1);
            break;
        case 3:  // this era
            value = FileTimeOfDate(1970, 1, 1) + stream.Between(0, 200ull * 366 * kPerDay);
            break;
        default:
            value = stream.Bits();
            break;
        }
        cases.push_back(TimeCase('S', value));
    }
    return cases;
}

std::vector<std::string> LocalTimeCases(uint64_t streamNumber, size_t randomCount) {
    std::vector<std::string> cases;
    // Offsets reach 14 hours either way: values within a day of both ends.
    for (uint64_t value : EdgeTimes()) cases.push_back(TimeCase('L', value));
    for (uint64_t hours = 0; hours <= 15; ++hours) {
        cases.push_back(TimeCase('L', hours * 3600 * kPerSecond));
        cases.push_back(TimeCase('L', kTopBit - hours * 3600 * kPerSecond));
        cases.push_back(TimeCase('L', ~0ull - hours * 3600 * kPerSecond));
    }
    Stream stream(streamNumber);
    for (size_t index = 0; index < randomCount; ++index) {
        uint64_t value;
        switch (stream.Between(0, 4)) {
        case 0:
            value = stream.Between(0, kPerDay);
            break;
        case 1:
            value = kTopBit + stream.Between(0, 2 * kPerDay) - kPerDay;
            break;
        case 2:
            value = stream.Bits();
            break;
        default:
            value = FileTimeOfDate(1970, 1, 1) + stream.Between(0, 200ull * 366 * kPerDay);
            break;
        }
        cases.push_back(TimeCase('L', value));
    }
    return cases;
}

std::vector<std::string> PrivilegeCases(uint64_t streamNumber, size_t randomCount) {
    std::vector<std::string> cases;
    const auto& names = WindowsPrivilegeNames();
    for (const std::string& name : names) {
        cases.push_back("P " + name);
        std::string upper = name, lower = name;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        cases.push_back("P " + upper);
        cases.push_back("P " + lower);
        cases.push_back("P " + name.substr(0, name.size() - 1));
        cases.push_back("P " + name + "s");
        cases.push_back("P X" + name);
    }
    for (const char* name : {"-", "Se", "Privilege", "SeUnsolicitedInputPrivilege", "SeFooPrivilege",
                             "SeDebugPrivilege\x7f", "SeDebug_Privilege"})
        cases.push_back(std::string("P ") + name);

    Stream stream(streamNumber);
    for (size_t index = 0; index < randomCount; ++index) {
        std::string name = names[stream.Between(0, names.size() - 1)];
        switch (stream.Between(0, 5)) {
        case 0:
        case 1:  // another case for some letters
            for (char& c : name)
                if (stream.Chance(30)) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
            break;
        case 2:  // one letter changed
            name[stream.Between(0, name.size() - 1)] = static_cast<char>(stream.Between('A', 'z'));
            break;
        case 3:  // one letter dropped
            name.erase(stream.Between(0, name.size() - 1), 1);
            break;
        case 4:  // one letter added
            name.insert(stream.Between(0, name.size()), 1, static_cast<char>(stream.Between('a', 'z')));
            break;
        default:
            break;
        }
        // The probe's fields are separated by spaces; a name never holds one.
        for (char& c : name)
            if (c == ' ' || c < 0x21 || c > 0x7e) c = '_';
        cases.push_back("P " + name);
    }
    return cases;
}

std::vector<std::string> ProcessCases(uint64_t streamNumber, size_t randomCount) {
    std::vector<std::string> cases = {"O pid0",   "O nopid", "O closenull", "O closepseudo",
                                      "O sizes",  "O pseudo", "O closed"};
    Stream stream(streamNumber);
    for (size_t index = 0; index < randomCount; ++index) {
        char line[48];
        if (stream.Chance(50)) {
            // Pids above Linux's largest (2^22) that Wine does not hand out either.
            std::snprintf(line, sizeof line, "O open %llx",
                          static_cast<unsigned long long>(stream.Between(0x400001, 0xFFFFFFFFull)));
        } else {
            // A buffer of the image name's need plus this many bytes.
            const long long delta = stream.Chance(70) ? static_cast<long long>(stream.Between(0, 6)) - 3
                                                      : -static_cast<long long>(stream.Between(0, 300));
            std::snprintf(line, sizeof line, "O size %lld", delta);
        }
        cases.push_back(line);
    }
    return cases;
}

}  // namespace lystrel::test
