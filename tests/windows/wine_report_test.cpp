// Runs the x86_64 lystrel.exe under the host's Wine (scripts/wine.sh) while
// this test holds TCP listeners and UDP sockets on 127.0.0.1 and ::1, and reads
// the report as a user would: it must list those sockets and every other socket
// of the network the session's programs run in.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"
#include "loopback_sockets.h"
#include "wine_launcher.h"
#include "wine_report_checks.h"
#include "requirements.h"

namespace lystrel::test {
namespace {

// Generous: the machine may be busy.
constexpr std::chrono::seconds kRunLimit(120);

class WineReport : public ::testing::Test {
protected:
    void SetUp() override {
        LYSTREL_NEED_WINDOWS_BUILD(LYSTREL_WIN64_EXE);
        // The sockets of this test, in the network the session's programs see.
        const std::string why = EnterWineSessionNetwork(Wine::Wine64);
        ASSERT_TRUE(why.empty()) << why;
    }

    // Within the time limit; a Wine this machine lacks skips the case.
    ChildResult Run(const std::vector<std::string>& arguments, StdoutTarget target = StdoutTarget::Capture) {
        ChildOptions options;
        options.limit = kRunLimit;
        options.standardOutput = target;
        ChildResult run = RunChild(UnderWine(Wine::Wine64, LYSTREL_WIN64_EXE, arguments), options);
        unavailable = WineUnavailableLine(run);
        return run;
    }

    std::string unavailable;
};

TEST_F(WineReport, ListsTheLoopbackSocketsOfThisTest) {
    LoopbackSockets sockets;
    const std::string noIPv6 = OpenTestSockets(sockets);
    ASSERT_FALSE(HasFailure()) << "cannot open the IPv4 loopback sockets";

    // Arguments change nothing: the same report for the same sockets.
    struct Invocation {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Invocation invocations[] = {
        {"first_run_ms", {}},
        {"run_with_arguments_ms", {"-x", "--help", "foo"}},
    };
    for (const Invocation& invocation : invocations) {
        SCOPED_TRACE(invocation.name);
        // Host sockets that live through the whole run must be listed too.
        std::vector<HostSocket> before = ReadHostSockets();
        ChildResult run = Run(invocation.arguments);
        if (!unavailable.empty()) GTEST_SKIP() << unavailable;
        CheckReport(run, sockets, SocketsInBoth(before, ReadHostSockets()));
        RecordProperty(invocation.name, static_cast<int>(run.elapsed.count()));
    }
    if (!noIPv6.empty()) GTEST_SKIP() << noIPv6;
}

// The exit status Wine gives back says whether the report was written: 1 when
// standard output is full, 0 when it took the report, and 0 when its reader
// went away (a pipe whose read end is closed before the program starts).
// Standard error stays empty: the session has set up the prefix before.
TEST_F(WineReport, ExitsOneWhenTheReportCannotBeWrittenAndZeroWhenTheReaderLeft) {
    struct Case {
        const char* name;
        StdoutTarget target;
        int exitStatus;
    };
    const Case cases[] = {
        {"standard output taken whole", StdoutTarget::Capture, 0},
        {"/dev/full", StdoutTarget::FullDevice, 1},
        {"a pipe without a reader", StdoutTarget::ClosedPipe, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ChildResult run = Run({}, testCase.target);
        if (!unavailable.empty()) GTEST_SKIP() << unavailable;
        EXPECT_TRUE(run.started) << run.error;
        EXPECT_TRUE(run.exited) << DescribeEnd(run) << "\nstderr:\n" << run.standardError;
        EXPECT_EQ(run.exitStatus, testCase.exitStatus) << "stderr:\n" << run.standardError;
        EXPECT_EQ(run.standardError, "");
        if (testCase.target == StdoutTarget::Capture) {
            EXPECT_EQ(run.standardOutput.rfind("Lystrel 2.0 - ", 0), 0u) << run.standardOutput;
        }
    }
}

}  // namespace
}  // namespace lystrel::test
