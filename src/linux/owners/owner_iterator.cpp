// Loads and reads the owner iterator through its light skeleton (C, in the
// lystrel_owner_iterator library): raw bpf system calls, no libbpf.
#include "owner_iterator.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "debug_capabilities.h"
#include "fault_injection.h"
#include "files.h"
#include "process_identity.h"
#include "process_start.h"
#include "root.h"
#include "socket_holders_loader.h"
#include "text_parse.h"

namespace lystrel::linux {
namespace {

// The records of one read: 96 KiB, a plain static, as only the run's main
// thread reads the iterator (no walk runs beside it).
SocketHolderRecord records[4096];

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// The offset of the boot clock of the run's time namespace from the
// kernel's, in nanoseconds ("boottime" of /proc/self/timens_offsets; none
// without time namespaces). /proc/PID/stat gives starts with it added.
int64_t BootClockOffset() {
    std::string text;
    if (!ReadFile("/proc/self/timens_offsets", FileRole::Proc, text)) return 0;
    std::optional<std::string_view> line = LabelledLine(text, "boottime");
    if (!line) return 0;
    long long seconds = 0;
    long long nanoseconds = 0;
    const std::string fields(*line);
    if (std::sscanf(fields.c_str(), "%lld %lld", &seconds, &nanoseconds) != 2) return 0;
    return static_cast<int64_t>(seconds) * kNanosecondsPerSecond + nanoseconds;
}

// The start in clock ticks, as /proc/PID/stat gives it, of a process that
// started `nanoseconds` after boot: the kernel divides by the nanoseconds of
// a tick. kUnknownStart where a tick is no whole number of nanoseconds.
uint64_t StartTicks(uint64_t nanoseconds, int64_t offset) {
    const uint64_t hz = ClockTicksPerSecond();
    if (hz == 0 || kNanosecondsPerSecond % static_cast<int64_t>(hz) != 0) return kUnknownStart;
    const uint64_t shifted = nanoseconds + static_cast<uint64_t>(offset);
    return shifted / (static_cast<uint64_t>(kNanosecondsPerSecond) / hz);
}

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
    return ReadsLiveSystem() && DebugAccessEnabled() && OwnerIteratorCapabilitiesHeld() && ProcIsOfOwnNamespace();
}

bool ReadKernelSocketHoldings(std::vector<SocketHolding>& holdings) {
    holdings.clear();
    const int64_t offset = BootClockOffset();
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
        for (size_t at = 0; at < read; ++at)
            holdings.push_back(SocketHolding{records[at].inode, records[at].pid, StartTicks(records[at].start, offset)});
    }
}

}  // namespace lystrel::linux
