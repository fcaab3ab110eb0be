// When processes started and when the machine booted, in the kernel's own
// units (clock ticks after boot, seconds since 1970), from /proc. Linux
// records no opening time for a socket; the report gives the start of the
// process that holds it instead. A start also tells a process apart from
// any other given the same pid.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "files.h"

namespace lystrel::linux {

/// Field 22 (starttime, in clock ticks since boot) of a /proc/PID/stat text.
/// Fields are counted after the last ')', so a command name holding ") "
/// cannot shift them. None for a truncated or malformed text.
std::optional<uint64_t> ParseStartTicks(std::string_view stat);

/// The "btime" value of a /proc/stat text: the boot time in seconds since
/// 1970. None when the line is missing or malformed.
std::optional<uint64_t> ParseBootTime(std::string_view procStat);

/// The clock ticks per second of /proc/PID/stat times.
uint64_t ClockTicksPerSecond();

/// The boot time read from /proc/stat under the readers' root.
std::optional<uint64_t> ReadBootTime();

/// The start ticks read from /proc/PID/stat under the readers' root.
std::optional<uint64_t> ReadStartTicks(uint32_t pid);

/// The start ticks read from the "stat" file of the open /proc/PID folder
/// `processFolder`, with the fault points of `role`; none with errno set
/// when it cannot be read, none with errno 0 when it is malformed.
std::optional<uint64_t> ReadStartTicksAt(int processFolder, FileRole role);

}  // namespace lystrel::linux
