// Opening, reading and listing files for the readers.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace lystrel::linux {
namespace {

struct RoleFaults {
    Fault open;
    Fault read;
};

// Cgroup leaves the switch and takes the final return, as would any role not named in it.
RoleFaults FaultsOf(FileRole role) {
    switch (role) {
    case FileRole::ProcNet:
        return {Fault::ProcNetOpen, Fault::ProcNetRead};
    case FileRole::Proc:
        return {Fault::ProcFileOpen, Fault::ProcFileRead};
    case FileRole::Identity:
        return {Fault::IdentityFileOpen, Fault::IdentityFileRead};
    case FileRole::Cgroup:
        break;
    }
    return {Fault::CgroupFileOpen, Fault::CgroupFileRead};
}

// Only EINTR is retried; exhaustion throws, and any other failure returns -1 with errno as openat
// or the armed fault left it.
int OpenRetrying(int at, const char* path, int flags, Fault fault) {
    for (;;) {
        const int fd = Faulted(fault) ? -1 : openat(at, path, flags);
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        ThrowIfExhausted(errno);
        return -1;
    }
}

// Reads the open file to its end into `text`; false when it goes past the
// limit or a read fails. Room for one byte past the limit tells a file that
// ends at the limit from one that goes on.
bool ReadToEnd(int fd, Fault readFault, std::string& text, size_t limit) {
    // The +1 is skipped for SIZE_MAX, where it would wrap to 0.
    const size_t most = limit == SIZE_MAX ? SIZE_MAX : limit + 1;
    size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            // Example with kMaxFileSize (1048576): the buffer doubles from 4096 to 1048576, then
            // the next doubling passes most and is cut to 1048577. The grown < size test catches a
            // doubling that wrapped.
            size_t grown = text.size() < 4096 ? 4096 : text.size() * 2;
            if (grown > most || grown < text.size()) grown = most;
            if (grown == text.size()) return false;  // no more room at all
            text.resize(grown);
        }
        const ssize_t count = Faulted(readFault) ? -1 : read(fd, &text[used], text.size() - used);
        if (count < 0) {
            if (errno == EINTR) continue;
            ThrowIfExhausted(errno);
            return false;
        }
        if (count == 0) break;
        used += static_cast<size_t>(count);
        // A file of exactly `limit` bytes reads them, then gets 0 and is kept; one byte more lands
        // here and is refused.
        if (used > limit) return false;
    }
    text.resize(used);
    return true;
}

}  // namespace

void ThrowIfExhausted(int error) {
    if (error == EMFILE || error == ENFILE) throw OutOfDescriptors();
    if (error == ENOMEM) throw std::bad_alloc();
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) close(fd_);
}

bool ReadFile(const std::string& hostPath, FileRole role, std::string& text, size_t limit) {
    return ReadFileAt(kNoFolder, hostPath.c_str(), role, text, limit);
}

bool ReadFileAt(int folder, const char* name, FileRole role, std::string& text, size_t limit) {
    // Cleared first, so each early false below hands back an empty text.
    text.clear();
    const RoleFaults faults = FaultsOf(role);
    const Descriptor file(
        OpenRetrying(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, faults.open));
    if (!file.valid()) return false;
    struct stat status;
    // A FIFO, a directory or a device opened in the file's place is refused here before any read.
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    bool read = false;
    try {
        read = ReadToEnd(file.get(), faults.read, text, limit);
    } catch (...) {
        // Swapping with a new string also frees the buffer that ReadToEnd grew, so a failed read
        // neither keeps a partial file nor holds its memory.
        std::string().swap(text);
        throw;
    }
    if (!read) std::string().swap(text);
    return read;
}

char* ProcListingBuffer() {
    // A single static buffer: two listings that use it at once would overwrite each other's
    // entries.
    static char buffer[kProcListingSize];
    return buffer;
}

int OpenFolder(int at, const char* path, Fault fault) {
    return OpenRetrying(at, path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, fault);
}

namespace detail {

// Unlike OpenRetrying, a failure's errno is left for ForEachEntry to sort into Vanished or Failed.
long ReadEntries(int folder, Fault readFault, char* buffer, size_t bufferSize) {
    for (;;) {
        const ssize_t count = Faulted(readFault) ? -1 : getdents64(folder, buffer, bufferSize);
        if (count >= 0) return static_cast<long>(count);
        if (errno == EINTR) continue;
        ThrowIfExhausted(errno);
        return -1;
    }
}

size_t EntryAt(const char* buffer, size_t offset, size_t filled, std::string_view& name, unsigned char& type) {
    constexpr size_t kNameOffset = offsetof(dirent64, d_name);
    // A batch must hold more than the fixed part before the name; otherwise the entry counts as
    // malformed.
    if (filled - offset <= kNameOffset) return 0;
    dirent64 entry;
    // Only the fixed fields are copied out, so they are read without relying on the alignment of
    // `offset` in the buffer.
    std::memcpy(&entry, buffer + offset, kNameOffset);
    const size_t length = entry.d_reclen;
    // A record length that does not reach past the fixed part, or that runs past the filled bytes,
    // stops the listing as Failed instead of stepping outside the batch.
    if (length <= kNameOffset || length > filled - offset) return 0;
    const char* text = buffer + offset + kNameOffset;
    const size_t room = length - kNameOffset;
    const size_t nameLength = strnlen(text, room);
    // An entry without its terminating NUL is skipped, not read past.
    name = nameLength == room ? std::string_view() : std::string_view(text, nameLength);
    type = entry.d_type;
    return length;
}

}  // namespace detail

}  // namespace lystrel::linux
