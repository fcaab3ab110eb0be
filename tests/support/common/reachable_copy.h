// Copies of the program for the tests that run the tool as another user.
#pragma once

#include <string>

#include "host_state.h"

namespace lystrel::test {

/// A copy of `program`, without capabilities, in a temporary folder of its
/// own that others may pass but not list, under the first temporary folder
/// open to others on a file system that runs programs (not mounted noexec or
/// nosuid): the build may lie under a folder closed to them (a clone under
/// /root). Removed with its folder at the end of the scope, or by the next
/// HostStateLock after a killed run; Path() is empty when none could be
/// made. Such a copy is never given capabilities: see GrantDebugCapabilities.
class ReachableCopy {
public:
    explicit ReachableCopy(const std::string& program);
    ~ReachableCopy();
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

/// Grants the file `path` CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH as
/// permitted file capabilities, as `setcap cap_sys_ptrace,cap_dac_read_search+p`
/// does; false when the file system or this process's rights refuse. Only
/// for a copy in a file system of a private mount namespace, which no other
/// process reaches and which ends with the case's process.
bool GrantDebugCapabilities(const std::string& path);

}  // namespace lystrel::test
