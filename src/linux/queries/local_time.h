// The local calendar time of a file time, as the report prints an opening
// time.
#pragma once

#include <cstdint>

#include "report.h"

namespace lystrel::linux {

/// The calendar fields of `fileTime` (100-ns intervals since 1601-01-01 UTC)
/// shifted by `offsetSeconds` east of UTC. All fields are 0 for a value that
/// is no file time (at or above 2^63) or that the shift takes out of range.
LocalCalendarTime CalendarTimeAt(uint64_t fileTime, int64_t offsetSeconds);

/// The calendar fields of `fileTime` in the local time zone, with the UTC
/// offset in force now (daylight saving of today included) applied whatever
/// the date, as Windows converts a file time to local time.
LocalCalendarTime LocalCalendarTimeOf(uint64_t fileTime);

}  // namespace lystrel::linux
