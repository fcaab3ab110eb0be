// The report's time unit, the file time (100-ns intervals since 1601-01-01
// UTC), and the one conversion into it from the kernel's units. The readers
// keep the kernel's units; the queries convert once, here.
#pragma once

#include <cstdint>

#include "civil_date.h"

namespace lystrel::linux {

/// File time units in a second.
constexpr uint64_t kFileTimePerSecond = 10000000ull;
/// The file time of 1970-01-01 00:00 UTC.
constexpr uint64_t kUnixEpochFileTime = static_cast<uint64_t>(kDaysFrom1601To1970) * 86400ull * kFileTimePerSecond;

/// The file time of `ticks` clock ticks after a boot at `bootSeconds`
/// (seconds since 1970). Saturates instead of wrapping.
uint64_t FileTimeAfterBoot(uint64_t bootSeconds, uint64_t ticks, uint64_t ticksPerSecond);

}  // namespace lystrel::linux
