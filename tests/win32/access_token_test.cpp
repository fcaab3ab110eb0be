// Access tokens and the debug privilege over the process's capability sets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "capability_sets.h"
#include "child_process.h"
#include "debug_capabilities.h"
#include "debug_capabilities_testing.h"
#include "win32.h"
#include "windows_queries.h"

namespace lystrel::test {
namespace {

void Clear(Capabilities& caps, int capability, bool permittedToo) {
    __user_cap_data_struct& word = caps.data[capability / 32];
    word.effective &= ~(1u << (capability % 32));
    if (permittedToo) word.permitted &= ~(1u << (capability % 32));
}

// Takes both debug capabilities out of the effective set, keeping them
// permitted, so that there is something for AdjustTokenPrivileges to raise.
bool LowerDebugCapabilities() {
    Capabilities caps = ReadCapabilities();
    Clear(caps, CAP_SYS_PTRACE, false);
    Clear(caps, CAP_DAC_READ_SEARCH, false);
    return WriteCapabilities(caps);
}

bool HoldsDebugCapabilities() {
    const Capabilities caps = ReadCapabilities();
    return Has(caps, CAP_SYS_PTRACE, false) && Has(caps, CAP_DAC_READ_SEARCH, false);
}

// Runs `body` in a child process, so that capability changes stay there; the
// child reports a failure as text on its standard output. The layer's
// privilege state starts afresh in the child, from the sets `body` sets up.
void RunIsolated(const std::function<std::string()>& body) {
    const lystrel::test::ChildResult run = lystrel::test::RunInChild([&body] {
        kernel::ForgetDebugAccessState();
        const std::string failure = body();
        if (!failure.empty()) (void)!write(STDOUT_FILENO, failure.data(), failure.size());
        return failure.empty() ? 0 : 1;
    });
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_TRUE(run.exited && run.exitStatus == 0) << lystrel::test::DescribeEnd(run);
}

TOKEN_PRIVILEGES DebugPrivilegeEnabled() {
    TOKEN_PRIVILEGES privileges;
    std::memset(&privileges, 0, sizeof privileges);
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = {20, 0};
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    return privileges;
}

// The effective debug capabilities, now and inside a scope of the readers
// that needs them: "ptrace P dac D scope P D".
std::string DescribeEffective() {
    const Capabilities now = ReadCapabilities();
    Capabilities inScope;
    {
        const kernel::DebugAccess access;
        inScope = ReadCapabilities();
    }
    return "ptrace " + std::to_string(Has(now, CAP_SYS_PTRACE, true)) + " dac " +
           std::to_string(Has(now, CAP_DAC_READ_SEARCH, true)) + " scope " +
           std::to_string(Has(inScope, CAP_SYS_PTRACE, true)) + " " +
           std::to_string(Has(inScope, CAP_DAC_READ_SEARCH, true));
}

// Opens the token, asks for the debug privilege and reports the result and
// last error as text, with the effective debug capabilities afterwards.
std::string AdjustAndDescribe() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return "open failed";
    TOKEN_PRIVILEGES privileges = DebugPrivilegeEnabled();
    const BOOL result = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(token);
    return std::to_string(result) + "/" + std::to_string(error) + " " + DescribeEffective();
}

TEST(LookupPrivilegeValueA, KnowsEveryWindowsPrivilegeName) {
    // A success leaves the last error as it was; a failure sets it.
    struct Case {
        const char* system;
        const char* name;
        BOOL result;
        DWORD error;
        DWORD luid;
    };
    const Case cases[] = {
        {nullptr, "SeDebugPrivilege", TRUE, 99, 20},
        {"", "sedebugprivilege", TRUE, 99, 20},
        {nullptr, "SeCreateTokenPrivilege", TRUE, 99, 2},
        {nullptr, "SESHUTDOWNPRIVILEGE", TRUE, 99, 19},
        {nullptr, "SeCreateSymbolicLinkPrivilege", TRUE, 99, 35},
        {nullptr, "SeDelegateSessionUserImpersonatePrivilege", TRUE, 99, 36},
        {nullptr, "SeShutdownPrivilegeX", FALSE, ERROR_NO_SUCH_PRIVILEGE, 7},
        {nullptr, "SeDebugPrivilege ", FALSE, ERROR_NO_SUCH_PRIVILEGE, 7},
        {nullptr, "SeUnsolicitedInputPrivilege", FALSE, ERROR_NO_SUCH_PRIVILEGE, 7},
        {nullptr, "", FALSE, ERROR_NO_SUCH_PRIVILEGE, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LUID luid = {7, 7};
        SetLastError(99);
        EXPECT_EQ(LookupPrivilegeValueA(c.system, c.name, &luid), c.result);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(luid.LowPart, c.luid);
        EXPECT_EQ(luid.HighPart, c.result ? 0 : 7);
    }
    LUID luid;
    EXPECT_FALSE(LookupPrivilegeValueA("remotehost", "SeDebugPrivilege", &luid));
}

TEST(OpenProcessToken, OpensOnlyTheCurrentProcess) {
    int notAHandle = 0;
    for (HANDLE process : {static_cast<HANDLE>(nullptr), static_cast<HANDLE>(&notAHandle)}) {
        HANDLE token = &notAHandle;
        SetLastError(0);
        EXPECT_FALSE(OpenProcessToken(process, TOKEN_ADJUST_PRIVILEGES, &token));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    EXPECT_NE(token, nullptr);
    EXPECT_TRUE(CloseHandle(token));
    EXPECT_FALSE(CloseHandle(token));
}

TEST(AdjustTokenPrivileges, RejectsBadTokens) {
    TOKEN_PRIVILEGES privileges = DebugPrivilegeEnabled();
    const Capabilities before = ReadCapabilities();

    HANDLE queryOnly = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly));
    HANDLE closed = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &closed));
    ASSERT_TRUE(CloseHandle(closed));
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    ASSERT_NE(manager, nullptr);

    struct Case {
        const char* what;
        HANDLE token;
        DWORD error;
    };
    const Case cases[] = {
        {"null token", nullptr, ERROR_INVALID_HANDLE},
        {"closed token", closed, ERROR_INVALID_HANDLE},
        {"process pseudo-handle", GetCurrentProcess(), ERROR_INVALID_HANDLE},
        {"service manager handle", manager, ERROR_INVALID_HANDLE},
        {"token without adjust rights", queryOnly, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_FALSE(AdjustTokenPrivileges(c.token, FALSE, &privileges, 0, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
    }
    const Capabilities after = ReadCapabilities();
    EXPECT_EQ(std::memcmp(before.data, after.data, sizeof before.data), 0);
    EXPECT_TRUE(CloseHandle(queryOnly));
    EXPECT_TRUE(CloseHandle(manager));
}

// These cases run as root, whose CAP_DAC_OVERRIDE reads every file anyway:
// there the privilege raises the capabilities into the effective set, as it
// always has. How a user's run holds them only inside the readers' scopes is
// tested in tests/linux/privilege_boundary_test.cpp.
TEST(AdjustTokenPrivileges, RaisesHeldCapabilitiesIntoTheEffectiveSet) {
    if (!HoldsDebugCapabilities())
        GTEST_SKIP() << "the process does not hold CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH";
    RunIsolated([] {
        if (!LowerDebugCapabilities()) return std::string("could not lower the effective set");
        const std::string outcome = AdjustAndDescribe();
        return outcome == "1/0 ptrace 1 dac 1 scope 1 1" ? std::string() : outcome;
    });
}

struct NotAllAssignedCase {
    const char* name;
    bool dropPtrace;
    bool dropDac;
    const char* outcome;
};

// The case's name, so that the test's listed name (and with it its CTest
// name) is the same in every build and run.
void PrintTo(const NotAllAssignedCase& c, std::ostream* out) { *out << c.name; }

// Raising is all or nothing: with one of the two missing, the other stays as
// it was, out of the effective set. The cases that keep one capability need a
// process that holds both to start from; elsewhere they report skipped.
class NotAllAssigned : public testing::TestWithParam<NotAllAssignedCase> {};

TEST_P(NotAllAssigned, ReportsNotAllAssignedWithoutTheCapabilities) {
    const NotAllAssignedCase& c = GetParam();
    if (!(c.dropPtrace && c.dropDac) && !HoldsDebugCapabilities())
        GTEST_SKIP() << "keeping one capability needs a process that holds CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH";
    RunIsolated([&c] {
        Capabilities caps = ReadCapabilities();
        Clear(caps, CAP_SYS_PTRACE, c.dropPtrace);
        Clear(caps, CAP_DAC_READ_SEARCH, c.dropDac);
        if (!WriteCapabilities(caps)) return std::string("could not drop capabilities");
        const std::string outcome = AdjustAndDescribe();
        return outcome == c.outcome ? std::string() : outcome;
    });
}

INSTANTIATE_TEST_SUITE_P(AdjustTokenPrivileges, NotAllAssigned,
                         testing::Values(NotAllAssignedCase{"NeitherHeld", true, true, "1/1300 ptrace 0 dac 0 scope 0 0"},
                                         NotAllAssignedCase{"OnlyDacReadSearchHeld", true, false,
                                                            "1/1300 ptrace 0 dac 0 scope 0 0"},
                                         NotAllAssignedCase{"OnlySysPtraceHeld", false, true,
                                                            "1/1300 ptrace 0 dac 0 scope 0 0"}),
                         [](const testing::TestParamInfo<NotAllAssignedCase>& info) { return info.param.name; });

TEST(AdjustTokenPrivileges, ReportsThePreviousState) {
    if (!HoldsDebugCapabilities())
        GTEST_SKIP() << "the process does not hold CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH";
    RunIsolated([] {
        if (!LowerDebugCapabilities()) return std::string("could not lower the effective set");
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
            return std::string("open failed");
        TOKEN_PRIVILEGES privileges = DebugPrivilegeEnabled();
        TOKEN_PRIVILEGES previous;
        std::memset(&previous, 0xAB, sizeof previous);
        DWORD length = 0;
        if (AdjustTokenPrivileges(token, FALSE, &privileges, 4, &previous, &length) ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER || length != 16)
            return std::string("short buffer accepted");
        if (!AdjustTokenPrivileges(token, FALSE, &privileges, sizeof previous, &previous, &length))
            return std::string("adjust failed");
        if (previous.PrivilegeCount != 1 || previous.Privileges[0].Luid.LowPart != 20 ||
            previous.Privileges[0].Attributes != 0)
            return std::string("previous state wrong");
        // Disabling everything lowers the capabilities again, also in scopes.
        if (!AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr))
            return std::string("disable failed");
        const std::string after = DescribeEffective();
        if (after != "ptrace 0 dac 0 scope 0 0") return "after disabling: " + after;
        CloseHandle(token);
        return std::string();
    });
}

TEST(EnableDebugPrivilege, LeavesTheCapabilitiesEffectiveWhenHeld) {
    if (!HoldsDebugCapabilities())
        GTEST_SKIP() << "the process does not hold CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH";
    RunIsolated([] {
        if (!LowerDebugCapabilities()) return std::string("could not lower the effective set");
        system::WindowsSystemQueries queries;
        queries.EnableDebugPrivilege();
        const std::string outcome = DescribeEffective();
        return outcome == "ptrace 1 dac 1 scope 1 1" ? std::string() : outcome;
    });
}

}  // namespace
}  // namespace lystrel::test
