// What the system says about a failed write to standard output.
//
// On Windows a write to a pipe whose reader has gone fails with one of three
// last errors: ERROR_NO_DATA ("the pipe is being closed": the reader closed its
// end), ERROR_PIPE_NOT_CONNECTED (no process on the other end; Wine gives this
// one when the reader has closed or ended) or ERROR_BROKEN_PIPE. The C runtime
// turns the first two into errno EINVAL, which many real I/O errors share,
// and only the third into EPIPE, so only the last error, still the failed
// write's when the sink asks at once, tells a reader that went away from a
// report that could not be written. On Linux the C library's writes never set
// our layer's last error, which never holds these codes; there errno EPIPE
// alone says it, and the sink reads that itself.
#include "win32.h"
#include "windows_queries.h"

namespace lystrel::windows {

bool StandardOutputReaderGone() {
    const DWORD lastError = GetLastError();
    return lastError == ERROR_NO_DATA || lastError == ERROR_PIPE_NOT_CONNECTED ||
           lastError == ERROR_BROKEN_PIPE;
}

}  // namespace lystrel::windows
