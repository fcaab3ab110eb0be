// systemd's answer over its bus, from stand-ins for the system bus and for
// systemd's private socket under a fixture root: the units it lists, and no
// answer, within the run's own limit, from a peer that is missing, refuses,
// hangs up or never speaks.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "child_process.h"
#include "fake_systemd_bus.h"
#include "fixture_tree.h"
#include "root_testing.h"
#include "service_scan.h"
#include "systemd_bus.h"

namespace lystrel::test {
namespace {

using linux::kSystemBusSocket;
using linux::kSystemdPrivateSocket;
using linux::ListServiceUnits;

// A socket file that nobody listens on: connecting is refused.
void PlaceDeadSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) << path;
    close(fd);
}

TEST(SystemdBus, ListsTheServiceUnitsAsSystemdDescribesThem) {
    FixtureTree tree;
    FakeSystemdBus bus(tree.Path() + kSystemBusSocket, BusBehaviour::Answer,
                       {{"ssh.service", "OpenBSD Secure Shell server"},
                        {"plain.service", "plain.service"},
                        {"getty@tty1.service", "Getty on tty1"},
                        {"ssh.socket", "OpenBSD Secure Shell server socket"},
                        {"init.scope", "System and Service Manager"}});
    ASSERT_TRUE(bus.Serving());
    tree.Use();
    const auto units = ListServiceUnits();
    ASSERT_TRUE(units);
    const std::unordered_map<std::string, std::string> expected = {
        {"ssh.service", "OpenBSD Secure Shell server"},
        {"plain.service", "plain.service"},
        {"getty@tty1.service", "Getty on tty1"}};
    EXPECT_EQ(expected, *units);
    EXPECT_EQ(1u, bus.Connections());
}

// A service process holds its sockets in every state but inactive: while
// it starts (a daemon of Type=notify that has bound its port and not yet
// said it is ready), while it reloads and while it stops. systemd is asked
// for the units in every state, so each of them keeps its service lines.
TEST(SystemdBus, ListsTheServicesInEveryStateTheirProcessesCanHoldASocketIn) {
    FixtureTree tree;
    FakeSystemdBus bus(tree.Path() + kSystemBusSocket, BusBehaviour::Answer,
                       {{"ready.service", "Ready", "active"},
                        {"starting.service", "Starting", "activating"},
                        {"reloading.service", "Reloading", "reloading"},
                        {"stopping.service", "Stopping", "deactivating"}});
    ASSERT_TRUE(bus.Serving());
    tree.Use();
    const auto units = ListServiceUnits();
    ASSERT_TRUE(units);
    const std::unordered_map<std::string, std::string> expected = {{"ready.service", "Ready"},
                                                                   {"starting.service", "Starting"},
                                                                   {"reloading.service", "Reloading"},
                                                                   {"stopping.service", "Stopping"}};
    EXPECT_EQ(expected, *units);
}

// Runs `check` in a child whose root is `root`; the child is ended after
// 20 s, so a call that hangs fails its case instead of holding the program.
ChildResult RunOverRoot(const std::string& root, const std::function<int()>& check) {
    ChildOptions options;
    options.limit = std::chrono::seconds(20);
    return RunInChild(
        [&root, &check] {
            linux::SetRoot(root);
            return check();
        },
        options);
}

// A system bus that gives no answer at all: no units, and root then asks
// systemd's private socket, unless the bus took the whole time.
struct UnansweredCase {
    const char* name;
    /// The system bus: absent (no socket), a socket nobody listens on, or a peer.
    enum { Absent, Dead, Peer } bus;
    BusBehaviour behaviour;
    /// Whether root goes on to systemd's private socket.
    bool fallsBack;
};

const UnansweredCase kUnanswered[] = {
    {"NoSocket", UnansweredCase::Absent, BusBehaviour::Answer, true},
    {"NobodyListens", UnansweredCase::Dead, BusBehaviour::Answer, true},
    {"HangsUp", UnansweredCase::Peer, BusBehaviour::HangUp, true},
    {"Refuses", UnansweredCase::Peer, BusBehaviour::Refuse, true},
    {"NeverSpeaks", UnansweredCase::Peer, BusBehaviour::Silent, false},
};

// Each case's system bus, placed in the case's tree before it runs.
class Unanswered : public testing::TestWithParam<UnansweredCase> {
protected:
    void SetUp() override {
        const UnansweredCase& c = GetParam();
        if (c.bus == UnansweredCase::Dead) {
            tree.MakeFolder("/run/dbus");
            PlaceDeadSocket(tree.Path() + kSystemBusSocket);
        }
        if (c.bus == UnansweredCase::Peer) {
            bus.emplace(tree.Path() + kSystemBusSocket, c.behaviour);
            ASSERT_TRUE(bus->Serving());
        }
    }

    FixtureTree tree;
    std::optional<FakeSystemdBus> bus;
};

// Without a private socket: no answer at all, and the call returns within
// the limit it was given (the child's own limit only catches a hang).
TEST_P(Unanswered, NoUnitsWithinTheLimit) {
    const ChildResult run = RunOverRoot(tree.Path(), [] {
        const auto started = std::chrono::steady_clock::now();
        const bool none = !ListServiceUnits(std::chrono::milliseconds(300));
        const auto took = std::chrono::steady_clock::now() - started;
        if (!none) return 1;
        return took < std::chrono::milliseconds(300) + std::chrono::seconds(2) ? 0 : 2;
    });
    EXPECT_FALSE(run.timedOut) << "the call outlived its limit by far";
    ASSERT_TRUE(run.exited) << DescribeEnd(run);
    EXPECT_EQ(0, run.exitStatus) << (run.exitStatus == 1 ? "units without an answer" : "the limit was not kept");
    if (bus) {
        EXPECT_EQ(1u, bus->Connections());
    }
}

// Root asks systemd's private socket when the system bus gave no answer,
// never after the bus took the whole limit.
TEST_P(Unanswered, RootFallsBackToSystemdsPrivateSocketOnlyBeforeTheLimit) {
    if (geteuid() != 0) GTEST_SKIP() << "only root asks systemd's private socket";
    const UnansweredCase& c = GetParam();
    FakeSystemdBus systemd(tree.Path() + kSystemdPrivateSocket, BusBehaviour::Answer, {{"a.service", "Private A"}});
    ASSERT_TRUE(systemd.Serving());
    tree.Use();
    const auto units = ListServiceUnits(std::chrono::milliseconds(300));
    EXPECT_EQ(1u * c.fallsBack, systemd.Connections());
    if (c.fallsBack) {
        ASSERT_TRUE(units);
        EXPECT_EQ((std::unordered_map<std::string, std::string>{{"a.service", "Private A"}}), *units);
    } else {
        EXPECT_FALSE(units);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, Unanswered, testing::ValuesIn(kUnanswered),
                         [](const testing::TestParamInfo<UnansweredCase>& info) { return std::string(info.param.name); });

// A user other than root never tries systemd's private socket, which only
// root may use.
int AskAsUser(const std::string& root) {
    linux::SetRoot(root);
    return ListServiceUnits(std::chrono::milliseconds(300)) ? 1 : 0;
}

TEST(SystemdBus, AUserNeverAsksThePrivateSocket) {
    if (geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    FixtureTree tree;
    tree.Mode("", 0755);
    FakeSystemdBus systemd(tree.Path() + kSystemdPrivateSocket, BusBehaviour::Answer, {{"a.service", "Private A"}});
    ASSERT_TRUE(systemd.Serving());
    EXPECT_EQ(0, RunUnprivileged(AskAsUser, tree.Path()));
    EXPECT_EQ(0u, systemd.Connections());
}

// The whole scan, with its own limit, against a bus that never speaks: no
// services, and the scan ends.
TEST(SystemdBus, TheScanEndsWithoutServicesWhenTheBusNeverSpeaks) {
    FixtureTree tree;
    tree.MarkSystemd();
    tree.Process(100, "0::/system.slice/demo.service\n");
    FakeSystemdBus bus(tree.Path() + kSystemBusSocket, BusBehaviour::Silent);
    ASSERT_TRUE(bus.Serving());
    const ChildResult run = RunOverRoot(tree.Path(), [] { return linux::ScanServiceProcesses().empty() ? 0 : 1; });
    EXPECT_FALSE(run.timedOut) << "the scan waited for the silent bus";
    ASSERT_TRUE(run.exited) << DescribeEnd(run);
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ(1u, bus.Connections());
}

}  // namespace
}  // namespace lystrel::test
