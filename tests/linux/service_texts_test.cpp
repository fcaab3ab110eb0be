// The texts of services as the service scan hands them over: a unit's
// description is free text and escaped as such.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_tree.h"
#include "service_scan.h"

namespace lystrel::test {
namespace {

struct DescriptionCase {
    const char* what;
    std::string description;
    std::string displayName;
};

const DescriptionCase kDescriptions[] = {
    {"readable UTF-8", "Dienst f\xc3\xbcr \xe6\x97\xa5\xe6\x9c\xac", "Dienst f\xc3\xbcr \xe6\x97\xa5\xe6\x9c\xac"},
    {"lone C1 byte", "a\x9b" "31m", "a\\x9b" "31m"},
    {"C1 control as UTF-8", "b\xc2\x9b" "31m", "b\\xc2\\x9b" "31m"},
    {"right-to-left override", "c\xe2\x80\xae" "txt", "c\\xe2\\x80\\xae" "txt"},
    {"first strong isolate", "d\xe2\x81\xa8", "d\\xe2\\x81\\xa8"},
    {"DEL", "e\x7f", "e\\x7f"},
    {"escape sequence", "f\x1b[2J", "f\\x1b[2J"},
    {"backslash", "g\\h", "g\\\\h"},
    {"invalid UTF-8", "i\xed\xa0\x80", "i\\xed\\xa0\\x80"},
};

TEST(ServiceScan, DescriptionsEscapedAsText) {
    FixtureTree tree;
    tree.MarkSystemd();
    uint32_t pid = 100;
    std::vector<std::string> expected;
    for (const DescriptionCase& c : kDescriptions) {
        const std::string unit = "unit" + std::to_string(pid);
        tree.Write("/lib/systemd/system/" + unit + ".service", "[Unit]\nDescription=" + c.description + "\n");
        tree.Process(pid, "0::/system.slice/" + unit + ".service\n");
        ++pid;
    }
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
// single. A unit without a description shows its name as its display name.
TEST(ServiceScan, UnitNamesAsSystemdSpellsThem) {
    FixtureTree tree;
    tree.MarkSystemd();
    tree.Write("/lib/systemd/system/systemd-fsck@.service", "[Unit]\nDescription=File System Check on %f\n");
    tree.Process(300, "0::/system.slice/system-systemd\\x2dfsck.slice/"
                      "systemd-fsck@dev-disk-by\\x2duuid-1234.service\n");
    tree.Process(301, "0::/system.slice/mnt-back\\x5cslash.service\n");
    tree.Use();
    const std::vector<linux::ServiceProcess> services = linux::ScanServiceProcesses();
    ASSERT_EQ(2u, services.size());
    EXPECT_EQ("mnt-back\\x5cslash", services[0].serviceName);
    EXPECT_EQ("mnt-back\\x5cslash", services[0].displayName);
    EXPECT_EQ(301u, services[0].pid);
    EXPECT_EQ("systemd-fsck@dev-disk-by\\x2duuid-1234", services[1].serviceName);
    EXPECT_EQ("File System Check on /dev/disk/by-uuid/1234", services[1].displayName);
    EXPECT_EQ(300u, services[1].pid);
}

}  // namespace
}  // namespace lystrel::test
