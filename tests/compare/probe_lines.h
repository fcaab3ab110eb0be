// The line protocol of both probes, so that the Linux probe and the Windows
// probe read the same cases and write their answers in the same form. Each
// input line is one case; each case gives exactly one output line.
//
// Cases (fields separated by single spaces):
//   A4 <8 hex digits>                 an IPv4 address, in network order
//   A6 <32 hex digits> <scope>        an IPv6 address, in network order, and
//                                     its scope identifier in decimal
//   L <hex file time>                 a creation time (100-ns intervals since
//                                     1601-01-01 UTC)
// Answers:
//   A4 <text> / A6 <text>             the address text as the report prints it
//   A4 error <code> / A6 error <code> the platform refused to format it
//   L <year> <month> <day> <hour> <minute>
//                                     the local calendar time, all 0 when the
//                                     time cannot be converted
//   <first field> bad case            the line is none of the above
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report.h"

namespace lystrel::test {

struct ProbeCase {
    enum class Kind { IPv4, IPv6, LocalTime, Bad };
    Kind kind = Kind::Bad;
    std::string head;  // the first field, which the answer repeats
    uint8_t address[16] = {};
    uint32_t scopeId = 0;
    uint64_t fileTime = 0;
};

/// Reads `count` bytes written as exactly twice as many lower-case
/// hexadecimal digits; false when `text` is not that.
inline bool ParseHexBytes(const std::string& text, uint8_t* bytes, size_t count) {
    if (text.size() != 2 * count) return false;
    for (size_t index = 0; index < count; ++index) {
        unsigned value = 0;
        for (size_t digit = 0; digit < 2; ++digit) {
            const char c = text[2 * index + digit];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
            else return false;
        }
        bytes[index] = static_cast<uint8_t>(value);
    }
    return true;
}

inline ProbeCase ParseCase(const std::string& line) {
    ProbeCase parsed;
    std::string fields[4];
    size_t count = 0;
    for (size_t start = 0; start <= line.size() && count < 4;) {
        const size_t end = line.find(' ', start);
        const size_t stop = end == std::string::npos ? line.size() : end;
        fields[count++] = line.substr(start, stop - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    parsed.head = count > 0 && !fields[0].empty() ? fields[0] : "?";
    char* end = nullptr;
    if (count == 2 && fields[0] == "A4" && ParseHexBytes(fields[1], parsed.address, 4)) {
        parsed.kind = ProbeCase::Kind::IPv4;
    } else if (count == 3 && fields[0] == "A6" && ParseHexBytes(fields[1], parsed.address, 16) &&
               !fields[2].empty()) {
        const unsigned long long scope = std::strtoull(fields[2].c_str(), &end, 10);
        if (*end == '\0' && scope <= 0xFFFFFFFFull) {
            parsed.scopeId = static_cast<uint32_t>(scope);
            parsed.kind = ProbeCase::Kind::IPv6;
        }
    } else if (count == 2 && fields[0] == "L" && !fields[1].empty() && fields[1].size() <= 16) {
        parsed.fileTime = std::strtoull(fields[1].c_str(), &end, 16);
        if (*end == '\0') parsed.kind = ProbeCase::Kind::LocalTime;
    }
    return parsed;
}

inline std::string TimeAnswer(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
    char text[64];
    std::snprintf(text, sizeof text, "L %u %u %u %u %u", year, month, day, hour, minute);
    return text;
}

inline std::string AddressAnswer(const ProbeCase& parsed, const std::string& text) {
    return parsed.head + " " + text;
}

inline std::string AddressError(const ProbeCase& parsed, long code) {
    return parsed.head + " error " + std::to_string(code);
}

/// The answer of a platform's report queries to a case: the address text
/// of an endpoint at the case's address, or the local calendar time of the
/// case's creation time, as the report asks for them.
inline std::string AnswerWith(SystemQueries& queries, const ProbeCase& parsed) {
    if (parsed.kind == ProbeCase::Kind::LocalTime) {
        const LocalCalendarTime time = queries.ToLocalCalendarTime(parsed.fileTime);
        return TimeAnswer(time.year, time.month, time.day, time.hour, time.minute);
    }
    ListeningEndpoint endpoint;
    endpoint.family = parsed.kind == ProbeCase::Kind::IPv4 ? AddressFamily::IPv4 : AddressFamily::IPv6;
    std::memcpy(endpoint.localAddress, parsed.address, parsed.kind == ProbeCase::Kind::IPv4 ? 4 : 16);
    if (endpoint.family == AddressFamily::IPv6) endpoint.scopeId = parsed.scopeId;
    const AddressText text = queries.FormatEndpointAddress(endpoint);
    return text.ok ? AddressAnswer(parsed, text.text) : AddressError(parsed, text.errorCode);
}

/// Reads cases from standard input until its end and writes `answer(case)`
/// for each, one line each, "\n" ending every line. A line may end in
/// "\r\n".
template <typename Answer>
void AnswerCases(Answer answer) {
    std::string line;
    int c;
    while ((c = std::getchar()) != EOF) {
        if (c != '\n') {
            if (c != '\r') line.push_back(static_cast<char>(c));
            continue;
        }
        const ProbeCase parsed = ParseCase(line);
        const std::string text = parsed.kind == ProbeCase::Kind::Bad ? parsed.head + " bad case" : answer(parsed);
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        line.clear();
    }
    std::fflush(stdout);
}

}  // namespace lystrel::test
