// The texts of services as the service scan hands them over: systemd's
// description of a unit is free text and escaped as such, its name is
// printed as systemd spells it, and a process counts as a service's only
// when systemd has the unit loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_systemd_bus.h"
#include "fixture_tree.h"
#include "service_scan.h"
#include "systemd_bus.h"

namespace lystrel::test {
namespace {

struct DescriptionCase {
    const char* what;
    std::string description;
    std::string displayName;
};

// D-Bus carries valid UTF-8 only: what systemd gives can hold controls and
// formatting characters, never a malformed byte sequence.
const DescriptionCase kDescriptions[] = {
    {"readable UTF-8", "Dienst f\xc3\xbcr \xe6\x97\xa5\xe6\x9c\xac", "Dienst f\xc3\xbcr \xe6\x97\xa5\xe6\x9c\xac"},
    {"C1 control as UTF-8", "b\xc2\x9b" "31m", "b\\xc2\\x9b" "31m"},
    {"right-to-left override", "c\xe2\x80\xae" "txt", "c\\xe2\\x80\\xae" "txt"},
    {"first strong isolate", "d\xe2\x81\xa8", "d\\xe2\\x81\\xa8"},
    {"DEL", "e\x7f", "e\\x7f"},
    {"escape sequence", "f\x1b[2J", "f\\x1b[2J"},
    {"backslash", "g\\h", "g\\\\h"},
    {"specifiers as systemd left them", "%H %m %j %J %u", "%H %m %j %J %u"},
};

TEST(ServiceScan, DescriptionsEscapedAsText) {
    FixtureTree tree;
    tree.MarkSystemd();
    uint32_t pid = 100;
    std::vector<FakeUnit> units;
    for (const DescriptionCase& c : kDescriptions) {
        const std::string unit = "unit" + std::to_string(pid) + ".service";
        units.push_back({unit, c.description});
        tree.Process(pid, "0::/system.slice/" + unit + "\n");
        ++pid;
    }
    FakeSystemdBus bus(tree.Path() + linux::kSystemBusSocket, BusBehaviour::Answer, units);
    ASSERT_TRUE(bus.Serving());
    tree.Use();
    const std::vector<linux::ServiceProcess> services = linux::ScanServiceProcesses();
    ASSERT_EQ(std::size(kDescriptions), services.size());
    for (size_t index = 0; index < services.size(); ++index) {
        const DescriptionCase& c = kDescriptions[index];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(100 + index, services[index].pid);
        EXPECT_EQ(c.displayName, services[index].displayName);
    }
}

// Unit names come out as systemd spells them, so that systemctl finds the
// unit by the printed name: the backslashes of systemd's own escapes stay
// single. The display name is what systemd gives, also its unit's full name
// for a unit without a description. A process in a unit systemd does not
// list, or in a scope, hosts no service.
TEST(ServiceScan, NamesAsSystemdGivesThem) {
    FixtureTree tree;
    tree.MarkSystemd();
    tree.Process(300, "0::/system.slice/system-systemd\\x2dfsck.slice/"
                      "systemd-fsck@dev-disk-by\\x2duuid-1234.service\n");
    tree.Process(301, "0::/system.slice/mnt-back\\x5cslash.service\n");
    tree.Process(302, "0::/system.slice/unlisted.service\n");
    tree.Process(303, "0::/user.slice/user-1000.slice/session-2.scope\n");
    tree.Process(304, "0::/user.slice/user-1000.slice/user@1000.service/app.slice/own.service\n");
    FakeSystemdBus bus(tree.Path() + linux::kSystemBusSocket, BusBehaviour::Answer,
                       {{"systemd-fsck@dev-disk-by\\x2duuid-1234.service", "File System Check on /dev/disk/by-uuid/1234"},
                        {"mnt-back\\x5cslash.service", "mnt-back\\x5cslash.service"},
                        {"user@1000.service", "User Manager for UID 1000"},
                        {"session-2.scope", "Session 2 of User someone"}});
    ASSERT_TRUE(bus.Serving());
    tree.Use();
    const std::vector<linux::ServiceProcess> services = linux::ScanServiceProcesses();
    ASSERT_EQ(3u, services.size());
    EXPECT_EQ("mnt-back\\x5cslash", services[0].serviceName);
    EXPECT_EQ("mnt-back\\\\x5cslash.service", services[0].displayName);
    EXPECT_EQ(301u, services[0].pid);
    EXPECT_EQ("systemd-fsck@dev-disk-by\\x2duuid-1234", services[1].serviceName);
    EXPECT_EQ("File System Check on /dev/disk/by-uuid/1234", services[1].displayName);
    EXPECT_EQ(300u, services[1].pid);
    EXPECT_EQ("user@1000", services[2].serviceName);
    EXPECT_EQ("User Manager for UID 1000", services[2].displayName);
    EXPECT_EQ(304u, services[2].pid);
    EXPECT_EQ(1u, bus.Connections());
}

// No service process at all: systemd is not asked.
TEST(ServiceScan, NoServiceProcessAsksNoBus) {
    FixtureTree tree;
    tree.MarkSystemd();
    tree.Process(400, "0::/init.scope\n");
    FakeSystemdBus bus(tree.Path() + linux::kSystemBusSocket, BusBehaviour::Answer, {{"a.service", "A"}});
    ASSERT_TRUE(bus.Serving());
    tree.Use();
    EXPECT_TRUE(linux::ScanServiceProcesses().empty());
    EXPECT_EQ(0u, bus.Connections());
}

}  // namespace
}  // namespace lystrel::test
