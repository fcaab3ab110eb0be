// Runs the product itself, the i686 lystrel.exe, under Debian's 32-bit Wine in
// the i386 root of scripts/wine32-root.sh (through scripts/wine.sh), while this test holds TCP
// listeners and UDP sockets on 127.0.0.1 and ::1. The report must list those
// sockets and every other socket of the network the session runs in, with CR
// LF lines and exit 0.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "child_process.h"
#include "loopback_sockets.h"
#include "wine_launcher.h"
#include "wine_report_checks.h"
#include "requirements.h"

namespace lystrel::test {
namespace {

// A fresh prefix in the root takes several seconds on its first start.
constexpr std::chrono::seconds kRunLimit(300);

ChildResult RunWine32(const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.limit = kRunLimit;
    return RunChild(UnderWine(Wine::Wine32, LYSTREL_WIN32_EXE, arguments), options);
}

TEST(Wine32Report, TheI686ExeListsTheLoopbackSocketsOfThisTestAndOfTheHost) {
    LYSTREL_NEED_WINDOWS_BUILD(LYSTREL_WIN32_EXE);
    const std::string why = EnterWineSessionNetwork(Wine::Wine32);
    ASSERT_TRUE(why.empty()) << why;
    LoopbackSockets sockets;
    const std::string noIPv6 = OpenTestSockets(sockets);
    ASSERT_FALSE(HasFailure()) << "cannot open the IPv4 loopback sockets";
    std::vector<HostSocket> before = ReadHostSockets();
    ChildResult run = RunWine32({"-x", "--help"});
    const std::string unavailable = WineUnavailableLine(run);
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    CheckReport(run, sockets, SocketsInBoth(before, ReadHostSockets()));
    RecordProperty("run_ms", static_cast<int>(run.elapsed.count()));
    if (!noIPv6.empty()) GTEST_SKIP() << noIPv6;
}

}  // namespace
}  // namespace lystrel::test
