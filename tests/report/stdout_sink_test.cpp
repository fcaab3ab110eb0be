// The standard-output sink, checked in a child process whose standard output
// is a memory file, a full device, a pipe nobody reads or a closed
// descriptor. The child ends with _exit, which skips the C runtime's own
// flushing at exit, so the file holds only what the sink pushed out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "child_process.h"
#include "expected_text.h"
#include "scripted_queries.h"

namespace lystrel::test {
namespace {

// The child's standard output is a memory file (Capture), /dev/full, a pipe
// whose reader is gone, or no descriptor at all. SIGPIPE is ignored in the
// child, as the program does.
ChildResult RunWithStdout(StdoutTarget target, const std::function<int()>& body) {
    ChildOptions options;
    options.standardOutput = target;
    options.ignoreSigpipe = true;
    options.limit = std::chrono::seconds(60);
    ChildResult result = RunInChild(body, options);
    EXPECT_TRUE(result.exited) << DescribeEnd(result);
    return result;
}

ChildResult RunWithStdoutInFile(const std::function<int()>& body) {
    return RunWithStdout(StdoutTarget::Capture, body);
}

TEST(StdoutSink, FlushPushesWrittenBytesOut) {
    ChildResult result = RunWithStdoutInFile([] {
        StdoutSink sink;
        sink.Write("first\n", 6);
        sink.Write("se\xe9\0nd\n", 7);
        sink.Flush();
        return 0;
    });
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, std::string("first\nse\xe9\0nd\n", 13));
}

// Shows that the child's _exit really drops unflushed output, so the test
// above depends on Flush.
TEST(StdoutSink, UnflushedBytesStayInTheBuffer) {
    ChildResult result = RunWithStdoutInFile([] {
        StdoutSink sink;
        sink.Write("lost\n", 5);
        return 0;
    });
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
}

// The report leaves in large blocks: 60,000 bytes written in 100-byte pieces
// stay in the sink's buffer (with the C library's default 4 KB buffer, all but
// the last few KB would already be in the file) and leave at the flush.
TEST(StdoutSink, HoldsSixtyThousandBytesUntilTheFlush) {
    ChildResult result = RunWithStdoutInFile([] {
        // The buffer must be set before the stream's first use, as the program
        // does; the child's stdout was already used by the test runner, so it
        // is opened afresh on the same file first.
        if (!std::freopen(nullptr, "w", stdout)) return 14;
        StdoutSink sink;
        const std::string piece(99, 'x');
        for (int index = 0; index < 600; ++index) {
            sink.Write(piece.data(), piece.size());
            sink.Write("\n", 1);
        }
        struct stat before {};
        if (fstat(STDOUT_FILENO, &before) != 0) return 10;
        if (before.st_size != 0) return 11;
        sink.Flush();
        struct stat after {};
        if (fstat(STDOUT_FILENO, &after) != 0) return 12;
        return after.st_size == 60000 ? 0 : 13;
    });
    EXPECT_EQ(result.exitStatus, 0) << "10, 12: fstat failed; 11: bytes left before the flush; "
                                       "13: the flush did not push all 60,000 bytes; "
                                       "14: stdout could not be reopened";
    EXPECT_EQ(result.standardOutput.size(), 60000u);
}

// A whole run over standard output leaves the process complete, on the normal
// path as after a fatal error.
TEST(StdoutSink, WholeRunReachesTheFile) {
    struct Case {
        const char* name;
        bool failFetch;
        int exitStatus;
        std::string output;
    };
    const std::string block =
        "8000 TCP\n"
        "\n"
        "  - Listening at IP address     : 127.0.0.1\n"
        "  - Responsible process PID     : 321\n"
        "  - Port opened at (local time) : 2015-06-07 8:9\n"
        "\n";
    const Case cases[] = {
        {"complete run", false, 0,
         kBanner + kHeaderIPv4TCP + block + kHeaderIPv4UDP + kHeaderIPv6TCP + kHeaderIPv6UDP},
        {"fatal error", true, 1,
         kBanner + kHeaderIPv4TCP + block + kHeaderIPv4UDP +
             "Error: Unable to get ports information IP v4 UDP (122)\n"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        bool failFetch = testCase.failFetch;
        ChildResult result = RunWithStdoutInFile([failFetch] {
            ScriptedQueries queries;
            queries.AddEndpoint(1, {8000, 321, 5, "127.0.0.1", {2015, 6, 7, 8, 9}});
            if (failFetch) queries.FailFetch(2, 122);
            StdoutSink sink;
            return RunReport(queries, sink);
        });
        EXPECT_EQ(result.exitStatus, testCase.exitStatus);
        EXPECT_EQ(result.standardOutput, testCase.output);
    }
}

// The platform's own word on a failed write, as main passes it: one platform
// that always says the reader went away and one that never does.
bool PlatformSaysReaderGone() { return true; }
bool PlatformSaysNothing() { return false; }

// A complete run's status says whether the report reached standard output:
// 1 when it could not be written (a full device, no descriptor), 0 when it
// was, and 0 when the reader went away (EPIPE, whatever the platform's test
// says, or a failure the platform's test calls a reader gone).
TEST(StdoutSink, TheRunFailsWhenTheReportCannotBeWrittenButNotWhenTheReaderLeft) {
    struct Case {
        const char* name;
        StdoutTarget target;
        ReaderGoneTest readerGone;
        int exitStatus;
    };
    const Case cases[] = {
        {"file", StdoutTarget::Capture, nullptr, 0},
        {"full device", StdoutTarget::FullDevice, nullptr, 1},
        {"closed descriptor", StdoutTarget::Closed, nullptr, 1},
        {"closed pipe", StdoutTarget::ClosedPipe, nullptr, 0},
        {"closed pipe, the platform's test says no", StdoutTarget::ClosedPipe, PlatformSaysNothing, 0},
        {"full device the platform's test calls a reader gone", StdoutTarget::FullDevice,
         PlatformSaysReaderGone, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ReaderGoneTest readerGone = testCase.readerGone;
        ChildResult result = RunWithStdout(testCase.target, [readerGone] {
            ScriptedQueries queries;
            queries.AddEndpoint(1, {8000, 321, 5, "127.0.0.1", {2015, 6, 7, 8, 9}});
            StdoutSink sink(readerGone);
            return RunReport(queries, sink);
        });
        EXPECT_EQ(result.exitStatus, testCase.exitStatus);
    }
}

// A report larger than the buffer meets the failure inside a write, before
// any flush: the sink notes it there already.
TEST(StdoutSink, NotesAFailureInsideAWrite) {
    struct Case {
        const char* name;
        StdoutTarget target;
        bool failed;
    };
    const Case cases[] = {
        {"full device", StdoutTarget::FullDevice, true},
        {"closed pipe", StdoutTarget::ClosedPipe, false},
        {"file", StdoutTarget::Capture, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ChildResult result = RunWithStdout(testCase.target, [] {
            StdoutSink sink;
            const std::string piece(1024, 'x');
            for (int index = 0; index < 100; ++index) sink.Write(piece.data(), piece.size());
            return sink.Failed() ? 1 : 0;
        });
        EXPECT_EQ(result.exitStatus, testCase.failed ? 1 : 0);
    }
}

}  // namespace
}  // namespace lystrel::test
