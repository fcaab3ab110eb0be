// The image of a process: the target of its /proc/PID/exe link under the
// readers' root.
//
// A table's rows name the same few processes many times over, and reading
// another user's link takes the debug capabilities, which cost a pair of
// capset calls each time they are raised. So the images of a table's owners
// are read together, right after the owners are found, inside at most one
// DebugAccess scope, and kept until the next table: a process then costs one
// link read per table, not one per row, however many sockets it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lystrel::kernel {

/// What reading a process's exe link gave.
struct ImageRead {
    /// The link's target, when `error` is 0.
    std::string path;
    /// The errno of the read, or 0.
    int error = 0;
};

/// Reads the process's exe link now: by the caller's own rights, and for a
/// link it may not read so, again inside a DebugAccess scope. Running out of
/// memory throws (files.h).
ImageRead ReadImage(uint32_t pid);

/// The link of the calling process itself (/proc/self/exe under the root).
ImageRead ReadOwnImage();

/// Reads the images of the given processes (repeats allowed) and keeps them
/// in place of those kept before. The `ended` processes, found ended since
/// the owner scan, are kept as having no image (ENOENT) and are not read.
void KeepImages(const std::vector<uint32_t>& pids, const std::vector<uint32_t>& ended = {});

/// The image kept for the process, when it was kept and its /proc entry is
/// still there (a process that ended since is read afresh, and found gone);
/// null otherwise.
const ImageRead* KeptImage(uint32_t pid);

/// Whether /proc/PID exists under the root: 0, or the errno of opening it.
/// Running out of descriptors or memory throws (files.h).
int ProcessFolderError(uint32_t pid);

}  // namespace lystrel::kernel
