// Every file and folder the readers open, opened one way. The files come from
// the kernel (/proc), and a path may be swapped between two calls, so:
// - every open is non-blocking and close-on-exec: a FIFO put in a file's
//   place cannot block the run, and no descriptor outlives it;
// - what was opened is checked with fstat on the descriptor itself: only a
//   regular file is read as a file, whatever the path named a moment before;
// - a file is read whole or not at all, up to one size limit;
// - a call interrupted by a signal is made again;
// - running out of descriptors or memory is no "cannot read": it throws
//   OutOfDescriptors or std::bad_alloc, which the queries turn into the
//   report's error codes, so that exhaustion never reads as a process that
//   is not ours to inspect.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fault_injection.h"

namespace lystrel::linux {

/// Thrown when the process or the system has no descriptor left (EMFILE,
/// ENFILE). Memory that runs out throws std::bad_alloc.
struct OutOfDescriptors {};

/// Throws OutOfDescriptors or std::bad_alloc when `error` (an errno value)
/// says a resource ran out; returns otherwise.
void ThrowIfExhausted(int error);

/// The largest file the readers read, but for the kernel's socket tables
/// (whose size the kernel alone sets): a control group file or a /proc/PID
/// file beyond it is not read at all.
constexpr size_t kMaxFileSize = 1 << 20;

/// Which kind of file a read is for; each kind has its own fault points.
enum class FileRole {
    ProcNet,   ///< the socket tables of /proc/net
    Proc,      ///< /proc/stat, /proc/PID/stat, /proc/PID/status
    Cgroup,    ///< /proc/PID/cgroup
    Identity,  ///< /proc/PID/stat read for the start that tells a process
               ///< apart from a later one given the same pid
};

/// Closes a descriptor when it goes out of scope, also when an exception
/// passes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

/// Reads the regular file at the host path whole into `text`. The last
/// component is not followed when it is a symbolic link. False, with `text`
/// empty, when it is missing, not ours to read, not a regular file, larger
/// than `limit`, or cannot be read to its end: a file is never handed over
/// cut, so no caller parses a line that the read cut.
bool ReadFile(const std::string& hostPath, FileRole role, std::string& text, size_t limit = kMaxFileSize);
/// As ReadFile, for the file `name` of the open folder `folder`. Read
/// through the open /proc/PID folder of a process, the file is that
/// process's, or it cannot be read: the folder stays bound to the process it
/// was opened for, even once another process has been given its pid.
bool ReadFileAt(int folder, const char* name, FileRole role, std::string& text, size_t limit = kMaxFileSize);

/// Opens the folder at the host path (relative to the open folder `at`, or
/// absolute with kNoFolder) for listing. -1 with errno set when it cannot be
/// opened; exhaustion throws.
constexpr int kNoFolder = -100;  // AT_FDCWD
int OpenFolder(int at, const char* path, Fault fault);

/// How the listing of a folder ended.
enum class Listing {
    Complete,  ///< every entry was visited
    Vanished,  ///< the folder went away meanwhile (ENOENT, ESRCH: its process ended)
    Failed,    ///< a read failed otherwise, or gave a malformed entry
};

/// Calls `visit(name, type)` for each entry of the open folder other than
/// "." and "..", reading entries in batches through `buffer`. The name is
/// NUL-terminated in the buffer. Exhaustion throws.
template <typename Visit>
Listing ForEachEntry(int folder, Fault readFault, char* buffer, size_t bufferSize, Visit&& visit);

/// The buffer for a listing of /proc, 32 KiB: a batch of hundreds of
/// entries. The owner walk and the service scan use it in turn, never at
/// once, and neither lists /proc within its own listing.
constexpr size_t kProcListingSize = 32 * 1024;
char* ProcListingBuffer();

namespace detail {
/// One batch of directory entries into the buffer: the byte count, 0 at the
/// end, -1 with errno set. An interrupted read is made again.
long ReadEntries(int folder, Fault readFault, char* buffer, size_t bufferSize);
/// The entry at `offset` of a batch of `filled` bytes: its length (0 for a
/// malformed one), name and type.
size_t EntryAt(const char* buffer, size_t offset, size_t filled, std::string_view& name, unsigned char& type);
}  // namespace detail

template <typename Visit>
Listing ForEachEntry(int folder, Fault readFault, char* buffer, size_t bufferSize, Visit&& visit) {
    for (;;) {
        const long count = detail::ReadEntries(folder, readFault, buffer, bufferSize);
        if (count < 0) return errno == ENOENT || errno == ESRCH ? Listing::Vanished : Listing::Failed;
        if (count == 0) return Listing::Complete;
        const size_t filled = static_cast<size_t>(count);
        for (size_t offset = 0; offset < filled;) {
            std::string_view name;
            unsigned char type = 0;
            const size_t length = detail::EntryAt(buffer, offset, filled, name, type);
            if (length == 0) return Listing::Failed;
            offset += length;
            if (name.empty() || name == "." || name == "..") continue;
            visit(name, type);
        }
    }
}

}  // namespace lystrel::linux
