// Reading and keeping the exe links of processes.
#include "process_images.h"

#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "debug_capabilities.h"
#include "fault_injection.h"
#include "files.h"
#include "root.h"

namespace lystrel::linux {
namespace {

std::string ProcessFolder(uint32_t pid) { return HostPath("/proc/" + std::to_string(pid)); }

// The target of the link at the host path; its errno otherwise.
ImageRead ReadLink(const std::string& path) {
    ImageRead read;
    size_t size = 256;
    for (;;) {
        read.path.resize(size);
        const ssize_t length = Faulted(Fault::ExeLinkRead) ? -1 : readlink(path.c_str(), &read.path[0], size);
        if (length < 0) {
            read.error = errno == 0 ? EIO : errno;
            ThrowIfExhausted(read.error);
            read.path.clear();
            return read;
        }
        if (static_cast<size_t>(length) < size) {
            read.path.resize(static_cast<size_t>(length));
            return read;
        }
        if (size >= (1u << 20)) {
            read.path.clear();
            read.error = ENAMETOOLONG;
            return read;
        }
        size *= 2;
    }
}

// Whether the caller's own rights may simply not see the link: it is not
// theirs to read (EACCES, EPERM), or /proc hides the process from them
// (ENOENT under hidepid). Such a read is worth making again with the debug
// capabilities; a process that truly ended answers ENOENT both times.
bool Unseen(const ImageRead& read) { return UnseenByOwnRights(read.error); }

}  // namespace

ImageRead ReadImage(uint32_t pid) {
    const std::string path = ProcessFolder(pid) + "/exe";
    ImageRead read = ReadLink(path);
    if (Unseen(read)) {
        const DebugAccess access;
        if (access.raised()) read = ReadLink(path);
    }
    return read;
}

std::unordered_map<uint32_t, ImageRead> ReadImages(const std::vector<uint32_t>& pids,
                                                   const std::vector<uint32_t>& ended) {
    std::unordered_map<uint32_t, ImageRead> images;
    for (uint32_t pid : ended) images.emplace(pid, ImageRead{std::string(), ENOENT});
    std::vector<uint32_t> unseen;
    for (uint32_t pid : pids) {
        if (images.count(pid) != 0) continue;
        ImageRead read = ReadLink(ProcessFolder(pid) + "/exe");
        if (Unseen(read)) unseen.push_back(pid);
        images.emplace(pid, std::move(read));
    }
    if (unseen.empty()) return images;
    const DebugAccess access;
    if (!access.raised()) return images;
    for (uint32_t pid : unseen) images[pid] = ReadLink(ProcessFolder(pid) + "/exe");
    return images;
}

}  // namespace lystrel::linux
