// Copies of the program that other users can run.
#include "reachable_copy.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace lystrel::test {
namespace {

// Whether every folder on the path, itself included, lets others pass.
bool OpenToOthers(const std::string& path) {
    // Checks each prefix ending before a slash, then the whole path: "/tmp/a" checks "/tmp", then
    // "/tmp/a". Each must be a directory whose execute bit for others is set.
    std::string prefix;
    size_t at = 0;
    while (at != std::string::npos) {
        const size_t next = path.find('/', at + 1);
        prefix = path.substr(0, next);
        struct stat status;
        if (stat(prefix.empty() ? "/" : prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            (status.st_mode & S_IXOTH) == 0)
            return false;
        at = next;
    }
    return true;
}

}  // namespace

ReachableCopy::ReachableCopy(const std::string& program) {
    std::vector<std::string> bases;
    // TMPDIR is tried first, and only when it is absolute; the fixed bases follow in order.
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir == '/') bases.push_back(tmpdir);
    for (const char* base : {"/tmp", "/var/tmp", "/dev/shm"}) bases.push_back(base);
    for (const std::string& base : bases) {
        struct statvfs fileSystem;
        // A base is skipped when others cannot pass through it, when statvfs fails, or when it is
        // mounted noexec or nosuid.
        if (!OpenToOthers(base) || statvfs(base.c_str(), &fileSystem) != 0 ||
            (fileSystem.f_flag & (ST_NOEXEC | ST_NOSUID)) != 0)
            continue;
        // mkdtemp replaces the XXXXXX in place; the prefix is what lets a later HostStateLock
        // recognise the folder.
        std::string pattern = base + "/" + kReachableCopyPrefix + "XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) continue;
        folder_ = pattern;
        std::error_code error;
        const std::string copy = folder_ + "/lystrel";
        // 0711 lets others reach the copy by its path without listing the folder. Any failing step
        // removes the folder and moves on to the next base, so path_ stays empty only when every
        // base fails.
        if (chmod(folder_.c_str(), 0711) == 0 && std::filesystem::copy_file(program, copy, error) &&
            chmod(copy.c_str(), 0755) == 0) {
            path_ = copy;
            return;
        }
        // The error_code overload reports failure instead of throwing, so a failed cleanup still
        // lets the loop try the next base.
        std::filesystem::remove_all(folder_, error);
        folder_.clear();
    }
}

ReachableCopy::~ReachableCopy() {
    std::error_code error;
    // Removes the copy together with its folder; an empty folder_ means nothing was made.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
}

bool GrantDebugCapabilities(const std::string& path) {
    if (path.empty()) return false;
    // Revision 2 of the file capability record, without the effective flag:
    // the capabilities are permitted, not effective, at exec.
    vfs_cap_data record = {};
    // Both capability numbers are below 32, so the high word stays 0; the inheritable sets stay 0
    // from the zero initialisation.
    const uint64_t bits = (uint64_t{1} << CAP_SYS_PTRACE) | (uint64_t{1} << CAP_DAC_READ_SEARCH);
    record.magic_etc = VFS_CAP_REVISION_2;
    record.data[0].permitted = static_cast<uint32_t>(bits);
    record.data[1].permitted = static_cast<uint32_t>(bits >> 32);
    // Flags 0 either create the attribute or replace an existing one.
    return setxattr(path.c_str(), "security.capability", &record, XATTR_CAPS_SZ_2, 0) == 0;
}

}  // namespace lystrel::test
