// Reads the exe links of processes, each from the process a scan found.
#include "owner_reads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "debug_capabilities.h"
#include "fault_injection.h"
#include "files.h"
#include "process_identity.h"
#include "process_start.h"
#include "root.h"

namespace lystrel::linux {
namespace {

std::string ProcessFolder(uint32_t pid) { return HostPath("/proc/" + std::to_string(pid)); }

// The target of the link `name` of the open folder `at` (or the host path
// `name` with kNoFolder); its errno otherwise.
ImageRead ReadLink(int at, const char* name) {
    ImageRead read;
    size_t size = 256;
    for (;;) {
        read.path.resize(size);
        const ssize_t length = Faulted(Fault::ExeLinkRead) ? -1 : readlinkat(at, name, &read.path[0], size);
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
    ImageRead read = ReadLink(kNoFolder, path.c_str());
    if (Unseen(read)) {
        const DebugAccess access;
        if (access.raised()) read = ReadLink(kNoFolder, path.c_str());
    }
    return read;
}

namespace {

// Reads the owner's start and image through one open folder of its own.
// With `passOverOthersFor`, a folder that is not that user's is read no
// further: `passedOver` says so, and the caller reads it inside its scope.
OwnerRead ReadOwner(const ProcessIdentity& process, const uint32_t* passOverOthersFor, bool& passedOver) {
    OwnerRead read;
    passedOver = false;
    const Descriptor folder(OpenFolder(kNoFolder, ProcessFolder(process.pid).c_str(), Fault::OwnerFolderOpen));
    if (!folder.valid()) {
        read.startError = read.image.error = errno == 0 ? EIO : errno;
        return read;
    }
    struct stat status;
    if (passOverOthersFor != nullptr && fstat(folder.get(), &status) == 0 && status.st_uid != *passOverOthersFor) {
        passedOver = true;
        return read;
    }
    read.startTicks = ReadStartTicksAt(folder.get(), FileRole::Proc);
    if (!read.startTicks) {
        read.startError = errno;
        // A process that has ended shows no image either.
        if (read.startError == ENOENT || read.startError == ESRCH) {
            read.image.error = read.startError;
            return read;
        }
    } else if (process.start != kUnknownStart && *read.startTicks != process.start) {
        // The pid names another process by now: the scan's has ended.
        read.startTicks.reset();
        read.startError = read.image.error = ENOENT;
        return read;
    }
    read.image = ReadLink(folder.get(), "exe");
    return read;
}

bool Unseen(const OwnerRead& read) { return UnseenByOwnRights(read.startError) || Unseen(read.image); }

}  // namespace

std::unordered_map<uint32_t, OwnerRead> ReadOwners(const std::vector<ProcessIdentity>& processes) {
    std::unordered_map<uint32_t, OwnerRead> reads;
    std::vector<const ProcessIdentity*> unseen;
    std::unordered_set<uint32_t> deferred;
    const bool raises = DebugAccessRaises();
    const uint32_t caller = static_cast<uint32_t>(geteuid());
    bool passedOver = false;
    for (const ProcessIdentity& process : processes) {
        if (reads.count(process.pid) != 0) continue;
        // Another user's process shows the caller's own rights its start but
        // not its image: where the scope will raise the capabilities, it is
        // read there alone. The scan knows whose folder it is, or the folder
        // tells.
        OwnerRead read;
        passedOver = false;
        if (process.start == kEndedStart) {
            // The scan saw it end: whatever has its pid now is another
            // process, and nothing is read.
            read.startError = read.image.error = ENOENT;
            reads.emplace(process.pid, std::move(read));
            continue;
        }
        const bool folderKnown = process.folderUser != kUnknownUid;
        if (!raises || !folderKnown || process.folderUser == caller)
            read = ReadOwner(process, raises && !folderKnown ? &caller : nullptr, passedOver);
        if ((raises && folderKnown && process.folderUser != caller) || passedOver) {
            unseen.push_back(&process);
            deferred.insert(process.pid);
        } else if (Unseen(read)) {
            unseen.push_back(&process);
        }
        reads.emplace(process.pid, std::move(read));
    }
    if (unseen.empty()) return reads;
    // Should the capabilities not rise after all, a process passed over
    // above is read by the caller's own rights, as any other.
    const DebugAccess access;
    for (const ProcessIdentity* process : unseen)
        if (access.raised() || deferred.count(process->pid) != 0)
            reads[process->pid] = ReadOwner(*process, nullptr, passedOver);
    return reads;
}

}  // namespace lystrel::linux
