// Answers the comparison's cases (probe_lines.h) with the Windows report's own
// queries (src/windows), the very code of lystrel.exe, over the Win32 calls it
// makes. Built with MinGW-w64 in the Windows trees and run under Wine; the
// Linux probe (linux_probe.cpp) answers the same cases with the Linux
// report's queries.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "probe_lines.h"
#include "windows_queries.h"

int main() {
    // Lines end in "\n" alone, as the Linux probe's do.
    _setmode(_fileno(stdout), _O_BINARY);
    lystrel::windows::WindowsSystemQueries queries;
    const int32_t started = queries.StartSocketLayer();
    if (started != 0) {
        std::printf("WSAStartup failed %d\n", static_cast<int>(started));
        return 1;
    }
    lystrel::test::AnswerCases(
        [&queries](const lystrel::test::ProbeCase& parsed) { return lystrel::test::AnswerWith(queries, parsed); });
    return 0;
}
