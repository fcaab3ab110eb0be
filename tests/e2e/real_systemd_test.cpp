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
// powered off and its control groups removed when the case ends; it ends
// with the case's process however that ends, and commands reach it only
// through a handle on its PID 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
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
#include "host_state.h"
#include "process_handle.h"
#include "program_lookup.h"
#include "report_parser.h"
#include "requirements.h"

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

// The control group folders the container's supervisor runs in, one per
// mounted hierarchy that systemd uses (its named v1 hierarchy and the
// unified one), removed with everything below them once the container ends.
// A run killed before that leaves them to the next run's sweep
// (HostStateLock).
class ContainerGroups {
public:
    ContainerGroups() {
        const std::string name = std::string(kContainerGroupPrefix) + std::to_string(getpid());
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

// Sends the descriptor `fd` with one byte over the Unix socket.
bool SendDescriptor(int socket, int fd) {
    char byte = 'd';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

// Receives a descriptor sent by SendDescriptor, waiting at most `limit`;
// -1 when none came.
int ReceiveDescriptor(int socket, std::chrono::milliseconds limit) {
    pollfd ready{socket, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return -1;
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

// Makes the calling process end when the process `parent` names ends (its
// parent, which forked it): false when that one has ended already.
bool EndWithParent(int parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    pollfd ended{parent, POLLIN, 0};
    return poll(&ended, 1, 0) == 0;
}

// The folder the container's files live in, seen from inside the
// supervisor's mount namespace (and bound into the container as
// /lystrel-test).
constexpr const char* kSupervisorFolder = "/run/lystrel-test";

// The first process of the supervisor's pid namespace: it makes the private
// /run that holds the container's files (systemd-nspawn's state, the notify
// socket, the console), hands the case a handle on its folder, starts
// systemd-nspawn once the case says so, answers the case's requests for
// handles on processes of its namespace, and ends with systemd-nspawn. When
// it ends, the kernel ends every process of its namespace, the container's
// among them; it ends when the process that forked it ends.
int RunSupervisor(int parent, int control, const std::string& nspawn, const std::string& unified,
                  const std::vector<std::string>& groups) {
    if (!EndWithParent(parent)) return 90;
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return 91;
    if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0) return 92;
    if (mkdir(kSupervisorFolder, 0755) != 0) return 93;
    const int folder = open(kSupervisorFolder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || !SendDescriptor(control, folder)) return 94;
    char go = 0;
    if (read(control, &go, 1) != 1) return 95;

    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    sigprocmask(SIG_BLOCK, &children, nullptr);
    const int childEnded = signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK);
    if (childEnded < 0) return 96;
    const std::string files = kSupervisorFolder;
    const pid_t container = fork();
    if (container == 0) {
        sigprocmask(SIG_UNBLOCK, &children, nullptr);
        for (const std::string& group : groups) {
            std::ofstream procs(group + "/cgroup.procs");
            procs << "0\n";
            procs.flush();
            if (!procs) _exit(126);
        }
        const int out = open((files + "/console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
        setenv("NOTIFY_SOCKET", (files + "/notify").c_str(), 1);
        setenv("SYSTEMD_NSPAWN_UNIFIED_HIERARCHY", unified.c_str(), 1);
        std::vector<std::string> argv = {nspawn, "-q", "-b", "-D", SystemdRoot(), "--register=no", "--keep-unit",
                                         "--private-network", "--volatile=overlay", "--notify-ready=yes",
                                         "--bind-ro=" + std::string(LYSTREL_BINARY) + ":/usr/local/bin/lystrel",
                                         "--bind-ro=" + files + ":/lystrel-test"};
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (container < 0) return 97;
    for (;;) {
        pollfd waits[2] = {{control, POLLIN, 0}, {childEnded, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 98;
        }
        if ((waits[0].revents & POLLIN) != 0) {
            // A request: the pid, as this namespace numbers it, of a process
            // to send a handle on.
            int32_t pid = 0;
            if (read(control, &pid, sizeof pid) == sizeof pid) {
                const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
                if (handle < 0 || !SendDescriptor(control, handle)) {
                    const char none = 'n';
                    if (write(control, &none, 1) != 1) return 99;
                }
                if (handle >= 0) close(handle);
            }
        }
        if ((waits[0].revents & (POLLHUP | POLLERR)) != 0) waits[0].fd = -1;
        if ((waits[1].revents & POLLIN) != 0) {
            signalfd_siginfo info;
            while (read(childEnded, &info, sizeof info) == sizeof info) {
            }
            // Every child of the namespace's first process is reaped here,
            // the orphans of the container's set-up among them.
            int status = 0;
            pid_t ended;
            while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
                if (ended == container) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
    }
}

// systemd booted in a container until the case ends.
//
// The container lives in a pid namespace of its own, whose first process
// ends when the case's process ends, also by SIGKILL: the kernel then ends
// every process of the namespace, so no container outlives the case. Its
// files lie in a /run of that namespace's own mounts, gone with it. Every
// command into the container goes through a handle on the container's PID 1,
// never through its number: once PID 1 has ended, nothing more is run in it.
class BootedSystemd {
public:
    BootedSystemd(const std::string& unified, const std::map<std::string, std::string>& files) {
        const std::optional<std::string> nspawn = FindProgram("systemd-nspawn", {"/usr/bin/systemd-nspawn"});
        if (!nspawn) {
            why_ = "systemd-nspawn (systemd-container) is not installed";
            return;
        }
        if (!groups_.Made()) {
            why_ = groups_.WhyNot();
            return;
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            why_ = "cannot make a socket pair";
            return;
        }
        control_ = pair[0];
        const ProcessHandle self(getpid());
        const int selfFd = self.fd();
        const std::string unifiedValue = unified;
        const std::vector<std::string> groups = groups_.Folders();
        const auto started = Clock::now();
        supervisor_ = fork();
        if (supervisor_ == 0) {
            close(pair[0]);
            // This process stays outside the new pid namespace, whose first
            // process is its child; both end with the case's process.
            if (!EndWithParent(selfFd)) _exit(80);
            if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(81);
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(82);
            const ProcessHandle me(getpid());
            const pid_t first = fork();
            if (first == 0) _exit(RunSupervisor(me.fd(), pair[1], *nspawn, unifiedValue, groups));
            if (first < 0) _exit(83);
            close(pair[1]);
            int status = 0;
            while (waitpid(first, &status, 0) < 0) {
                if (errno != EINTR) _exit(84);
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        close(pair[1]);
        if (supervisor_ < 0) {
            why_ = "cannot fork";
            return;
        }
        folder_ = ReceiveDescriptor(control_, std::chrono::seconds(30));
        if (folder_ < 0) {
            why_ = "the container's supervisor did not start: " + EndOfSupervisor();
            return;
        }
        for (const auto& [name, content] : files) {
            const int file = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const bool written = file >= 0 && write(file, content.data(), content.size()) ==
                                                  static_cast<ssize_t>(content.size());
            if (file >= 0) close(file);
            if (!written) {
                why_ = "cannot write " + name + " for the container";
                return;
            }
        }
        // systemd-nspawn says on this socket when the container's systemd is
        // ready, and which pid its PID 1 has in the supervisor's namespace.
        notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string notifyPath = "/proc/self/fd/" + std::to_string(folder_) + "/notify";
        std::strncpy(address.sun_path, notifyPath.c_str(), sizeof address.sun_path - 1);
        if (notify_ < 0 || bind(notify_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            why_ = "cannot bind the notify socket";
            return;
        }
        const char go = 'g';
        if (write(control_, &go, 1) != 1) {
            why_ = "the container's supervisor ended: " + EndOfSupervisor();
            return;
        }
        // Ready, or the supervisor ended, or a minute passed.
        int32_t leader = 0;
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
                if (line.rfind("X_NSPAWN_LEADER_PID=", 0) == 0) leader = std::atoi(line.c_str() + 20);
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
        unlinkat(folder_, "notify", 0);
        if (!ready_ || leader <= 0) {
            why_ = "the container's systemd did not become ready: " + Console();
            return;
        }
        // A handle on the container's PID 1, from the supervisor, which
        // numbers processes as systemd-nspawn does. The number was just
        // heard from the ready container, so it still names its PID 1.
        if (write(control_, &leader, sizeof leader) != sizeof leader) {
            why_ = "the container's supervisor ended: " + EndOfSupervisor();
            return;
        }
        leader_ = ProcessHandle::Adopt(ReceiveDescriptor(control_, std::chrono::seconds(10)));
        if (!leader_.valid() || leader_.Ended()) why_ = "no handle on the container's PID 1: " + Console();
    }

    ~BootedSystemd() { PowerOff(); }

    bool Ready() const { return why_.empty(); }
    const std::string& WhyNot() const { return why_; }
    std::chrono::milliseconds BootTime() const { return bootTime_; }

    /// Runs a command inside the container as root, through the handle on
    /// its PID 1: exit status kHandleEnded, with nothing run, once that has
    /// ended.
    ChildResult Inside(const std::vector<std::string>& command) const {
        ChildOptions options;
        options.limit = std::chrono::seconds(120);
        return RunInNamespacesOf(leader_, command, options);
    }

    /// Powers the container off and waits for its supervisor. A shutdown that
    /// takes longer than 10 s (systemd 252's user manager at times never
    /// finishes stopping in the hybrid layout; a normal one takes 0.2 s) ends
    /// with the container's PID 1 killed through its handle, which ends every
    /// process of its pid namespace and so systemd-nspawn and the
    /// supervisor; the supervisor itself, the case's own child, is killed
    /// only if it still runs after that, which ends its namespace. A PID 1
    /// that has ended is neither asked nor signalled. Then the control groups
    /// are removed. True when nothing is left.
    bool PowerOff() {
        if (supervisor_ > 0) {
            const auto asked = Clock::now();
            if (!leader_.Ended()) Inside({"/bin/systemctl", "poweroff", "--no-block"});
            if (SupervisorEnded(std::chrono::seconds(10))) {
                std::cout << "powered off in "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()
                          << " ms" << std::endl;
            } else {
                std::cout << "the container's shutdown took over 10 s: its PID 1 is killed" << std::endl;
                leader_.Signal(SIGKILL);
                if (!SupervisorEnded(std::chrono::seconds(30))) {
                    kill(supervisor_, SIGKILL);
                    waitpid(supervisor_, nullptr, 0);
                }
            }
            supervisor_ = -1;
        }
        leader_ = ProcessHandle();
        for (int* fd : {&notify_, &folder_, &control_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        // The last processes of a killed container may take a moment to be
        // reaped before their groups can go.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!groups_.Remove()) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    /// Whether the supervisor ended (and was reaped) within `limit`.
    bool SupervisorEnded(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        const ProcessHandle supervisor(supervisor_);
        for (;;) {
            if (waitpid(supervisor_, &supervisorStatus_, WNOHANG) != 0) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd wait{supervisor.fd(), POLLIN, 0};
            if (!supervisor.valid() || left <= 0 || poll(&wait, 1, static_cast<int>(left)) == 0) return false;
        }
    }

    /// How the supervisor ended, once it has; for failure messages.
    std::string EndOfSupervisor() {
        if (!SupervisorEnded(std::chrono::seconds(5))) return "it still runs";
        supervisor_ = -1;
        return WIFEXITED(supervisorStatus_) ? "exit status " + std::to_string(WEXITSTATUS(supervisorStatus_))
                                            : "signal " + std::to_string(WTERMSIG(supervisorStatus_));
    }

    std::string Console() const {
        std::string all;
        const int file = folder_ >= 0 ? openat(folder_, "console", O_RDONLY | O_CLOEXEC) : -1;
        if (file < 0) return all;
        char buffer[4096];
        ssize_t count;
        while ((count = read(file, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(count));
        close(file);
        return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
    }

private:
    ContainerGroups groups_;
    int control_ = -1;
    int folder_ = -1;
    int notify_ = -1;
    pid_t supervisor_ = -1;
    int supervisorStatus_ = 0;
    ProcessHandle leader_;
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

struct Layout {
    const char* name;
    const char* unified;
    /// Whether a top-level service.d drop-in describes every service.
    bool topLevelDropIn;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class RealSystemd : public testing::TestWithParam<Layout> {};

TEST_P(RealSystemd, EveryBlocksServicesAreWhatSystemdSays) {
    if (geteuid() != 0) LYSTREL_CANNOT_RUN("booting a container needs root");
    struct stat status;
    if (stat((SystemdRoot() + "/.lystrel-root-complete").c_str(), &status) != 0)
        LYSTREL_CANNOT_RUN("the systemd root " << SystemdRoot() << " is not set up (make systemd-root makes it)");
    const Layout layout = GetParam();
    const HostStateLock hostState;
    std::map<std::string, std::string> files;
    for (const char* script : {"units.sh", "compare.sh"}) {
        std::ifstream from(std::string(LYSTREL_REAL_SYSTEMD_DATA) + "/" + script);
        std::stringstream text;
        text << from.rdbuf();
        ASSERT_TRUE(from) << "cannot read " << script;
        files[script] = text.str();
    }
    const auto started = Clock::now();
    {
        BootedSystemd systemd(layout.unified, files);
        if (!systemd.Ready()) {
            systemd.PowerOff();
            LYSTREL_CANNOT_RUN("systemd does not boot in a container here: " << systemd.WhyNot());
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
            {7018, "rs-notready", layout.topLevelDropIn ? top : "Not ready yet"},       // activating
            {7019, "rs-reloading", layout.topLevelDropIn ? top : "Reloading listener"},  // reloading
            {7020, "rs-stopping", layout.topLevelDropIn ? top : "Stopping listener"},    // deactivating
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
