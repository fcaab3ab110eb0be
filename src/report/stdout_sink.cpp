// Standard output as the report's sink. The C runtime's text mode turns each
// "\n" into the platform's line end (CR LF on Windows). Errors of fwrite and
// fflush are ignored on purpose: a reader that went away or a full disk must
// not change the run.
#include <cstdio>

#include "report.h"

namespace lystrel {
namespace {

// The buffer is ours and static: the GNU C library ignores setvbuf's size when
// it is given no buffer and then allocates one block of the output's own size
// (4 KB for a pipe), which would cut a large report into hundreds of writes.
// Static storage outlives every flush, including the one at exit.
constexpr size_t kStdoutBufferSize = 64 * 1024;
char stdoutBuffer[kStdoutBufferSize];

}  // namespace

StdoutSink::StdoutSink() { std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer); }

void StdoutSink::Write(const char* data, size_t size) { std::fwrite(data, 1, size, stdout); }

void StdoutSink::Flush() { std::fflush(stdout); }

}  // namespace lystrel
