// The image of a process: the target of its /proc/PID/exe link under the
// readers' root.
//
// A table's rows name the same few processes many times over, and reading
// another user's link takes the debug capabilities, which cost a pair of
// capset calls each time they are raised. So the images of a table's owners
// are read together, right after the owners are found, inside at most one
// DebugAccess scope: a process costs one link read per table, not one per
// row, however many sockets it holds.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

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

/// Reads the images of the given processes (repeats allowed), as ReadImage
/// does, with one DebugAccess scope for all that need it. The `ended`
/// processes, found ended since the owner scan, are given no image (ENOENT)
/// and are not read.
std::unordered_map<uint32_t, ImageRead> ReadImages(const std::vector<uint32_t>& pids,
                                                   const std::vector<uint32_t>& ended);

}  // namespace lystrel::linux
