// Whole reads of /proc files: a file is read to its end or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture_tree.h"
#include "proc_file.h"
#include "proc_net.h"

namespace lystrel::test {
namespace {

using namespace lystrel::kernel;

struct LimitCase {
    const char* what;
    size_t fileSize;
    size_t limit;
    bool read;
};

const LimitCase kLimitCases[] = {
    {"empty file", 0, 10, true},
    {"shorter than the limit", 9, 10, true},
    {"exactly the limit", 10, 10, true},
    {"one byte over the limit", 11, 10, false},
    {"many reads, exactly the limit", 300000, 300000, true},
    {"many reads, one byte over", 300001, 300000, false},
    {"no limit, many reads", 1000003, SIZE_MAX, true},
};

TEST(ReadWholeFile, WholeOrNothingAgainstTheLimit) {
    FixtureTree tree;
    for (const LimitCase& c : kLimitCases) {
        SCOPED_TRACE(c.what);
        std::string content(c.fileSize, '\0');
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
        tree.Write("/file", content);
        std::string text = "left over";
        EXPECT_EQ(c.read, ReadWholeFile(tree.Path() + "/file", text, c.limit));
        if (c.read) {
            EXPECT_TRUE(text == content);
        } else {
            EXPECT_TRUE(text.empty()) << text.size() << " bytes handed over";
        }
    }
}

TEST(ReadWholeFile, MissingFileFails) {
    FixtureTree tree;
    std::string text = "left over";
    EXPECT_FALSE(ReadWholeFile(tree.Path() + "/missing", text));
    EXPECT_TRUE(text.empty());
}

// A /proc/net/tcp line with the given port and inode.
std::string TcpLine(unsigned slot, const char* port, const char* inode) {
    return "  " + std::to_string(slot) + ": 00000000:" + port + " 00000000:0000 0A 00000000:00000000 00:00000000 "
           "00000000     0        0 " + inode + " 1 0000000000000000 100 0 0 10 0\n";
}

// The table read by the program has no size limit: a /proc/net/tcp larger
// than 64 MiB is read whole. The file is sparse: after its first socket, a
// hole of NUL bytes (a line that parses as nothing) runs up to a socket line
// placed so that the 64 MiB mark falls inside its inode, 123456 after
// "1234"; one more socket follows.
TEST(ReadProcNetSockets, ATableBeyond64MiBIsReadWhole) {
    FixtureTree tree;
    const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                             "timeout inode\n" + TcpLine(0, "0016", "1000");
    tree.Write("/proc/net/tcp", head);
    const std::string cutLine = TcpLine(1, "0050", "123456");
    const std::string tail = "\n" + cutLine + TcpLine(2, "01BB", "2000");
    const off_t mark = off_t(64) << 20;
    const off_t tailAt = mark - 1 - static_cast<off_t>(cutLine.find("123456") + 4);
    const int fd = open((tree.Path() + "/proc/net/tcp").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(tail.size()), pwrite(fd, tail.data(), tail.size(), tailAt));
    close(fd);

    RootGuard root(tree.Path());
    std::vector<KernelSocket> sockets;
    ASSERT_TRUE(ReadProcNetSockets(SocketFamily::IPv4, SocketProtocol::TCP, sockets));
    std::vector<uint64_t> inodes;
    for (const KernelSocket& socket : sockets) inodes.push_back(socket.inode);
    EXPECT_EQ((std::vector<uint64_t>{1000, 123456, 2000}), inodes);
}

}  // namespace
}  // namespace lystrel::test
