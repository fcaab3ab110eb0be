// No descriptor outlives its use: after each query of a run (the service
// snapshot with its bus connection, each table with its owner scan by the
// iterator or the walk, each image), the process holds exactly the
// descriptors it held before. A descriptor kept open per process or per
// table would make a run on a machine with many processes fail for want of
// descriptors.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture_machine.h"
#include "linux_queries.h"
#include "loopback_sockets.h"
#include "owners_testing.h"

namespace lystrel::test {
namespace {

// The descriptors this process holds, by number.
std::vector<std::string> OpenDescriptors() {
    std::vector<std::string> names;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return names;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != std::to_string(own)) names.push_back(name);
    }
    closedir(folder);
    return names;
}

// Runs every query of a report and checks the descriptors after each.
void ExpectEveryQueryClosesWhatItOpened() {
    const std::vector<std::string> before = OpenDescriptors();
    linux::LinuxSystemQueries queries;
    queries.EnableDebugPrivilege();
    EXPECT_EQ(before, OpenDescriptors()) << "after enabling the debug privilege";
    queries.TakeServiceSnapshot();
    EXPECT_EQ(before, OpenDescriptors()) << "after the service snapshot";
    for (const PortSection& section : kPortSections) {
        SCOPED_TRACE(section.header);
        const EndpointTable table = queries.ReadEndpointTable(section);
        EXPECT_EQ(EndpointTable::Status::Ok, table.status);
        EXPECT_EQ(before, OpenDescriptors()) << "after the table";
        for (const ListeningEndpoint& endpoint : table.endpoints) queries.QueryProcessImagePath(endpoint.owningPid);
        EXPECT_EQ(before, OpenDescriptors()) << "after the images";
    }
}

class Descriptors : public ::testing::TestWithParam<linux::OwnerPath> {
protected:
    void TearDown() override { linux::ForceOwnerPath(linux::OwnerPath::Automatic); }
};

TEST_P(Descriptors, EveryQueryOnThisMachineClosesWhatItOpened) {
    linux::ForceOwnerPath(GetParam());
    LoopbackSockets held;
    for (int socket = 0; socket < 8; ++socket) {
        int error = 0;
        ASSERT_EQ("", held.Open(socket % 2 == 0, socket % 4 < 2, &error));
    }
    ExpectEveryQueryClosesWhatItOpened();
}

TEST_P(Descriptors, EveryQueryOnAFixtureMachineWithSystemdsBusClosesWhatItOpened) {
    linux::ForceOwnerPath(GetParam());
    FixtureTree tree;
    const auto bus = BuildFixtureMachine(tree, 3);
    RootGuard root(tree.Path());
    ExpectEveryQueryClosesWhatItOpened();
}

INSTANTIATE_TEST_SUITE_P(Paths, Descriptors,
                         ::testing::Values(linux::OwnerPath::Automatic, linux::OwnerPath::Walk,
                                           linux::OwnerPath::Iterator),
                         [](const ::testing::TestParamInfo<linux::OwnerPath>& info) {
                             switch (info.param) {
                             case linux::OwnerPath::Walk:
                                 return std::string("Walk");
                             case linux::OwnerPath::Iterator:
                                 return std::string("Iterator");
                             default:
                                 return std::string("Automatic");
                             }
                         });

}  // namespace
}  // namespace lystrel::test
