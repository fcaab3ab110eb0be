// Runs the x86_64 lystrel.exe under Wine while this test holds TCP listeners and
// UDP sockets on 127.0.0.1 and ::1, and reads the report as a user would: it
// must list those sockets and every other socket of the host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>

#include "child_process.h"
#include "loopback_sockets.h"
#include "program_lookup.h"
#include "wine_report_checks.h"
#include "wine_session.h"

namespace lystrel::test {
namespace {

// Generous: the machine may be busy.
constexpr std::chrono::seconds kRunLimit(120);

// Every run of this test binary shares the private prefix and the server of
// the Wine session that the program entered at its start (wine_session.h).
class WineReport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wine = FindProgram("wine");
        const char* folder = std::getenv("WINEPREFIX");
        prefix = folder != nullptr ? folder : "";
    }

    void SetUp() override {
        if (!wine) {
            GTEST_SKIP() << "wine is not installed; scripts/install-deps.sh installs it";
        }
        ASSERT_TRUE(InWineSession() && !prefix.empty())
            << "not in a Wine session: run this program through scripts/wine-session.sh";
        ASSERT_TRUE(std::filesystem::exists(LYSTREL_WIN64_EXE))
            << LYSTREL_WIN64_EXE << " is missing: build it with scripts/build-windows.sh";
    }

    ChildResult RunLystrel(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {*wine, LYSTREL_WIN64_EXE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunChild(argv, {}, prefix, kRunLimit);
    }

    // The same run with standard output redirected by bash: `redirection` is
    // what follows `exec lystrel.exe` on its command line.
    ChildResult RunLystrelWithStdout(const std::string& redirection) {
        return RunChild({"/bin/bash", "-c", "exec \"$@\" " + redirection, "bash", *wine, LYSTREL_WIN64_EXE},
                        {}, prefix, kRunLimit);
    }

    static std::optional<std::string> wine;
    static std::string prefix;
};

std::optional<std::string> WineReport::wine;
std::string WineReport::prefix;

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
        ChildResult run = RunLystrel(invocation.arguments);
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
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    // The write end alone is inherited, under its own number.
    const int noReader = fcntl(ends[1], F_DUPFD, 10);
    close(ends[1]);
    ASSERT_GE(noReader, 10);

    struct Case {
        const char* name;
        std::string redirection;
        int exitStatus;
    };
    const Case cases[] = {
        {"standard output taken whole", "", 0},
        {"/dev/full", ">/dev/full", 1},
        {"a pipe without a reader", ">&" + std::to_string(noReader), 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ChildResult run = RunLystrelWithStdout(testCase.redirection);
        EXPECT_TRUE(run.started) << run.error;
        EXPECT_TRUE(run.exited) << DescribeEnd(run) << "\nstderr:\n" << run.standardError;
        EXPECT_EQ(run.exitStatus, testCase.exitStatus) << "stderr:\n" << run.standardError;
        EXPECT_EQ(run.standardError, "");
        if (testCase.redirection.empty()) {
            EXPECT_EQ(run.standardOutput.rfind("Lystrel 2.0 - ", 0), 0u) << run.standardOutput;
        }
    }
    close(noReader);
}

}  // namespace
}  // namespace lystrel::test
