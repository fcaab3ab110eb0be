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
#include "tool_lookup.h"
#include "wine_report_checks.h"

namespace lystrel_test {
namespace {

// Generous: a fresh Wine prefix takes several seconds on its first start.
constexpr std::chrono::seconds kRunLimit(120);

// One private Wine prefix serves every run of this test binary and is removed at the end.
class WineReport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wine = FindProgram("wine", {"/usr/lib/wine/wine64"});
        if (!wine) {
            return;
        }
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") +
                              "/lystrel-wine-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            prefix = pattern;
        }
    }

    static void TearDownTestSuite() {
        if (prefix.empty()) {
            return;
        }
        // Let this prefix's server write its state and end before the folder goes.
        if (std::optional<std::string> server =
                FindProgram("wineserver", {"/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"})) {
            RunChild({*server, "-w"}, Environment(), prefix, kRunLimit);
        }
        std::error_code ignored;
        std::filesystem::remove_all(prefix, ignored);
        prefix.clear();
    }

    void SetUp() override {
        if (!wine) {
            GTEST_SKIP() << "wine is not installed (neither on PATH nor /usr/lib/wine/wine64); "
                            "scripts/install-deps.sh installs it";
        }
        ASSERT_FALSE(prefix.empty()) << "cannot create a temporary folder for the Wine prefix";
        ASSERT_TRUE(std::filesystem::exists(LYSTREL_WIN64_EXE))
            << LYSTREL_WIN64_EXE << " is missing: build it with scripts/build-windows.sh";
    }

    static std::vector<std::string> Environment() {
        return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
                // No Mono or Gecko installers for a fresh prefix.
                "WINEDLLOVERRIDES=mscoree,mshtml="};
    }

    ChildResult RunLystrel(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {*wine, LYSTREL_WIN64_EXE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunChild(argv, Environment(), prefix, kRunLimit);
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

    // Arguments change nothing: the same report for the same sockets. The first
    // run also sets up the fresh Wine prefix.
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
