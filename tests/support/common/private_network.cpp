#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process_handle.h"

namespace lystrel::test {
namespace {

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// A new namespace has loopback down: nothing could bind 127.0.0.1 or ::1.
std::string BringLoopbackUp() {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return Failed("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", sizeof request.ifr_name - 1);
    std::string why;
    if (ioctl(probe, SIOCGIFFLAGS, &request) != 0) {
        why = Failed("reading the flags of lo");
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(probe, SIOCSIFFLAGS, &request) != 0) why = Failed("bringing lo up");
    }
    close(probe);
    return why;
}

}  // namespace

std::string EnterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) return Failed("unshare(CLONE_NEWNET)");
    return BringLoopbackUp();
}

std::string EnterNetworkOf(pid_t pid, uint64_t start) {
    const ProcessHandle process(pid);
    if (!process.valid()) return Failed("taking a handle on process " + std::to_string(pid));
    // The handle names whatever process had the pid when it was taken: its
    // start, read while the handle shows it still running, says whether that
    // is the process meant.
    if (StartTicksOf(pid) != start || process.Ended())
        return "process " + std::to_string(pid) + " is not the one that started at " + std::to_string(start);
    if (setns(process.fd(), CLONE_NEWNET) != 0) return Failed("entering the network of process " + std::to_string(pid));
    return std::string();
}

}  // namespace lystrel::test
