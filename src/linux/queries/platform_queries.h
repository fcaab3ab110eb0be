// The platform's queries as main takes them: the build puts this folder's
// platform_queries.h on the program's include path, the Windows build its
// own.
#pragma once

#include <csignal>

#include "linux_queries.h"
#include "report.h"

namespace lystrel {

using PlatformQueries = linux::LinuxSystemQueries;

/// On Linux a reader that went away shows as EPIPE alone, which the sink
/// reads itself: nothing more to ask.
inline ReaderGoneTest PlatformReaderGone() { return nullptr; }

/// A reader that goes away must not end the run: the write fails with EPIPE
/// instead, which the sink does not count as a failure. A file that reaches
/// the process's file-size limit must not end it either: the write fails
/// with EFBIG, which the sink counts as a report not written, so the run
/// exits 1 rather than dying by SIGXFSZ.
inline void PreparePlatformProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace lystrel
