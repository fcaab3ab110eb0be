// One process, named once: from the moment the owner scan or the service scan
// finds it to the row that shows it. A pid alone may name another process by
// the time it is read again; the pid with the start names one.
#pragma once

#include <cstdint>

#include "user_id.h"

namespace lystrel::linux {

/// A process's start when it could not be read while the process was
/// found: whatever process a later read finds under its pid is taken for it.
constexpr uint64_t kUnknownStart = UINT64_MAX;
/// A process's start when it ended right after it was found: no process a
/// later read finds under its pid is taken for it.
constexpr uint64_t kEndedStart = UINT64_MAX - 1;

/// A process as a scan found it.
struct ProcessIdentity {
    /// As the run's /proc numbers it; 0 for no process.
    uint32_t pid = 0;
    /// Its start in clock ticks after boot, as its /proc/PID/stat gives it,
    /// read from the process the scan found (or given by the kernel with
    /// it); kUnknownStart or kEndedStart when not known.
    uint64_t start = kUnknownStart;
    /// The owner of its /proc/PID folder as the scan found it (the process's
    /// effective user while it may be inspected by that user, else root):
    /// a process whose folder is another user's does not show that user its
    /// exe link. kUnknownUid when the scan does not know it (the owner
    /// iterator opens no folder).
    uint32_t folderUser = kUnknownUid;
};

/// Whether the start names the process: read, and the process had not ended.
inline bool StartKnown(uint64_t start) { return start < kEndedStart; }

/// The key that tells a process apart from every other process given the
/// same pid, from its start in clock ticks; 0 for a start not known, which
/// names no process and so matches no other key of a known start.
inline uint64_t IdentityKey(uint64_t start) { return StartKnown(start) ? start + 1 : 0; }

}  // namespace lystrel::linux
