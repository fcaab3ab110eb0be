// How the native program behaves as a command: exit status, line ends,
// arguments, and standard output that goes away or fills up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "expected_text.h"
#include "loopback_sockets.h"
#include "report_parser.h"
#include "child_process.h"

namespace lystrel::test {
namespace {


TEST(NativeProgram, ExitsZeroWithLfLinesAndNothingOnStandardError) {
    const ChildResult run = RunChild({LYSTREL_BINARY});
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ("", run.standardError);
    EXPECT_EQ(0u, run.standardOutput.rfind(kBanner, 0));
    EXPECT_EQ(std::string::npos, run.standardOutput.find('\r'));
    ASSERT_FALSE(run.standardOutput.empty());
    EXPECT_EQ('\n', run.standardOutput.back());
    EXPECT_EQ(std::string::npos, run.standardOutput.find("Error:"));
}

// A listener that stays open while the program runs twice, so both reports
// must show the same block for it.
TEST(NativeProgram, ArgumentsChangeNothing) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), length));
    ASSERT_EQ(0, listen(fd, 1));
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
    const int port = ntohs(address.sin_port);

    const ChildResult plain = RunChild({LYSTREL_BINARY});
    const ChildResult withArguments = RunChild({LYSTREL_BINARY, "--help", "-x", "/etc/passwd", "-h"});
    close(fd);
    ASSERT_TRUE(withArguments.exited);
    EXPECT_EQ(0, withArguments.exitStatus);
    EXPECT_EQ("", withArguments.standardError);
    const auto first = ParseReport(plain.standardOutput);
    const auto second = ParseReport(withArguments.standardOutput);
    EXPECT_EQ(first.sections, second.sections);
    EXPECT_EQ(0u, withArguments.standardOutput.rfind(kBanner, 0));
    const auto before = BlocksWithPort(first, kTcp4, port);
    const auto after = BlocksWithPort(second, kTcp4, port);
    ASSERT_EQ(1u, before.size());
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(before[0].address, after[0].address);
    EXPECT_EQ(before[0].pid, after[0].pid);
    EXPECT_EQ(before[0].imagePath, after[0].imagePath);
    EXPECT_EQ(before[0].openedAt, after[0].openedAt);
}

// systemd's library, and the five it brings, are loaded only when the run
// asks systemd: a machine without systemd never pays for them. In a private
// mount namespace whose /run says no systemd runs, the dynamic loader
// reports what the run loads (LD_DEBUG): the C++ library, and not systemd's.
TEST(NativeProgram, LoadsNoSystemdLibraryWhereSystemdDoesNotRun) {
    if (geteuid() != 0) GTEST_SKIP() << "a private /run needs root";
    const ChildResult run = RunInChild([] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 10;
        if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0) return 11;
        ChildOptions options;
        options.environment = {"LD_DEBUG=libs"};
        const ChildResult tool = RunChild({LYSTREL_BINARY}, options);
        if (!tool.exited || tool.exitStatus != 0) return 12;
        if (tool.standardError.find("libstdc++.so.6") == std::string::npos) return 13;
        return tool.standardError.find("libsystemd") == std::string::npos ? 0 : 14;
    });
    ASSERT_TRUE(run.exited) << DescribeEnd(run);
    // 13: the loader said nothing of what it loads; 14: systemd's library loaded.
    EXPECT_EQ(0, run.exitStatus);
}

// The fewest bytes one block of a held listener takes: port line, empty
// line, address, pid and time lines (the image line comes on top).
constexpr size_t kLeastBlockBytes = 128;

// A reader that goes away is no failure: the run goes to its end and exits 0.
// A report that cannot be written (a full device) exits 1. Neither says
// anything on standard error.
TEST(NativeProgram, AReaderThatGoesAwayExitsZeroAFullDiskExitsOne) {
    // "First line only" must close the pipe while the program still writes
    // to it. The pipe holds one page, and the listeners held here make the
    // report longer than that page and the line read together, so the
    // program cannot have written its report before the reader went away.
    const size_t capacity = SmallestPipeCapacity();
    ASSERT_GT(capacity, 0u) << "cannot shrink a pipe";
    LoopbackSockets listeners;
    for (size_t held = 0; held < 2 * capacity / kLeastBlockBytes; ++held) {
        int error = 0;
        const std::string failed = listeners.Open(false, true, &error);
        ASSERT_EQ("", failed);
    }
    const size_t reportSize = RunChild({LYSTREL_BINARY}).standardOutput.size();
    ASSERT_GT(reportSize, 2 * capacity) << "the report would fit in the pipe";

    struct Case {
        const char* name;
        StdoutTarget target;
        int exitStatus;
    } cases[] = {
        {"read end closed before the start", StdoutTarget::ClosedPipe, 0},
        {"first line only", StdoutTarget::FirstLineOnly, 0},
        {"/dev/full", StdoutTarget::FullDevice, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.target == StdoutTarget::FullDevice && access("/dev/full", W_OK) != 0) {
            ADD_FAILURE() << "/dev/full is missing";
            continue;
        }
        ChildOptions options;
        options.standardOutput = c.target;
        const ChildResult run = RunChild({LYSTREL_BINARY}, options);
        ASSERT_TRUE(run.started);
        EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
        EXPECT_EQ(c.exitStatus, run.exitStatus);
        EXPECT_EQ("", run.standardError);
        if (c.target == StdoutTarget::FirstLineOnly) {
            EXPECT_EQ("Lystrel 2.0 - who listens on which port of this machine\n", run.standardOutput);
            EXPECT_EQ(capacity, run.pipeCapacity);
            EXPECT_GT(reportSize, run.pipeCapacity + run.standardOutput.size());
        }
    }
}

// A report cut short by the file-size limit (ulimit -f) is a report not
// written: exit 1, never death by SIGXFSZ, nothing on standard error. The
// file holds what the limit let through, and not the whole report.
TEST(NativeProgram, AFileSizeLimitThatCutsTheReportExitsOne) {
    // A memory file: the limit holds for it as for a file on disk, and
    // nothing of it outlives the case.
    constexpr rlim_t kLimit = 1024;
    LoopbackSockets listeners;
    for (size_t held = 0; held < 2 * kLimit / kLeastBlockBytes; ++held) {
        int error = 0;
        const std::string failed = listeners.Open(false, true, &error);
        ASSERT_EQ("", failed);
    }
    const int file = memfd_create("lystrel-file-size", 0);
    ASSERT_GE(file, 0);
    const size_t reportSize = RunChild({LYSTREL_BINARY}).standardOutput.size();
    ASSERT_GT(reportSize, kLimit) << "the report would fit under the limit";
    const ChildResult run = RunInChild([file] {
        const rlimit limit{kLimit, kLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || dup2(file, STDOUT_FILENO) < 0) return 126;
        char* const argv[] = {const_cast<char*>(LYSTREL_BINARY), nullptr};
        execv(LYSTREL_BINARY, argv);
        return 125;
    });
    struct stat status;
    const bool sized = fstat(file, &status) == 0;
    close(file);
    ASSERT_TRUE(run.exited) << DescribeEnd(run);
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ("", run.standardError);
    ASSERT_TRUE(sized);
    EXPECT_EQ(static_cast<off_t>(kLimit), status.st_size);
}

// How one run under a resource limit ended.
enum class LimitedEnd { DidNotStart, Complete, Fatal };

// Runs the program with one resource limit lowered to `value`, while the test
// holds a listener of its own. The run must end complete (exit 0, with the
// listener under this process's pid) or with a fatal line (exit 1): never by
// a signal, never with a word on standard error, never with a report that
// gives the listener pid 0. A limit so low that the dynamic loader itself
// cannot map the program (its message, exit 127) is no run of ours.
LimitedEnd RunUnderLimit(int resource, rlim_t value, uint16_t ownPort) {
    const ChildResult run = RunInChild([resource, value] {
        const rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0) return 126;
        char* const argv[] = {const_cast<char*>(LYSTREL_BINARY), nullptr};
        execv(LYSTREL_BINARY, argv);
        return 125;
    });
    EXPECT_TRUE(run.exited) << DescribeEnd(run);
    if (run.exitStatus == 127 && run.standardError.find("error while loading shared libraries") != std::string::npos)
        return LimitedEnd::DidNotStart;
    EXPECT_EQ("", run.standardError);
    const ParsedReport report = ParseReport(run.standardOutput);
    EXPECT_TRUE(report.strayLines.empty() || run.exitStatus == 1) << run.standardOutput;
    if (run.exitStatus == 0) {
        const std::vector<ReportBlock> own = BlocksWithPort(report, kTcp4, ownPort);
        EXPECT_EQ(1u, own.size()) << run.standardOutput;
        if (!own.empty()) {
            EXPECT_EQ(getpid(), own.front().pid) << run.standardOutput;
        }
        return LimitedEnd::Complete;
    }
    EXPECT_EQ(1, run.exitStatus);
    const size_t lastLine = run.standardOutput.rfind('\n', run.standardOutput.size() - 2);
    const std::string last = run.standardOutput.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    EXPECT_EQ(0u, last.rfind("Error: ", 0)) << run.standardOutput;
    return LimitedEnd::Fatal;
}

// How the runs of a sweep of limits ended.
struct LimitedEnds {
    unsigned started = 0;
    unsigned complete = 0;
    unsigned fatal = 0;
};

// Runs the program under each limit from `first` to `last` in `step`s, each
// value taken `unit` times (bytes per KiB, or 1).
LimitedEnds RunUnderLimits(int resource, const char* name, rlim_t first, rlim_t last, rlim_t step, rlim_t unit,
                           uint16_t ownPort) {
    LimitedEnds ends;
    for (rlim_t value = first; value <= last; value += step) {
        SCOPED_TRACE(::testing::Message() << name << " " << value);
        const LimitedEnd end = RunUnderLimit(resource, value * unit, ownPort);
        ends.started += end != LimitedEnd::DidNotStart;
        ends.complete += end == LimitedEnd::Complete;
        ends.fatal += end == LimitedEnd::Fatal;
    }
    return ends;
}

// Too few descriptors: the run stops at the first section that needs more
// than it may open, with that section's fatal line, rather than listing
// every socket without its owner. Enough of them: the whole report.
TEST(NativeProgram, UnderADescriptorLimitEndsCompleteOrWithItsFatalLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own, and speaks on standard error without them";
#endif
    LoopbackSocket own = OpenTcpListener(false);
    ASSERT_GE(own.fd, 0);
    const LimitedEnds ends = RunUnderLimits(RLIMIT_NOFILE, "RLIMIT_NOFILE", 3, 12, 1, 1, own.port);
    CloseSocket(own);
    EXPECT_GT(ends.fatal, 0u) << "no limit was low enough to fail a run";
    EXPECT_GT(ends.complete, 0u) << "no limit was high enough for a whole report";
}

// Too little address space: wherever an allocation fails, the run ends with
// a fatal line or with a whole report, never with an abort.
TEST(NativeProgram, UnderAnAddressSpaceLimitEndsCompleteOrWithItsFatalLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a program built with AddressSanitizer reserves far more address space than the limits tried";
#endif
    LoopbackSocket own = OpenTcpListener(false);
    ASSERT_GE(own.fd, 0);
    // The loader needs a few MiB, the program little more: the limits that
    // matter lie in a narrow band, walked in steps of 64 KiB.
    const LimitedEnds ends = RunUnderLimits(RLIMIT_AS, "RLIMIT_AS KiB", 2048, 16384, 64, 1024, own.port);
    CloseSocket(own);
    EXPECT_GT(ends.started, 0u);
    EXPECT_GT(ends.complete, 0u) << "no limit was high enough for a whole report";
}

}  // namespace
}  // namespace lystrel::test
