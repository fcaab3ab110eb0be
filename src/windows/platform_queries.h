// The platform's queries as main takes them: the build puts this folder's
// platform_queries.h on the program's include path, the Linux build its own.
#pragma once

#include "report.h"
#include "windows_queries.h"

namespace lystrel {

using PlatformQueries = windows::WindowsSystemQueries;

/// A failed write to standard output whose reader went away: the last error
/// tells (StandardOutputReaderGone).
inline ReaderGoneTest PlatformReaderGone() { return windows::StandardOutputReaderGone; }

/// Windows sends no signal for a pipe whose reader went away: nothing to prepare.
inline void PreparePlatformProcess() {}

}  // namespace lystrel
