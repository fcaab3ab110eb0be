// The reader of a table's owners: each owner's start and image through one
// open /proc/PID folder, taken only from the process the scan found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fixture_tree.h"
#include "proc_text.h"
#include "owner_reads.h"

namespace lystrel::test {
namespace {

using namespace lystrel::linux;

// An image path longer than the first buffer the link is read into (256
// bytes) and close to the longest a link may hold, read whole; the start
// read through the same folder.
TEST(ReadOwners, ALongImagePathIsReadWholeWithTheStart) {
    FixtureTree tree;
    std::string image;
    while (image.size() < 4000) image += "/" + std::string(200, 'd');
    tree.Write("/proc/7/stat", ProcStatText(7, "daemon", 4321));
    tree.Link("/proc/7/exe", image);
    RootGuard root(tree.Path());
    const auto reads = ReadOwners({ProcessIdentity{7, 4321, kUnknownUid}});
    ASSERT_EQ(1u, reads.count(7));
    const OwnerRead& read = reads.at(7);
    EXPECT_EQ(0, read.image.error);
    EXPECT_EQ(image, read.image.path);
    ASSERT_TRUE(read.startTicks.has_value());
    EXPECT_EQ(4321u, *read.startTicks);
}

// A pid whose process started at another time than the scan's is another
// process: it reads as one that ended, its image unread. A start the scan
// could not read takes whatever process has the pid.
TEST(ReadOwners, AnotherProcessUnderTheScansPidReadsAsEnded) {
    FixtureTree tree;
    tree.Write("/proc/8/stat", ProcStatText(8, "newcomer", 999));
    tree.Link("/proc/8/exe", "/usr/bin/newcomer");
    RootGuard root(tree.Path());
    const OwnerRead other = ReadOwners({ProcessIdentity{8, 500, kUnknownUid}}).at(8);
    EXPECT_FALSE(other.startTicks.has_value());
    EXPECT_EQ(ENOENT, other.startError);
    EXPECT_EQ(ENOENT, other.image.error);
    EXPECT_EQ("", other.image.path);
    const OwnerRead unknown = ReadOwners({ProcessIdentity{8, kUnknownStart, kUnknownUid}}).at(8);
    EXPECT_EQ(999u, unknown.startTicks.value_or(0));
    EXPECT_EQ("/usr/bin/newcomer", unknown.image.path);
    const OwnerRead ended = ReadOwners({ProcessIdentity{8, kEndedStart, kUnknownUid}}).at(8);
    EXPECT_EQ(ENOENT, ended.image.error);
}

}  // namespace
}  // namespace lystrel::test
