// Acting on a process through a handle on it (a pid file descriptor), never
// through its number: a number is given to another process once the first
// has ended, and a command aimed at the number would then reach that one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace lystrel::test {

/// The start of process `pid` in clock ticks after boot (field 22 of its
/// /proc/PID/stat, counted after the command name); none when it cannot be
/// read. With the pid it names one process among all given that pid.
std::optional<uint64_t> StartTicksOf(pid_t pid);

/// The exit status of RunInNamespacesOf when the process the handle names
/// has ended: nothing was run.
constexpr int kHandleEnded = 125;

/// A pid file descriptor of the process `pid`, closed at the end of the
/// scope; -1 when it cannot be had. Take it only where the number cannot
/// have been given to another process yet: for a child not yet waited for,
/// or a process just heard from.
class ProcessHandle {
public:
    ProcessHandle() = default;
    explicit ProcessHandle(pid_t pid);
    /// Takes over the descriptor `pidfd`.
    static ProcessHandle Adopt(int pidfd);
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    /// Whether the process has ended (it may not have been waited for yet).
    bool Ended() const;
    /// Sends the signal through the handle; false when it has ended.
    bool Signal(int signal) const;

private:
    int fd_ = -1;
};

/// Runs argv[0] (a path inside the target's root) with argv in every
/// namespace of the process the handle names (mount, pid, network, UTS, IPC,
/// control group), with that namespace's root as its root, as `nsenter
/// --all` would run it for the process's number. The namespaces are entered
/// through the handle: when the process has ended, nothing runs and the
/// child exits with kHandleEnded, whatever process has its number now.
ChildResult RunInNamespacesOf(const ProcessHandle& process, const std::vector<std::string>& argv,
                              const ChildOptions& options = {});

}  // namespace lystrel::test
