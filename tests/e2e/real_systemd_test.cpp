// The report against a real systemd: systemd 252 of Debian 12 booted as PID 1
// of a container (systemd-nspawn over the root of scripts/systemd-root.sh, a
// private network, a volatile overlay so the root never changes), in the
// hybrid and in the unified control group layout. Real units listen inside
// (plain, template, drop-ins in /etc and /run, a prefix drop-in, specifiers,
// no or an empty or a reset description, a file edited without a reload,
// transient, scope, socket-activated, forking, two processes, a user's
// unit); the tool runs inside as root, as root without a system bus (then
// over systemd's private socket) and as user 1000, and every block's
// service lines must be what systemd itself answers for the block's pid
// (GetUnitByPID, then the unit's Id and Description). The container is
// powered off and its control groups removed when the case ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "program_lookup.h"
#include "report_parser.h"

namespace lystrel::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string SystemdRoot() {
    const char* chosen = std::getenv("LYSTREL_SYSTEMD_ROOT");
    return chosen != nullptr && *chosen != '\0' ? chosen : "/var/cache/lystrel/systemd-root";
}

// Removes `folder` and every folder below it, each once it is empty (rmdir
// alone: a folder that holds a file or a process stays); true when it is gone.
bool RemoveEmptyFolders(const std::string& folder) {
    RunChild({"/usr/bin/find", folder, "-depth", "-type", "d", "-exec", "rmdir", "{}", ";"});
    struct stat status;
    return stat(folder.c_str(), &status) != 0;
}

// The folder where systemd-nspawn keeps the state of the containers it runs
// (image locks, the folders it passes mounts through). It makes it and leaves
// it behind; a case removes it when it was not there before its container.
constexpr const char* kNspawnState = "/run/systemd/nspawn";

// The control group folders the container's supervisor runs in, one per
// mounted hierarchy that systemd uses (its named v1 hierarchy and the
// unified one), removed with everything below them once the container ends.
class ContainerGroups {
public:
    ContainerGroups() {
        const std::string name = "lystrel-real-systemd-" + std::to_string(getpid());
        for (const char* hierarchy : {"/sys/fs/cgroup/systemd", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
            struct stat status;
            if (stat((std::string(hierarchy) + "/cgroup.procs").c_str(), &status) != 0) continue;
            // On a hybrid host /sys/fs/cgroup itself is a tmpfs of v1 hierarchies.
            if (std::string(hierarchy) == "/sys/fs/cgroup" && !folders_.empty()) continue;
            const std::string folder = std::string(hierarchy) + "/" + name;
            if (mkdir(folder.c_str(), 0755) != 0) {
                why_ = "cannot make " + folder + ": " + std::strerror(errno);
                return;
            }
            folders_.push_back(folder);
        }
        if (folders_.empty()) why_ = "no systemd or unified control group hierarchy under /sys/fs/cgroup";
    }
    ~ContainerGroups() { Remove(); }
    bool Made() const { return why_.empty(); }
    const std::string& WhyNot() const { return why_; }
    const std::vector<std::string>& Folders() const { return folders_; }

    /// Removes every folder below and then the groups; false when one stays.
    bool Remove() {
        bool all = true;
        for (const std::string& folder : folders_) all = RemoveEmptyFolders(folder) && all;
        if (all) folders_.clear();
        return all;
    }

private:
    std::vector<std::string> folders_;
    std::string why_;
};

// systemd booted in a container until the case ends.
class BootedSystemd {
public:
    BootedSystemd(const std::string& unified, const std::string& testData) {
        const std::optional<std::string> nspawn = FindProgram("systemd-nspawn", {"/usr/bin/systemd-nspawn"});
        const std::optional<std::string> nsenter = FindProgram("nsenter", {"/usr/bin/nsenter"});
        if (!nspawn || !nsenter) {
            why_ = "systemd-nspawn (systemd-container) or nsenter is not installed";
            return;
        }
        nsenter_ = *nsenter;
        if (!groups_.Made()) {
            why_ = groups_.WhyNot();
            return;
        }
        // systemd-nspawn says on this socket when the container's systemd is
        // ready, and which host pid its PID 1 has.
        notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        notifyPath_ = testData + "/notify";
        std::strncpy(address.sun_path, notifyPath_.c_str(), sizeof address.sun_path - 1);
        if (notify_ < 0 || bind(notify_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            why_ = "cannot bind " + notifyPath_;
            return;
        }
        console_ = testData + "/console";
        struct stat state;
        if (stat(kNspawnState, &state) != 0) madeNspawnState_ = true;
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         "for group in \"$@\"; do echo $$ > \"$group/cgroup.procs\" || exit 1; done; exec " +
                                             *nspawn + " -q -b -D '" + SystemdRoot() +
                                             "' --register=no --keep-unit --private-network --volatile=overlay"
                                             " --notify-ready=yes --bind-ro='" + std::string(LYSTREL_BINARY) +
                                             "':/usr/local/bin/lystrel --bind-ro='" + testData + "':/lystrel-test",
                                         "sh"};
        for (const std::string& folder : groups_.Folders()) argv.push_back(folder);
        const auto started = Clock::now();
        supervisor_ = fork();
        if (supervisor_ == 0) {
            const int out = open(console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
            setenv("NOTIFY_SOCKET", notifyPath_.c_str(), 1);
            setenv("SYSTEMD_NSPAWN_UNIFIED_HIERARCHY", unified.c_str(), 1);
            std::vector<char*> args;
            for (std::string& arg : argv) args.push_back(arg.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (supervisor_ < 0) {
            why_ = "cannot fork";
            return;
        }
        // Ready, or the supervisor ended, or a minute passed.
        const auto deadline = started + std::chrono::seconds(60);
        while (!ready_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd wait{notify_, POLLIN, 0};
            if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) <= 0) break;
            char message[4096];
            const ssize_t size = recv(notify_, message, sizeof message - 1, 0);
            if (size <= 0) continue;
            std::istringstream lines(std::string(message, static_cast<size_t>(size)));
            std::string line;
            while (std::getline(lines, line)) {
                if (line.rfind("X_NSPAWN_LEADER_PID=", 0) == 0) leader_ = line.substr(20);
                if (line == "READY=1") ready_ = true;
            }
        }
        bootTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        // Nothing more is read from the socket: it goes, so that systemd-nspawn,
        // which passes on every status the container's systemd sends, fails
        // at once instead of blocking on a full socket. Blocked there, it
        // stops passing the container's console on, and the container's
        // systemd blocks writing to it and never finishes its shutdown.
        close(notify_);
        notify_ = -1;
        unlink(notifyPath_.c_str());
        if (!ready_ || leader_.empty()) {
            why_ = "the container's systemd did not become ready: " + Console();
            return;
        }
        // The container's PID 1 by a descriptor, so that it can be ended
        // later without a pid that may have been reused.
        leaderFd_ = static_cast<int>(syscall(SYS_pidfd_open, std::stoi(leader_), 0));
    }

    ~BootedSystemd() { PowerOff(); }

    bool Ready() const { return why_.empty(); }
    const std::string& WhyNot() const { return why_; }
    std::chrono::milliseconds BootTime() const { return bootTime_; }

    /// Runs a shell script of the test data inside the container as root.
    ChildResult Inside(const std::vector<std::string>& command) const {
        std::vector<std::string> argv = {nsenter_, "--target", leader_, "--all", "--"};
        argv.insert(argv.end(), command.begin(), command.end());
        ChildOptions options;
        options.limit = std::chrono::seconds(120);
        return RunChild(argv, options);
    }

    /// Powers the container off and waits for its supervisor. A shutdown that
    /// takes longer than 10 s (systemd 252's user manager at times never
    /// finishes stopping in the hybrid layout; a normal one takes 0.2 s) ends
    /// with the container's PID 1 killed, which ends every process of its pid
    /// namespace and so the supervisor; the supervisor itself is killed only
    /// if it still runs after that. Then the control groups are removed, and
    /// systemd-nspawn's state folder when the case made it. True when nothing
    /// is left.
    bool PowerOff() {
        if (supervisor_ > 0) {
            const auto asked = Clock::now();
            if (!leader_.empty()) Inside({"/bin/systemctl", "poweroff", "--no-block"});
            if (SupervisorEnded(std::chrono::seconds(10))) {
                std::cout << "powered off in "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()
                          << " ms" << std::endl;
            } else {
                std::cout << "the container's shutdown took over 10 s: its PID 1 is killed" << std::endl;
                if (leaderFd_ >= 0) syscall(SYS_pidfd_send_signal, leaderFd_, SIGKILL, nullptr, 0);
                if (!SupervisorEnded(std::chrono::seconds(30))) {
                    kill(supervisor_, SIGKILL);
                    waitpid(supervisor_, nullptr, 0);
                }
            }
            supervisor_ = -1;
        }
        if (leaderFd_ >= 0) close(leaderFd_);
        leaderFd_ = -1;
        if (notify_ >= 0) close(notify_);
        notify_ = -1;
        // The last processes of a killed container may take a moment to be
        // reaped before their groups can go.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!(groups_.Remove() && (!madeNspawnState_ || RemoveEmptyFolders(kNspawnState)))) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        madeNspawnState_ = false;
        return true;
    }

    /// Whether the supervisor ended (and was reaped) within `limit`.
    bool SupervisorEnded(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, supervisor_, 0));
        bool ended = false;
        for (;;) {
            if (waitpid(supervisor_, nullptr, WNOHANG) != 0) {
                ended = true;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd wait{pidfd, POLLIN, 0};
            if (pidfd < 0 || left <= 0 || poll(&wait, 1, static_cast<int>(left)) == 0) break;
        }
        if (pidfd >= 0) close(pidfd);
        return ended;
    }

    std::string Console() const {
        std::ifstream file(console_);
        std::stringstream text;
        text << file.rdbuf();
        const std::string all = text.str();
        return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
    }

private:
    ContainerGroups groups_;
    std::string nsenter_;
    std::string notifyPath_;
    std::string console_;
    int notify_ = -1;
    int leaderFd_ = -1;
    bool madeNspawnState_ = false;
    pid_t supervisor_ = -1;
    std::string leader_;
    bool ready_ = false;
    std::chrono::milliseconds bootTime_{0};
    std::string why_;
};

// The service lines the report must print for a process, from systemd's
// answer for it: its unit's description and name for a service, none else.
std::vector<std::string> LinesFromAnswer(const std::string& id, const std::string& description) {
    const std::string suffix = ".service";
    if (id.size() <= suffix.size() || id.compare(id.size() - suffix.size(), suffix.size(), suffix) != 0) return {};
    return {"  - Service display name        : " + description,
            "  - Service name                : " + id.substr(0, id.size() - suffix.size())};
}

struct Comparison {
    std::map<std::string, std::string> reports;  // "root", "private", "user"
    std::map<std::string, int> statuses;
    std::map<long, std::pair<std::string, std::string>> answers;  // pid: id, description
};

Comparison ReadComparison(const std::string& text) {
    Comparison result;
    std::istringstream lines(text);
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        if (line.rfind("REPORT ", 0) == 0) {
            current = line.substr(7);
        } else if (line.rfind("STATUS ", 0) == 0 && !current.empty()) {
            result.statuses[current] = std::atoi(line.c_str() + 7);
            current.clear();
        } else if (line.rfind("ANSWER ", 0) == 0) {
            const size_t first = line.find('\t');
            const size_t second = line.find('\t', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            result.answers[std::atol(line.c_str() + 7)] = {line.substr(first + 1, second - first - 1),
                                                           line.substr(second + 1)};
        } else if (!current.empty()) {
            result.reports[current] += line + "\n";
        }
    }
    return result;
}

// A folder of the test's own, removed with what it holds when the case ends,
// also when an assertion ends it early.
class TestFolder {
public:
    TestFolder() {
        char folder[] = "/tmp/lystrel-real-systemd-XXXXXX";
        if (mkdtemp(folder) != nullptr) path_ = folder;
    }
    ~TestFolder() {
        if (!path_.empty()) RunChild({"/bin/rm", "-rf", "--one-file-system", path_});
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

struct Layout {
    const char* name;
    const char* unified;
    /// Whether a top-level service.d drop-in describes every service.
    bool topLevelDropIn;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class RealSystemd : public testing::TestWithParam<Layout> {};

TEST_P(RealSystemd, EveryBlocksServicesAreWhatSystemdSays) {
    if (geteuid() != 0) GTEST_SKIP() << "booting a container needs root";
    struct stat status;
    if (stat((SystemdRoot() + "/.lystrel-root-complete").c_str(), &status) != 0)
        GTEST_SKIP() << "the systemd root " << SystemdRoot() << " is not set up (make systemd-root makes it)";
    const Layout layout = GetParam();
    const TestFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string& testData = folder.Path();
    for (const char* script : {"units.sh", "compare.sh"}) {
        std::ifstream from(std::string(LYSTREL_REAL_SYSTEMD_DATA) + "/" + script);
        std::ofstream to(testData + "/" + script);
        to << from.rdbuf();
    }
    const auto started = Clock::now();
    {
        BootedSystemd systemd(layout.unified, testData);
        if (!systemd.Ready()) {
            systemd.PowerOff();
            GTEST_SKIP() << "systemd does not boot in a container here: " << systemd.WhyNot();
        }
        std::cout << "booted in " << systemd.BootTime().count() << " ms" << std::endl;
        const ChildResult units =
            systemd.Inside({"/bin/sh", "/lystrel-test/units.sh", layout.topLevelDropIn ? "top-level" : ""});
        ASSERT_TRUE(units.exited && units.exitStatus == 0) << DescribeEnd(units) << units.standardError;
        const ChildResult compared = systemd.Inside({"/bin/sh", "/lystrel-test/compare.sh"});
        ASSERT_TRUE(compared.exited && compared.exitStatus == 0) << DescribeEnd(compared) << compared.standardError;
        const Comparison comparison = ReadComparison(compared.standardOutput);
        ASSERT_FALSE(comparison.answers.empty()) << compared.standardOutput;

        std::map<int, std::vector<std::string>> rootLines;  // port: service lines of the root run
        for (const char* run : {"root", "private", "user"}) {
            SCOPED_TRACE(run);
            ASSERT_EQ(1u, comparison.statuses.count(run)) << compared.standardOutput;
            EXPECT_EQ(0, comparison.statuses.at(run));
            const ParsedReport report = ParseReport(comparison.reports.at(run));
            EXPECT_TRUE(report.strayLines.empty()) << comparison.reports.at(run);
            EXPECT_FALSE(report.blocks.empty());
            for (const ReportBlock& block : report.blocks) {
                SCOPED_TRACE(block.address + ":" + std::to_string(block.port) + " pid " + std::to_string(block.pid));
                std::vector<std::string> expected;
                if (block.pid > 0) {
                    const auto answer = comparison.answers.find(block.pid);
                    ASSERT_NE(answer, comparison.answers.end()) << "systemd gave no unit for the pid";
                    expected = LinesFromAnswer(answer->second.first, answer->second.second);
                }
                EXPECT_EQ(expected, block.serviceLines);
                if (std::string(run) == "root" && block.protocol == "TCP") rootLines[block.port] = block.serviceLines;
            }
        }
        // Without the bus, root's report is the same, through systemd's own socket.
        EXPECT_EQ(comparison.reports.at("root"), comparison.reports.at("private"));
        // The rows of the comparison that the parser of unit files got
        // wrong, as systemd gives them, and the units that must be seen at all.
        const std::string top = "Top-level drop-in";
        const struct {
            int port;
            const char* name;
            std::string display;  // empty: no service lines
        } known[] = {
            {7001, "rs-plain", layout.topLevelDropIn ? top : "Plain listener"},
            {7002, "rs-tmpl@7002", layout.topLevelDropIn ? top : "Template instance 7002"},
            {7003, "rs-etcdrop", "Drop-in in /etc"},
            {7004, "rs-rundrop", "Drop-in in /run"},
            {7005, "rs-prefix-a", "Prefix drop-in"},
            {7007, "rs-nodesc", layout.topLevelDropIn ? top : "rs-nodesc.service"},
            {7008, "rs-emptydesc", layout.topLevelDropIn ? top : "rs-emptydesc.service"},
            {7009, "rs-resetdesc", "rs-resetdesc.service"},
            {7010, "rs-edited", layout.topLevelDropIn ? top : "Before the edit"},
            {7011, "rs-transient", layout.topLevelDropIn ? top : "Transient listener"},
            {7012, "", ""},  // held by PID 1, which hosts no service
            {7013, "rs-fork", layout.topLevelDropIn ? top : "Forking listener"},
            {7014, "rs-two", layout.topLevelDropIn ? top : "Two listeners"},
            {7015, "rs-two", layout.topLevelDropIn ? top : "Two listeners"},
            {7016, "user@1000", layout.topLevelDropIn ? top : "User Manager for UID 1000"},
            {7017, "", ""},  // a scope
        };
        for (const auto& row : known) {
            SCOPED_TRACE(row.port);
            ASSERT_EQ(1u, rootLines.count(row.port)) << comparison.reports.at("root");
            const std::vector<std::string> lines =
                row.display.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{"  - Service display name        : " + row.display,
                                                               "  - Service name                : " + std::string(row.name)};
            EXPECT_EQ(lines, rootLines[row.port]);
        }
        // Specifiers as systemd expands them: host name, machine id, the last
        // component of the prefix twice, the user.
        ASSERT_EQ(1u, rootLines.count(7006));
        ASSERT_EQ(2u, rootLines[7006].size());
        if (!layout.topLevelDropIn) {
            EXPECT_EQ(0u, rootLines[7006][0].find("  - Service display name        : lystrel-systemd "))
                << rootLines[7006][0];
        }
        EXPECT_EQ(std::string::npos, rootLines[7006][0].find('%')) << rootLines[7006][0];

        EXPECT_TRUE(systemd.PowerOff()) << "control groups of the container are left";
    }
    std::cout << "case took " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()
              << " ms" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Layouts, RealSystemd,
                         testing::Values(Layout{"Hybrid", "0", false}, Layout{"Unified", "1", true}),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lystrel::test
