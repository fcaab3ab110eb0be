// The effective user of a process, from its /proc/PID/status.
#pragma once

#include <cstdint>
#include <string_view>

namespace lystrel::linux {

/// The effective uid on the "Uid:" line of a /proc/PID/status text: the
/// second of the real, effective, saved and filesystem uids. kUnknownUid
/// for a missing or malformed line.
uint32_t ParseEffectiveUid(std::string_view status);

/// The effective uid of process `pid`, read from /proc/PID/status under the
/// readers' root; kUnknownUid when it cannot be read. Running out of
/// descriptors or memory throws (files.h).
uint32_t ReadEffectiveUid(uint32_t pid);

}  // namespace lystrel::linux
