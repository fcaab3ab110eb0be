// What the system says about a failed write to standard output.
//
// On Windows a pipe whose reader has closed makes WriteFile fail with
// ERROR_NO_DATA ("the pipe is being closed"), and one whose reader has ended
// with ERROR_BROKEN_PIPE. The C runtime turns the first into errno EINVAL, which
// many real I/O errors share, so only the last error, still the failed write's
// when the sink asks at once, tells a reader that went away from a report that
// could not be written. On Linux the C library's writes never set our layer's
// last error, which holds neither code; there errno EPIPE alone says it, and
// the sink reads that itself.
#include "win32.h"
#include "windows_queries.h"

namespace lystrel {

bool StandardOutputReaderGone() {
    const DWORD lastError = GetLastError();
    return lastError == ERROR_NO_DATA || lastError == ERROR_BROKEN_PIPE;
}

}  // namespace lystrel
