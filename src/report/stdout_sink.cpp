// Standard output as the report's sink. The C runtime's text mode turns each
// "\n" into the platform's line end (CR LF on Windows).
//
// A report that could not be written must not read as success, so the sink
// watches the result of every fwrite and fflush. It never reacts to a failure:
// the run goes on with the same writes and the same queries to the system, and
// nothing is said on standard error. It only remembers the failure, and the run
// then exits 1. The one failure that is no failure is a reader that went away
// (`lystrel | head -1`): what it did not read it did not want. The sink counts
// as "reader gone":
// - errno EPIPE. Linux gives it for a pipe or socket with no reader left (the
//   program ignores SIGPIPE, so the write returns instead of killing it); the
//   Windows C runtime gives it for the system error ERROR_BROKEN_PIPE.
// - whatever the ReaderGoneTest given by the program says, asked at once while
//   the failure is still the latest one. On Windows a pipe whose reader went
//   away makes the write fail with a last error (ERROR_NO_DATA,
//   ERROR_PIPE_NOT_CONNECTED) that the C runtime reports as errno EINVAL, an
//   errno that many real I/O errors share; the program's test reads the last
//   error instead (StandardOutputReaderGone).
// Every other failure (a full disk, an I/O error, a closed descriptor) makes
// Failed true.
#include <cerrno>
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

StdoutSink::StdoutSink(ReaderGoneTest readerGone) : readerGone_(readerGone) {
    std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
}

void StdoutSink::Write(const char* data, size_t size) {
    NoteResult(std::fwrite(data, 1, size, stdout) != size);
}

void StdoutSink::Flush() { NoteResult(std::fflush(stdout) != 0); }

void StdoutSink::NoteResult(bool callFailed) {
    // The GNU C library's fwrite counts bytes it kept in its buffer as written
    // even when pushing the full buffer out failed; only the stream's error
    // flag shows that failure. The flag stays set, so it is noted once; later
    // failures show in the calls' own results.
    if (!callFailed && (errorNoted_ || !std::ferror(stdout))) return;
    const int errorNumber = errno;
    errorNoted_ = true;
    if (errorNumber == EPIPE) return;
    if (readerGone_ != nullptr && readerGone_()) return;
    failed_ = true;
}

}  // namespace lystrel
