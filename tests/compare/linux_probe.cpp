// Answers the comparison's cases (probe_lines.h) with what the Linux report
// prints: the address texts of address_text.h and the local calendar time of
// local_time.h, in the zone of this process's TZ. The Windows probe
// (win32_probe.cpp) answers the same cases through the Win32 calls that the
// Windows report makes, so that the two answers must be equal line by line.
#include "address_text.h"
#include "local_time.h"
#include "probe_lines.h"

int main() {
    using lystrel::test::ProbeCase;
    lystrel::test::AnswerCases([](const ProbeCase& parsed) {
        switch (parsed.kind) {
        case ProbeCase::Kind::IPv4:
            return lystrel::test::AddressAnswer(parsed, lystrel::linux::FormatIPv4Address(parsed.address));
        case ProbeCase::Kind::IPv6:
            return lystrel::test::AddressAnswer(parsed, lystrel::linux::FormatIPv6Address(parsed.address, parsed.scopeId));
        default: {
            const lystrel::LocalCalendarTime time = lystrel::linux::LocalCalendarTimeOf(parsed.fileTime);
            return lystrel::test::TimeAnswer(time.year, time.month, time.day, time.hour, time.minute);
        }
        }
    });
    return 0;
}
