// Hand-picked cases first, then a random stream numbered by a 64-bit value. The
// stream draws most values from the shapes where implementations differ
// (zero runs, IPv4-bearing forms, the ends of the time range) and the rest at
// random.
#include "case_generator.h"

#include <cstdio>
#include <random>

#include "civil_date.h"

namespace lystrel::test {
namespace {

// File times count 100-nanosecond intervals, so one second is 10^7 of them and one day is 86400
// seconds of those.
constexpr uint64_t kPerSecond = 10000000ull;
constexpr uint64_t kPerDay = 86400ull * kPerSecond;
// 2^63, the first file time that both conversions refuse.
constexpr uint64_t kTopBit = 0x8000000000000000ull;

// Packs four network-order bytes as eight hex digits, for example {127, 0, 0, 1} becomes "A4
// 7f000001"; the 16-byte buffer holds the 11 characters and the NUL.
std::string IPv4Case(const uint8_t address[4]) {
    char line[16];
    std::snprintf(line, sizeof line, "A4 %02x%02x%02x%02x", address[0], address[1], address[2], address[3]);
    return line;
}

// Writes the eight groups as 32 hex digits, each group "%04x" in the order given, then the scope
// in decimal, for example "A6 00000000000000000000000000000001 12".
std::string IPv6Case(const uint16_t groups[8], uint32_t scope) {
    std::string line = "A6 ";
    char group[8];
    for (int index = 0; index < 8; ++index) {
        std::snprintf(group, sizeof group, "%04x", groups[index]);
        line += group;
    }
    return line + " " + std::to_string(scope);
}

// "L " plus at most 16 hex digits and the NUL fits in 24 bytes.
std::string TimeCase(uint64_t value) {
    char line[24];
    std::snprintf(line, sizeof line, "L %llx", static_cast<unsigned long long>(value));
    return line;
}

// The file time of the start of a day of a proleptic Gregorian date.
uint64_t FileTimeOfDate(int64_t year, unsigned month, unsigned day) {
    // The day count since 1601 times the ticks per day.
    return static_cast<uint64_t>(linux::DaysFromCivil(year, month, day) + linux::kDaysFrom1601To1970) * kPerDay;
}

// File times at the edges that matter: the ends of the range, days, months,
// leap years, years 1970, 2000, 2038, 9999, 10000 and the last valid value.
std::vector<uint64_t> EdgeTimes() {
    std::vector<uint64_t> times = {0, 1, kPerSecond - 1, kPerSecond, kPerDay - 1, kPerDay, kTopBit - 1, kTopBit,
                                   kTopBit + 1, ~0ull, ~0ull - 1, 0x7fffffff00000000ull, 0xffffffffull,
                                   0x100000000ull};
    const int64_t years[] = {1601, 1700, 1800, 1900, 1970, 2000, 2024, 2038, 2100, 2400, 9999, 10000, 30827};
    const unsigned dates[][2] = {{1, 1}, {2, 28}, {2, 29}, {3, 1}, {12, 31}};
    for (int64_t year : years) {
        for (const auto& date : dates) {
            // The Gregorian rule, so 1700, 1800, 1900 and 2100 have no February 29 while 2000 and
            // 2400 do.
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            if (date[0] == 2 && date[1] == 29 && !leap) continue;
            const uint64_t start = FileTimeOfDate(year, date[0], date[1]);
            // Only values below 2^63 are added, so the table stays on the convertible side of the
            // range.
            if (start >= kTopBit) continue;
            times.push_back(start);
            // The tick before midnight, except at file time 0, where subtracting one would wrap to
            // 2^64-1.
            if (start > 0) times.push_back(start - 1);
            times.push_back(start + kPerDay - 1);
        }
    }
    return times;
}

class Stream {
public:
    // std::mt19937_64 is fully specified by the standard, so a stream number gives the same draws
    // on every platform; the cases stay the same only while the order of draws below stays the
    // same.
    explicit Stream(uint64_t number) : engine_(number) {}
    uint64_t Bits() { return engine_(); }
    /// A value in [low, high].
    uint64_t Between(uint64_t low, uint64_t high) {
        // When the range spans all 2^64 values, high - low + 1 wraps to 0, so the raw draw is used
        // instead of a modulo by zero; otherwise, for example, Between(1, 15) is 1 + draw % 15.
        return low + (high - low == ~0ull ? engine_() : engine_() % (high - low + 1));
    }
    // Percent out of the 100 outcomes 0 to 99, so Chance(30) is true for 30 of them.
    bool Chance(unsigned percent) { return Between(0, 99) < percent; }

private:
    std::mt19937_64 engine_;
};

uint32_t RandomScope(Stream& stream) {
    // Six outcomes: zero for two of them, all ones for one, 1 to 20 for one, and any 32-bit value
    // for the last two.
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
    // Five outcomes: 0xFFFF, a small value 1 to 15, a value with only its high byte set, or any 16
    // bits for the last two.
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
        // The length ends the run at group 7 at the latest: a start of 5 allows 1 to 3.
        const int length = static_cast<int>(stream.Between(1, 8 - start));
        for (int index = start; index < start + length; ++index) groups[index] = 0;
        break;
    }
    case 2: {  // two zero runs, maybe equal
        const int first = static_cast<int>(stream.Between(0, 3));
        const int firstLength = static_cast<int>(stream.Between(1, 3));
        // The second run starts at least one group past the end of the first, with its lower bound
        // held at 7; first 3 with length 3 gives 7, so only group 7 can be the second run.
        const int second = static_cast<int>(stream.Between(first + firstLength + 1 > 7 ? 7 : first + firstLength + 1, 7));
        const int secondLength = static_cast<int>(stream.Between(1, 8 - second));
        for (int index = first; index < first + firstLength && index < 8; ++index) groups[index] = 0;
        for (int index = second; index < second + secondLength; ++index) groups[index] = 0;
        break;
    }
    case 3: {  // ::ffff:x, ::x, ::ffff:0:x and their neighbours
        // Groups 0 to 4 are zero, and group 5 picks the mapped (0xFFFF), compatible (0) or a
        // neighbouring value; the later chances clear the low groups or move 0xFFFF to group 4 for
        // the translated ::ffff:0:x form.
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
        // 0x5efe is the ISATAP marker; a fifth of the time the neighbouring 0x5eff is used.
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
    // Two of the seven outcomes keep the groups as RandomGroup drew them.
    default:
        break;
    }
}

}  // namespace

// The fixed cases come first and do not depend on the stream, so their position in the list is the
// same on every run.
std::vector<std::string> AddressCases(uint64_t streamNumber, size_t randomCount) {
    std::vector<std::string> cases;
    const uint8_t v4[][4] = {{0, 0, 0, 0},   {127, 0, 0, 1}, {255, 255, 255, 255}, {10, 1, 2, 3},
                             {1, 0, 0, 0},   {0, 0, 0, 1},   {192, 168, 100, 200}, {9, 99, 100, 255},
                             {224, 0, 0, 251}};
    for (const auto& address : v4) cases.push_back(IPv4Case(address));

    // IPv6: zero runs of every length at every position, and the special forms.
    std::vector<std::vector<uint16_t>> v6;
    // Every start 0 to 7 with every length that fits: 8 + 7 + ... + 1 = 36 patterns over a base
    // address with no zero group.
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
        // Translated (::ffff:0:a.b.c.d) and ISATAP forms and their neighbours.
        {0, 0, 0, 0, 0xffff, 0, 0x0001, 0},      {0, 0, 0, 0, 0xffff, 0, 0, 0x4403},
        {0, 0, 0, 0, 0xffff, 0, 0x0d01, 0x4403}, {0, 0, 0, 0, 0xffff, 0xffff, 0x0d01, 0x4403},
        {0, 0, 0, 0xffff, 0, 0, 0x0d01, 0x4403}, {0, 0, 0, 0, 0, 0xfeff, 0x0d01, 0x4403},
        {0, 0, 0, 0, 0x0100, 0, 0x0d01, 0x4403}, {0, 0, 0, 0, 0, 0, 0x0001, 0},
        {0, 0, 0, 0, 0, 0x5efe, 0, 0},           {0x1111, 0x2222, 0x3333, 0x4444, 0, 0x5efe, 0x8190, 0x3426},
        {0x1111, 0x2222, 0, 0, 0, 0x5efe, 0x8190, 0x3426}, {0, 0, 0, 0, 0x0200, 0x5efe, 0x8190, 0x3426},
        {0, 0, 0, 0, 0x0300, 0x5efe, 0x8190, 0x3426}, {0, 0, 0, 0, 0x0100, 0x5efe, 0x8190, 0x3426},
        {0xfe80, 0, 0, 0, 0x0200, 0x5efe, 0, 0}};
    v6.insert(v6.end(), special.begin(), special.end());
    // Each fixed IPv6 address is paired with all six scopes, from 0 to 2^32-1, including both
    // sides of 2^31.
    const uint32_t scopes[] = {0, 1, 12, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    for (const auto& groups : v6)
        for (uint32_t scope : scopes) cases.push_back(IPv6Case(groups.data(), scope));

    Stream stream(streamNumber);
    for (size_t index = 0; index < randomCount; ++index) {
        // A quarter of the random cases are IPv4: all zero, all 255, or bytes that are small (0 to
        // 9) 30% of the time and random otherwise.
        if (stream.Between(0, 99) < 25) {
            uint8_t address[4];
            const uint64_t kind = stream.Between(0, 3);
            for (auto& byte : address)
                byte = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(stream.Chance(30) ? stream.Between(0, 9) : stream.Bits());
            cases.push_back(IPv4Case(address));
        } else {
            uint16_t groups[8];
            RandomGroups(stream, groups);
            cases.push_back(IPv6Case(groups, RandomScope(stream)));
        }
    }
    return cases;
}

std::vector<std::string> LocalTimeCases(uint64_t streamNumber, size_t randomCount) {
    std::vector<std::string> cases;
    // Offsets reach 14 hours either way: values within a day of both ends of
    // the range and of 2^64, where an unsigned sum wraps.
    for (uint64_t value : EdgeTimes()) cases.push_back(TimeCase(value));
    // Multiples of an hour from 0 to 15 hours, for example 14 hours is 504000000000 ticks, taken
    // from 0, below 2^63 and below 2^64.
    for (uint64_t hours = 0; hours <= 15; ++hours) {
        cases.push_back(TimeCase(hours * 3600 * kPerSecond));
        cases.push_back(TimeCase(kTopBit - hours * 3600 * kPerSecond));
        cases.push_back(TimeCase(~0ull - hours * 3600 * kPerSecond));
    }
    Stream stream(streamNumber);
    for (size_t index = 0; index < randomCount; ++index) {
        uint64_t value;
        switch (stream.Between(0, 5)) {
        case 0:
            value = stream.Between(0, kPerDay);
            break;
        case 1:
            // Within a day on either side of 2^63; kTopBit exceeds kPerDay, so the subtraction
            // never wraps.
            value = kTopBit + stream.Between(0, 2 * kPerDay) - kPerDay;
            break;
        case 2:
            // The last day below 2^64, where adding a positive offset wraps.
            value = ~0ull - stream.Between(0, kPerDay);
            break;
        case 3:
            value = stream.Bits();
            break;
        default:
            // Ordinary times from the start of 1970 to a little over 200 years later.
            value = FileTimeOfDate(1970, 1, 1) + stream.Between(0, 200ull * 366 * kPerDay);
            break;
        }
        cases.push_back(TimeCase(value));
    }
    return cases;
}

}  // namespace lystrel::test
