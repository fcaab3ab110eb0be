// Pid file descriptors and commands run in the namespaces of the process one
// names.
#include "process_handle.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace lystrel::test {

// The fields are split after the last ')', because field 2, the command name, is in parentheses
// and may itself hold spaces or ')'. Counting starts at 3 so that the token taken twentieth is
// field 22. For "42 (a b) S 1 ...", the tokens begin with "S" as field 3. A missing file gives
// empty text, hence npos and none.
std::optional<uint64_t> StartTicksOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    if (name == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(name + 1));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index != 22) continue;
        char* end = nullptr;
        const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
        // Rejects a field that is empty or only partly numeric.
        if (end == field.c_str() || *end != '\0') return std::nullopt;
        return ticks;
    }
    return std::nullopt;
}

// If pidfd_open fails it returns -1, which valid() reports as no handle.
ProcessHandle::ProcessHandle(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}

ProcessHandle ProcessHandle::Adopt(int pidfd) {
    ProcessHandle handle;
    handle.fd_ = pidfd;
    return handle;
}

ProcessHandle::~ProcessHandle() {
    if (fd_ >= 0) close(fd_);
}

// The source gives up its descriptor, so only one destructor ever closes it.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool ProcessHandle::Ended() const {
    if (fd_ < 0) return true;
    // A pid file descriptor reads as ready once its process has ended.
    pollfd entry{fd_, POLLIN, 0};
    // The zero timeout checks without waiting; poll's -1 on error is also nonzero and so reads as
    // ended.
    return poll(&entry, 1, 0) != 0;
}

bool ProcessHandle::Signal(int signal) const {
    // Signalling through the descriptor reaches the process the handle was taken for, whatever now
    // has its number; a handle at -1 returns false without a call.
    return fd_ >= 0 && syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
}

ChildResult RunInNamespacesOf(const ProcessHandle& process, const std::vector<std::string>& argv,
                              const ChildOptions& options) {
    // The lambda captures argv by reference, so both argv and `process` must stay alive while
    // RunInChild runs it.
    const int pidfd = process.fd();
    return RunInChild(
        [pidfd, &argv] {
            constexpr int kNamespaces =
                CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWCGROUP;
            // A pid descriptor lets setns enter all the listed namespaces in one call; ESRCH means
            // the process has ended and maps to kHandleEnded, other failures to 126.
            if (pidfd < 0 || setns(pidfd, kNamespaces) != 0) {
                const bool ended = pidfd < 0 || errno == ESRCH;
                std::fprintf(stderr, "cannot enter the namespaces of the process: %s\n",
                             pidfd < 0 ? "no handle" : std::strerror(errno));
                return ended ? kHandleEnded : 126;
            }
            // The pid namespace takes effect for children only.
            const pid_t command = fork();
            if (command == 0) {
                // If the intermediate child dies first, the command is killed instead of running
                // on unowned.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                std::vector<char*> args;
                // execv does not modify the strings; the cast only meets its signature. argv[0] is
                // used as a path, with no PATH search.
                for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
                args.push_back(nullptr);
                execv(args[0], args.data());
                std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
                _exit(127);
            }
            if (command < 0) return 126;
            int status = 0;
            // Retries when a signal interrupts the wait; any other failure gives 126.
            while (waitpid(command, &status, 0) < 0) {
                if (errno != EINTR) return 126;
            }
            // A death by signal follows the shell's convention: SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        },
        options);
}

}  // namespace lystrel::test
