// Loads and reads the owner iterator through its light skeleton (C, in the
// lystrel_owner_iterator library): raw bpf system calls, no libbpf.
#include "owner_iterator.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "debug_capabilities.h"
#include "fault_injection.h"
#include "files.h"
#include "root.h"
#include "socket_holders_loader.h"

namespace lystrel::linux {
namespace {

// The records of one read: 64 KiB, a plain static as the program has one
// thread.
SocketHolderRecord records[4096];

// Whether /proc numbers processes as the run's pid namespace does: its
// "self" names the run by the pid the run has there.
bool ProcIsOfOwnNamespace() {
    char target[32];
    const ssize_t length = readlink("/proc/self", target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return false;
    unsigned long pid = 0;
    const auto [end, error] = std::from_chars(target, target + length, pid);
    return error == std::errc() && end == target + length && pid == static_cast<unsigned long>(getpid());
}

}  // namespace

bool OwnerIteratorAllowed() {
    return Root() == "/" && DebugAccessEnabled() && OwnerIteratorCapabilitiesHeld() && ProcIsOfOwnNamespace();
}

bool ReadKernelSocketHoldings(std::vector<SocketHolding>& holdings) {
    holdings.clear();
    const OwnerIteratorAccess access;
    if (!access.held() || Faulted(Fault::OwnerIteratorLoad)) return false;
    const Descriptor iterator(OpenSocketHoldersIterator());
    if (!iterator.valid()) return false;
    for (;;) {
        const ssize_t count = Faulted(Fault::OwnerIteratorRead) ? -1 : read(iterator.get(), records, sizeof records);
        if (count < 0 && errno == EINTR) continue;
        // A failed read, or one that ends inside a record, leaves the pass
        // unfinished: the walk answers instead.
        if (count < 0 || static_cast<size_t>(count) % sizeof(SocketHolderRecord) != 0) {
            if (count < 0) ThrowIfExhausted(errno);
            holdings.clear();
            return false;
        }
        if (count == 0) return true;
        const size_t read = static_cast<size_t>(count) / sizeof(SocketHolderRecord);
        for (size_t at = 0; at < read; ++at) holdings.push_back(SocketHolding{records[at].inode, records[at].pid});
    }
}

}  // namespace lystrel::linux
