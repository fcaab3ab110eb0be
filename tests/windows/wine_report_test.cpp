// Runs the x86_64 lystrel.exe under Wine while this test holds TCP listeners and
// UDP sockets on 127.0.0.1 and ::1, and reads the report as a user would: it
// must list those sockets and every other socket of the host.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <regex>

#include "child_process.h"
#include "loopback_sockets.h"
#include "program_lookup.h"
#include "wine_report_checks.h"
#include "wine_session.h"

namespace lystrel_test {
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

}  // namespace
}  // namespace lystrel_test
