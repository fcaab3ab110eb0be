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
/// instead, which the sink does not count as a failure.
inline void PreparePlatformProcess() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace lystrel
