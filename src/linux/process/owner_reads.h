// What the run reads of a process the owner scan found: its image (the target
// of its /proc/PID/exe link under the readers' root), read from that very
// process and no other given its pid since.
//
// A run's rows name the same few processes many times over, and reading
// another user's link takes the debug capabilities, which cost a pair of
// capset calls each time they are raised. So the images of a table's new
// owners are read together, right after the owners are found, inside at
// most one DebugAccess scope: a process costs one folder open, one start
// read (which proves the pid still names it) and one link read per run, not
// per table or row, however many sockets it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "process_identity.h"

namespace lystrel::linux {

/// What reading a process's exe link gave.
struct ImageRead {
    /// The link's target, when `error` is 0.
    std::string path;
    /// The errno of the read, or 0.
    int error = 0;
};

/// Reads the process's exe link now: by the caller's own rights, and for a
/// link those rights cannot see (UnseenByOwnRights), again inside a
/// DebugAccess scope. Running out of memory throws (files.h).
ImageRead ReadImage(uint32_t pid);

/// What the /proc folder of one owner gave.
struct OwnerRead {
    /// The start ticks; none when they could not be read.
    std::optional<uint64_t> startTicks;
    /// The errno of the start's read when it failed (0 for a malformed
    /// file); ENOENT when the pid names another process than the scan's.
    int startError = 0;
    ImageRead image;
};

/// Reads the start and the image of each process (repeats allowed) through
/// one open /proc/PID folder, so that both are of one process: by the
/// caller's own rights, and for a process those rights cannot see
/// (UnseenByOwnRights), again inside one DebugAccess scope for all of them.
/// Where that scope raises the capabilities, a process whose folder is
/// another user's (as the scan found it, or as the opened folder says when
/// the scan does not know) is read inside it only: the caller's own rights
/// would read its start and be refused its image.
/// A process whose start differs from the scan's is another one given the
/// pid since, and one the scan saw end is gone: either reads as one that
/// ended (ENOENT for both, no image read). Running out of descriptors or
/// memory throws (files.h).
std::unordered_map<uint32_t, OwnerRead> ReadOwners(const std::vector<ProcessIdentity>& processes);

}  // namespace lystrel::linux
