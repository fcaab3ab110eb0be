// How the readers open and read files: whole or not at all, regular files
// only, never blocked by what was swapped in, exhaustion never taken for an
// unreadable file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture_tree.h"
#include "proc_text.h"
#include "fault_injection_testing.h"
#include "files.h"
#include "text_parse.h"

namespace lystrel::test {
namespace {

using namespace lystrel::linux;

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

TEST(ReadFile, WholeOrNothingAgainstTheLimit) {
    FixtureTree tree;
    for (const LimitCase& c : kLimitCases) {
        SCOPED_TRACE(c.what);
        std::string content(c.fileSize, '\0');
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
        tree.Write("/file", content);
        std::string text = "left over";
        EXPECT_EQ(c.read, ReadFile(tree.Path() + "/file", FileRole::Proc, text, c.limit));
        if (c.read) {
            EXPECT_TRUE(text == content);
        } else {
            EXPECT_TRUE(text.empty()) << text.size() << " bytes handed over";
        }
    }
}

// Only a regular file is read, and no entry makes the read wait: a FIFO
// with no writer (which a blocking open would wait on for ever), a folder,
// a link (the last component is never followed) and a missing file all give
// nothing at once.
TEST(ReadFile, OnlyRegularFilesAreRead) {
    FixtureTree tree;
    tree.Write("/regular", "text");
    tree.MakeFolder("/folder");
    tree.Link("/link", tree.Path() + "/regular");
    ASSERT_EQ(0, mkfifo((tree.Path() + "/fifo").c_str(), 0600));
    struct Case {
        const char* path;
        bool read;
    } cases[] = {{"/regular", true}, {"/fifo", false}, {"/folder", false}, {"/link", false}, {"/missing", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text = "left over";
        EXPECT_EQ(c.read, ReadFile(tree.Path() + c.path, FileRole::Cgroup, text));
        EXPECT_EQ(c.read ? "text" : "", text);
    }
}

// Running out of descriptors or memory is no unreadable file: it throws, so
// that the queries can say so; an interrupted open or read is made again.
TEST(ReadFile, ExhaustionThrowsAndInterruptionsAreRetried) {
    FixtureTree tree;
    tree.Write("/file", "text");
    const std::string path = tree.Path() + "/file";
    std::string text;
    for (int error : {EMFILE, ENFILE}) {
        ArmFault(Fault::CgroupFileOpen, error, 1);
        EXPECT_THROW(ReadFile(path, FileRole::Cgroup, text), OutOfDescriptors) << error;
    }
    ArmFault(Fault::CgroupFileOpen, ENOMEM, 1);
    EXPECT_THROW(ReadFile(path, FileRole::Cgroup, text), std::bad_alloc);
    ArmFault(Fault::ProcFileRead, ENOMEM, 1);
    EXPECT_THROW(ReadFile(path, FileRole::Proc, text), std::bad_alloc);
    EXPECT_TRUE(text.empty());

    ArmFault(Fault::ProcNetOpen, EINTR, 1);
    ArmFault(Fault::ProcNetRead, EINTR, 1);
    EXPECT_TRUE(ReadFile(path, FileRole::ProcNet, text));
    EXPECT_EQ("text", text);
    EXPECT_EQ(2u, FaultReached(Fault::ProcNetOpen));
    EXPECT_EQ(1u, FaultFailed(Fault::ProcNetRead));

    ArmFault(Fault::ProcFileOpen, EACCES, 1);
    EXPECT_FALSE(ReadFile(path, FileRole::Proc, text));
    DisarmFaults();
}

TEST(ParsePid, DigitsOnlyFromOneTo32Bits) {
    struct Case {
        const char* name;
        std::optional<uint32_t> pid;
    } cases[] = {
        {"1", 1u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"0", std::nullopt},
        {"", std::nullopt}, {"12a", std::nullopt}, {"-1", std::nullopt}, {"self", std::nullopt},
        {"00000000001", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pid, ParsePid(c.name));
    }
}

}  // namespace
}  // namespace lystrel::test
