// The native report against sockets this test holds: each one's block shows
// its port, address, holder, holder's image and the holder's start time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expected_text.h"
#include "loopback_sockets.h"
#include "expected_times.h"
#include "report_parser.h"
#include "child_process.h"
#include "reachable_copy.h"
#include "time_zone.h"

namespace lystrel::test {
namespace {


// A socket held open by the test, closed at the end of its scope.
struct HeldSocket {
    int fd = -1;
    uint16_t port = 0;
    HeldSocket() = default;
    explicit HeldSocket(const LoopbackSocket& opened) : fd(opened.fd), port(opened.port) {}
    HeldSocket(HeldSocket&& other) noexcept : fd(other.fd), port(other.port) { other.fd = -1; }
    HeldSocket& operator=(HeldSocket&& other) noexcept {
        std::swap(fd, other.fd);
        std::swap(port, other.port);
        return *this;
    }
    ~HeldSocket() {
        if (fd >= 0) close(fd);
    }
};

HeldSocket TcpListener(bool ipv6, const char* device = nullptr) {
    return HeldSocket(OpenTcpListener(ipv6, device));
}
HeldSocket UdpSocket(bool ipv6, const char* device = nullptr) {
    return HeldSocket(OpenUdpSocket(ipv6, device));
}
HeldSocket TcpBound(bool ipv6) { return HeldSocket(OpenTcpBound(ipv6)); }

// Connects `from` to the address `to` is bound to.
bool Connect(const HeldSocket& from, const HeldSocket& to) {
    sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    socklen_t length = sizeof storage;
    if (getsockname(to.fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return false;
    return connect(from.fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
}

std::string ExePath(pid_t pid) {
    char target[4096];
    const ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

ParsedReport RunReport() {
    const ChildResult run = RunChild({LYSTREL_BINARY});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ("", run.standardError);
    const ParsedReport report = ParseReport(run.standardOutput);
    EXPECT_TRUE(report.strayLines.empty()) << report.strayLines.front();
    return report;
}

struct Expectation {
    const char* name;
    const char* section;
    uint16_t port;
    std::string address;
    pid_t holder;
};

void ExpectBlock(const ParsedReport& report, const Expectation& expected) {
    SCOPED_TRACE(expected.name);
    const std::vector<ReportBlock> blocks = BlocksWithPort(report, expected.section, expected.port);
    auto found = std::find_if(blocks.begin(), blocks.end(),
                              [&](const ReportBlock& block) { return block.address == expected.address; });
    ASSERT_NE(blocks.end(), found) << "no block for port " << expected.port << " at " << expected.address;
    EXPECT_EQ(std::string(expected.section).find("TCP") != std::string::npos ? "TCP" : "UDP", found->protocol);
    EXPECT_EQ(expected.holder, found->pid);
    ASSERT_TRUE(found->imagePath.has_value());
    EXPECT_EQ(ExePath(expected.holder), *found->imagePath);
    EXPECT_EQ(ExpectedOpenedAt(expected.holder), found->openedAt);
}

bool HaveIPv6Loopback() {
    HeldSocket probe = UdpSocket(true);
    return probe.fd >= 0;
}

// The listeners and UDP sockets of one family, connected UDP sockets
// included; a bound TCP socket that does not listen is not listed.
void ExpectOwnSocketsOfFamily(bool ipv6) {
    const pid_t self = getpid();
    const char* tcpSection = ipv6 ? kTcp6 : kTcp4;
    const char* udpSection = ipv6 ? kUdp6 : kUdp4;
    const std::string loopback = ipv6 ? "[::1]" : "127.0.0.1";
    HeldSocket tcp = TcpListener(ipv6);
    HeldSocket udp = UdpSocket(ipv6);
    HeldSocket connected = UdpSocket(ipv6);
    HeldSocket peer = UdpSocket(ipv6);
    HeldSocket quiet = TcpBound(ipv6);
    for (const HeldSocket* held : {&tcp, &udp, &connected, &peer, &quiet}) ASSERT_GE(held->fd, 0);
    ASSERT_TRUE(Connect(connected, peer));

    const ParsedReport report = RunReport();
    EXPECT_EQ((std::vector<std::string>{kTcp4, kUdp4, kTcp6, kUdp6}), report.sections);
    const Expectation expectations[] = {
        {"listener", tcpSection, tcp.port, loopback, self},
        {"udp", udpSection, udp.port, loopback, self},
        {"connected udp", udpSection, connected.port, loopback, self},
        {"udp peer", udpSection, peer.port, loopback, self},
    };
    for (const Expectation& expected : expectations) ExpectBlock(report, expected);
    EXPECT_TRUE(BlocksWithPort(report, tcpSection, quiet.port).empty());
}

TEST(NativeReport, IPv4ListenersAndUdpSocketsOnLoopback) { ExpectOwnSocketsOfFamily(false); }

TEST(NativeReport, IPv6ListenersAndUdpSocketsOnLoopback) {
    if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    ExpectOwnSocketsOfFamily(true);
}

// The time line under a time zone chosen so that this process started at
// 3:07:30 local time, whatever the hour of the run: the hour and the minute
// are printed without zero-filling, the date with it. The zone keeps
// daylight saving, an hour ahead of its standard time, all year, so the
// time is 3:07 only when the conversion takes daylight saving into account,
// on any day of the run.
TEST(NativeReport, TimeLineUnderAFixedLocalTime) {
    const long long started = StartSeconds(getpid());
    ASSERT_GT(started, 0);
    const long long target = 3 * 3600 + 7 * 60 + 30;
    long long offset = (target - started % 86400 + 86400) % 86400;  // east of UTC
    if (offset > 43200) offset -= 86400;
    const std::string zone = DaylightSavingAllYear(static_cast<long>(offset - 3600),
                                                                  static_cast<long>(offset));
    TimeZone guard(zone);
    HeldSocket tcp = TcpListener(false);
    ASSERT_GE(tcp.fd, 0);

    const ParsedReport report = RunReport();
    const std::vector<ReportBlock> blocks = BlocksWithPort(report, kTcp4, tcp.port);
    ASSERT_EQ(1u, blocks.size());
    const std::string& openedAt = blocks.front().openedAt;
    EXPECT_EQ(ExpectedOpenedAt(getpid()), openedAt) << zone;
    ASSERT_GE(openedAt.size(), 14u) << openedAt;
    EXPECT_EQ(" 3:7", openedAt.substr(openedAt.size() - 4)) << zone;
    EXPECT_EQ('-', openedAt[4]);
    EXPECT_EQ('-', openedAt[7]);
}

// As a normal user without capabilities, the report names the user's own
// processes with pid and image and shows a socket of another user's process
// with pid 0 and no image line. The test starts as root, holds a listener
// itself, and runs a copy of the program that the user can reach from a
// child that has become nobody.
TEST(NativeReport, ANormalUserSeesItsOwnProcessesOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to an unprivileged user needs root";
    const HostStateLock hostState;
    const ReachableCopy program(LYSTREL_BINARY);
    if (program.Path().empty())
        GTEST_SKIP() << "no temporary folder that others may pass and run programs from, for a copy of "
                     << LYSTREL_BINARY;
    HeldSocket rootHeld = TcpListener(false);
    ASSERT_GE(rootHeld.fd, 0);
    // The child becomes nobody, holds a listener of its own, runs the copy
    // and writes the listener's port, the run's exit status, the size of its
    // standard error and its report on standard output.
    const int rootHeldFd = rootHeld.fd;
    const ChildResult child = RunInChild([&program, rootHeldFd] {
        close(rootHeldFd);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 2;
        // A process that changed its user is not dumpable, which would hide
        // its own /proc entries from its own user.
        prctl(PR_SET_DUMPABLE, 1);
        if (access(program.Path().c_str(), X_OK) != 0) return 3;
        HeldSocket own = TcpListener(false);
        if (own.fd < 0) return 4;
        const ChildResult run = RunChild({program.Path()});
        const std::string message = std::to_string(own.port) + "\n" + std::to_string(run.exitStatus) + "\n" +
                                    std::to_string(run.standardError.size()) + "\n" + run.standardOutput;
        return WriteAll(STDOUT_FILENO, message) ? 0 : 5;
    });
    ASSERT_TRUE(child.exited) << DescribeEnd(child);
    ASSERT_NE(3, child.exitStatus) << "user nobody cannot run " << program.Path();
    ASSERT_EQ(0, child.exitStatus) << "the unprivileged child failed at step " << child.exitStatus;
    const std::string& message = child.standardOutput;

    std::istringstream lines(message);
    std::string portText, exitText, errSize;
    std::getline(lines, portText);
    std::getline(lines, exitText);
    std::getline(lines, errSize);
    const std::string out = message.substr(portText.size() + exitText.size() + errSize.size() + 3);
    EXPECT_EQ("0", exitText);
    EXPECT_EQ("0", errSize);
    const ParsedReport report = ParseReport(out);
    EXPECT_TRUE(report.strayLines.empty());

    const std::vector<ReportBlock> own = BlocksWithPort(report, kTcp4, std::stoi(portText));
    ASSERT_EQ(1u, own.size()) << out;
    EXPECT_EQ(child.pid, own.front().pid);
    ASSERT_TRUE(own.front().imagePath.has_value());
    EXPECT_EQ(ExePath(getpid()), *own.front().imagePath);

    const std::vector<ReportBlock> other = BlocksWithPort(report, kTcp4, rootHeld.port);
    ASSERT_EQ(1u, other.size()) << out;
    EXPECT_EQ(0, other.front().pid);
    EXPECT_FALSE(other.front().imagePath.has_value());
    EXPECT_TRUE(other.front().serviceLines.empty());
    EXPECT_FALSE(other.front().openedAt.empty());
}

TEST(NativeReport, ASocketSharedWithAChildShowsTheLowestPid) {
    HeldSocket shared = TcpListener(false);
    ASSERT_GE(shared.fd, 0);
    int release[2];
    int ready[2];
    ASSERT_EQ(0, pipe(release));
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child keeps the inherited socket until the parent closes the pipe.
        close(release[1]);
        close(ready[0]);
        const char signal = 'r';
        if (write(ready[1], &signal, 1) != 1) _exit(1);
        char byte;
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(release[0]);
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(1, read(ready[0], &signal, 1));
    close(ready[0]);

    const ParsedReport report = RunReport();
    const pid_t lowest = std::min(getpid(), child);
    ExpectBlock(report, {"shared listener", kTcp4, shared.port, "127.0.0.1", lowest});

    close(release[1]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A message of one byte with room for one descriptor beside it.
struct OneDescriptorMessage {
    char byte = 's';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    OneDescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    OneDescriptorMessage(const OneDescriptorMessage&) = delete;
    OneDescriptorMessage& operator=(const OneDescriptorMessage&) = delete;
};

// Sends one descriptor over a Unix socket.
bool SendDescriptor(int channel, int fd) {
    OneDescriptorMessage sent;
    cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(channel, &sent.message, 0) == 1;
}

// Receives one descriptor over a Unix socket; -1 when none came.
int ReceiveDescriptor(int channel) {
    OneDescriptorMessage received;
    if (recvmsg(channel, &received.message, MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&received.message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

// Waits until the pipe's write end is closed everywhere.
void WaitForRelease(int release) {
    char byte;
    while (read(release, &byte, 1) > 0) {
    }
}

// A listener that its creator passes over a Unix socket to a process of
// another user (one that holds it without ever using it, as a system daemon
// that accepts descriptors may) stays its creator's: the report names the
// process of the socket's own user, not the lower pid of the process it was
// passed to, and that process's image.
TEST(NativeReport, APassedSocketStaysWithTheProcessOfItsOwnUser) {
    if (geteuid() != 0) GTEST_SKIP() << "a holder of another user needs root";
    int channel[2];
    int release[2];
    int ready[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel));
    ASSERT_EQ(0, pipe2(release, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    // The holder first, so that its pid is the lower one: user 65534, it
    // takes the descriptor, says so, and keeps it until released.
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(release[1]);
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        if (ReceiveDescriptor(channel[1]) < 0) _exit(3);
        const char held = 'h';
        if (write(channel[1], &held, 1) != 1) _exit(4);
        WaitForRelease(release[0]);
        _exit(0);
    }
    // The creator: makes the listener, passes it, keeps it too, and tells
    // the test its port once the holder has it.
    const pid_t creator = fork();
    ASSERT_GE(creator, 0);
    if (creator == 0) {
        close(release[1]);
        HeldSocket listener = TcpListener(false);
        if (listener.fd < 0 || !SendDescriptor(channel[0], listener.fd)) _exit(2);
        char held = 0;
        if (read(channel[0], &held, 1) != 1 || held != 'h') _exit(3);
        if (write(ready[1], &listener.port, sizeof listener.port) != sizeof listener.port) _exit(4);
        WaitForRelease(release[0]);
        _exit(0);
    }
    close(release[0]);
    close(ready[1]);
    close(channel[0]);
    close(channel[1]);
    uint16_t port = 0;
    const bool readyRead = read(ready[0], &port, sizeof port) == sizeof port;
    close(ready[0]);

    ParsedReport report;
    if (readyRead) report = RunReport();
    close(release[1]);
    int status = 0;
    ASSERT_EQ(holder, waitpid(holder, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "holder status " << status;
    ASSERT_EQ(creator, waitpid(creator, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "creator status " << status;
    ASSERT_TRUE(readyRead) << "the descriptor was not passed";
    if (holder > creator) GTEST_SKIP() << "process ids wrapped: the holder's pid is not the lower one";

    const std::vector<ReportBlock> blocks = BlocksWithPort(report, kTcp4, port);
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(creator, blocks.front().pid) << "holder " << holder;
    EXPECT_EQ(std::optional<std::string>(ExePath(getpid())), blocks.front().imagePath);
}

TEST(NativeReport, AnIPv6SocketBoundToLoopbackDeviceShowsItsScope) {
    if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    HeldSocket udp = UdpSocket(true, "lo");
    if (udp.fd < 0 && (errno == EPERM || errno == EACCES)) GTEST_SKIP() << "SO_BINDTODEVICE is not permitted here";
    ASSERT_GE(udp.fd, 0) << std::strerror(errno);
    HeldSocket tcp = TcpListener(true, "lo");
    ASSERT_GE(tcp.fd, 0) << std::strerror(errno);
    const unsigned index = if_nametoindex("lo");
    ASSERT_NE(0u, index);
    const std::string address = "[::1%" + std::to_string(index) + "]";

    const ParsedReport report = RunReport();
    ExpectBlock(report, {"udp6 on lo", kUdp6, udp.port, address, getpid()});
    ExpectBlock(report, {"tcp6 on lo", kTcp6, tcp.port, address, getpid()});
}

// A process run from a path of control bytes holds a listener: its image line
// is over 5,000 bytes once escaped (each byte as \x01), longer than any buffer
// a block is gathered in, and the whole block must still come out, in order,
// with the report's every other line intact.
TEST(NativeReport, ABlockLongerThanTheWritersBufferComesOutWhole) {
    char folderTemplate[] = "/tmp/lystrel-long-image-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folderTemplate)) << std::strerror(errno);
    const std::string top = folderTemplate;
    std::string path = top;
    std::string expected = top;
    for (int level = 0; level < 5; ++level) {
        path += "/" + std::string(250, '\x01');
        expected += "/";
        for (int byte = 0; byte < 250; ++byte) expected += "\\x01";
    }
    std::filesystem::create_directories(path);
    path += "/holder";
    expected += "/holder";
    std::filesystem::copy_file("/bin/sleep", path);
    ASSERT_GT(expected.size(), 5000u);

    HeldSocket listener = TcpListener(false);
    ASSERT_GE(listener.fd, 0);
    // The exec closes the pipe's write end (close on exec): the read below
    // returns only once the child runs the copy.
    int started[2];
    ASSERT_EQ(0, pipe2(started, O_CLOEXEC));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(started[0]);
        if (fcntl(listener.fd, F_SETFD, 0) != 0) _exit(126);
        char* const arguments[] = {const_cast<char*>("holder"), const_cast<char*>("1000"), nullptr};
        execv(path.c_str(), arguments);
        const char failed = 'f';
        if (write(started[1], &failed, 1) != 1) _exit(127);
        _exit(127);
    }
    close(started[1]);
    char byte = 0;
    const ssize_t said = read(started[0], &byte, 1);
    close(started[0]);
    close(listener.fd);
    listener.fd = -1;

    // A writer that never finishes the block must fail the case, not hang it.
    ChildOptions options;
    options.limit = std::chrono::seconds(60);
    const ChildResult run = RunChild({LYSTREL_BINARY}, options);
    const std::string openedAt = ExpectedOpenedAt(child);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(top);
    ASSERT_EQ(0, said) << "the holder did not start";

    ASSERT_TRUE(run.exited) << DescribeEnd(run);
    EXPECT_EQ(0, run.exitStatus);
    const ParsedReport report = ParseReport(run.standardOutput);
    EXPECT_TRUE(report.strayLines.empty()) << report.strayLines.front().substr(0, 200);
    EXPECT_EQ((std::vector<std::string>{kTcp4, kUdp4, kTcp6, kUdp6}), report.sections);
    const std::vector<ReportBlock> blocks = BlocksWithPort(report, kTcp4, listener.port);
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(child, blocks.front().pid);
    ASSERT_TRUE(blocks.front().imagePath.has_value());
    EXPECT_EQ(expected, *blocks.front().imagePath);
    EXPECT_EQ(openedAt, blocks.front().openedAt);
}

// The walk over several hundred processes needs a handful of descriptors at
// any moment: a user's run under a descriptor limit of 16 names the owner of
// each of 300 listeners that 300 short-lived processes of that user hold. A
// descriptor kept open per process would end the run with the section's
// fatal line long before the last one.
TEST(NativeReport, AWalkOverHundredsOfProcessesNeedsAHandfulOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own, and speaks on standard error without them";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "switching to an unprivileged user needs root";
    const HostStateLock hostState;
    const ReachableCopy program(LYSTREL_BINARY);
    ASSERT_FALSE(program.Path().empty()) << "no temporary folder that others may pass and run programs from";
    constexpr int kHolders = 300;
    const std::string copy = program.Path();
    // The child becomes nobody, starts the holders, runs the copy under the
    // limit and writes each holder's pid and port, then the run's exit
    // status and report, on standard output.
    const ChildResult child = RunInChild([&copy] {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 2;
        prctl(PR_SET_DUMPABLE, 1);
        int release[2];
        if (pipe2(release, O_CLOEXEC) != 0) return 3;
        std::string message;
        std::vector<pid_t> holders;
        for (int index = 0; index < kHolders; ++index) {
            int ready[2];
            if (pipe2(ready, O_CLOEXEC) != 0) return 3;
            const pid_t holder = fork();
            if (holder == 0) {
                close(release[1]);
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                const LoopbackSocket listener = OpenTcpListener(false);
                if (listener.fd < 0 || write(ready[1], &listener.port, sizeof listener.port) != sizeof listener.port)
                    _exit(1);
                char byte;
                while (read(release[0], &byte, 1) > 0) {
                }
                _exit(0);
            }
            close(ready[1]);
            uint16_t port = 0;
            const bool heard = holder > 0 && read(ready[0], &port, sizeof port) == sizeof port;
            close(ready[0]);
            if (!heard) return 4;
            holders.push_back(holder);
            message += std::to_string(holder) + " " + std::to_string(port) + "\n";
        }
        const ChildResult run = RunInChild([&copy] {
            const rlimit limit{16, 16};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 126;
            char* const argv[] = {const_cast<char*>(copy.c_str()), nullptr};
            execv(copy.c_str(), argv);
            return 125;
        });
        close(release[1]);
        for (const pid_t holder : holders) waitpid(holder, nullptr, 0);
        message += "status " + std::to_string(run.exited ? run.exitStatus : 1000 + run.signal) + "\n" + run.standardOutput;
        return WriteAll(STDOUT_FILENO, message) ? 0 : 5;
    });
    ASSERT_TRUE(child.exited) << DescribeEnd(child);
    ASSERT_EQ(0, child.exitStatus) << "the unprivileged child failed at step " << child.exitStatus;
    std::istringstream lines(child.standardOutput);
    std::vector<std::pair<long, int>> holders;
    std::string line;
    while (std::getline(lines, line) && line.rfind("status ", 0) != 0) {
        std::istringstream fields(line);
        long pid = 0;
        int port = 0;
        fields >> pid >> port;
        holders.emplace_back(pid, port);
    }
    ASSERT_EQ(static_cast<size_t>(kHolders), holders.size());
    EXPECT_EQ("status 0", line);
    std::string report;
    std::getline(lines, report, '\0');
    const ParsedReport parsed = ParseReport(report);
    EXPECT_EQ(std::string::npos, report.find("Error: ")) << report.substr(report.size() > 300 ? report.size() - 300 : 0);
    for (const auto& [pid, port] : holders) {
        const std::vector<ReportBlock> blocks = BlocksWithPort(parsed, kTcp4, port);
        ASSERT_EQ(1u, blocks.size()) << "port " << port;
        EXPECT_EQ(pid, blocks.front().pid) << "port " << port;
    }
}

}  // namespace
}  // namespace lystrel::test
