// A copy of the program that an unprivileged user can run, for the tests
// that run the tool as another user.
#pragma once

#include <string>

namespace lystrel::test {

/// A copy of `program` in a temporary folder of its own that others may pass
/// but not list, under the first temporary folder open to others on a file
/// system that runs programs and honours file capabilities (not mounted
/// noexec or nosuid): the build may lie under a folder closed to them (a
/// clone under /root). Removed with its folder at the end of the scope;
/// Path() is empty when none could be made.
class ReachableCopy {
public:
    explicit ReachableCopy(const std::string& program);
    ~ReachableCopy();
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;
    const std::string& Path() const { return path_; }

    /// Grants the copy CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH as permitted
    /// file capabilities, as `setcap cap_sys_ptrace,cap_dac_read_search+p`
    /// does; false when the file system or this process's rights refuse.
    bool GrantDebugCapabilities() const;

private:
    std::string folder_;
    std::string path_;
};

}  // namespace lystrel::test
