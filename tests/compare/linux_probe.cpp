// Answers the comparison's cases (probe_lines.h) with the Linux report's own
// queries, in the zone of this process's TZ. The Windows probe
// (win32_probe.cpp) answers the same cases with the Windows report's queries,
// so that the two answers must be equal line by line.
#include "linux_queries.h"
#include "probe_lines.h"

int main() {
    lystrel::linux::LinuxSystemQueries queries;
    lystrel::test::AnswerCases(
        [&queries](const lystrel::test::ProbeCase& parsed) { return lystrel::test::AnswerWith(queries, parsed); });
    return 0;
}
