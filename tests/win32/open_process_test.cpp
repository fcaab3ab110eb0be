// OpenProcess on the live system, run as an unprivileged user: a process of
// another user is refused at the open, as Windows refuses it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixture_tree.h"
#include "win32.h"

namespace lystrel::test {
namespace {

constexpr int kNoOtherUsersProcess = 77;

// Opens pid 1, the init process, which runs as root. Exit codes: 0 refused
// with 5; 1 opened; 2 refused with another code; kNoOtherUsersProcess when
// pid 1 is not visible or is the caller's own.
int OpenInitUnprivileged(const std::string&) {
    struct stat status;
    if (stat("/proc/1", &status) != 0 || status.st_uid == geteuid()) return kNoOtherUsersProcess;
    SetLastError(0);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 1);
    if (process != nullptr) {
        CloseHandle(process);
        return 1;
    }
    return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
}

TEST(OpenProcess, AnotherUsersProcessIsRefusedWith5) {
    const int status = RunUnprivileged(OpenInitUnprivileged, "");
    if (status == kNoOtherUsersProcess) GTEST_SKIP() << "pid 1 is not another user's process here";
    // 1: OpenProcess gave a handle that only QueryFullProcessImageNameA refuses.
    EXPECT_EQ(0, status);
}

}  // namespace
}  // namespace lystrel::test
