// The report on a hardened host: /proc mounted with hidepid, which hides
// other users' processes (hidepid=2, invisible) or their contents
// (hidepid=1) from an ordinary user. A listener of root's, held by a process
// in a service's control group, must read the same for user nobody running
// the binary with the capabilities the README grants as for root: its pid,
// image, opening time and service. Without the capabilities, nobody sees
// what the README says of other users' processes: pid 0, no image, no
// service. Every run asks systemd's bus at its fixed path, never the bus
// that its environment names.
//
// Each case mounts its own /proc, a tmpfs on /run with a stand-in for
// systemd on the system bus that describes the service and the capable copy
// of the tool, in a private mount namespace that ends with the case; the
// control group of the service is made and removed by the case, or swept by
// the next one when the case is killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "expected_text.h"
#include "fake_systemd_bus.h"
#include "loopback_sockets.h"
#include "program_lookup.h"
#include "host_state.h"
#include "reachable_copy.h"
#include "expected_times.h"
#include "report_parser.h"

namespace lystrel::test {
namespace {

// A control group of systemd's hierarchy made for one service, removed at
// the end of its scope once no process is left in it. The hierarchy is the
// named "systemd" one of a cgroup v1 or hybrid host, else the unified one.
class ServiceGroup {
public:
    explicit ServiceGroup(const std::string& unit) {
        const std::optional<std::string> hierarchy = SystemdHierarchy();
        if (!hierarchy) {
            why_ = "no systemd control group hierarchy is mounted under /sys/fs/cgroup";
            return;
        }
        slice_ = *hierarchy + "/" + kServiceGroupPrefix + std::to_string(getpid()) + ".slice";
        if (mkdir(slice_.c_str(), 0755) != 0) {
            why_ = "cannot make " + slice_ + ": " + std::strerror(errno);
            slice_.clear();
            return;
        }
        group_ = slice_ + "/" + unit;
        if (mkdir(group_.c_str(), 0755) != 0) {
            why_ = "cannot make " + group_ + ": " + std::strerror(errno);
            group_.clear();
        }
    }
    ~ServiceGroup() {
        if (!group_.empty()) rmdir(group_.c_str());
        if (!slice_.empty()) rmdir(slice_.c_str());
    }
    ServiceGroup(const ServiceGroup&) = delete;
    ServiceGroup& operator=(const ServiceGroup&) = delete;

    bool Made() const { return !group_.empty(); }
    const std::string& WhyNot() const { return why_; }

    /// Moves the process into the group.
    bool Enter(pid_t pid) const {
        std::ofstream procs(group_ + "/cgroup.procs");
        procs << pid << "\n";
        procs.flush();
        return static_cast<bool>(procs);
    }

private:
    static std::optional<std::string> SystemdHierarchy() {
        std::ifstream cgroups("/proc/self/cgroup");
        std::string line;
        bool unified = false;
        while (std::getline(cgroups, line)) {
            if (line.find(":name=systemd:") != std::string::npos) return "/sys/fs/cgroup/systemd";
            if (line.rfind("0::", 0) == 0) unified = true;
        }
        struct stat status;
        if (unified && stat("/sys/fs/cgroup/cgroup.procs", &status) == 0) return "/sys/fs/cgroup";
        return std::nullopt;
    }

    std::string slice_;
    std::string group_;
    std::string why_;
};

// A child of root's that holds a loopback listener until it is released.
class RootListener {
public:
    RootListener() {
        int ready[2];
        int release[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        if (pipe2(release, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            const LoopbackSocket listener = OpenTcpListener(false);
            if (listener.fd < 0 || write(ready[1], &listener.port, sizeof listener.port) != sizeof listener.port)
                _exit(2);
            char byte;
            while (read(release[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        if (pid_ > 0 && read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        close(ready[0]);
    }
    ~RootListener() {
        if (release_ >= 0) close(release_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    RootListener(const RootListener&) = delete;
    RootListener& operator=(const RootListener&) = delete;

    pid_t Pid() const { return pid_; }
    uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    uint16_t port_ = 0;
};

// What one run of the tool gave.
struct ToolRun {
    int status = -1;
    std::string output;
};

// Writes the runs' results to standard output, each as its status, its
// length and its text.
bool WriteRuns(const std::vector<ChildResult>& runs) {
    std::string message;
    for (const ChildResult& run : runs) {
        const int status = run.exited ? run.exitStatus : 1000 + run.signal;
        message += std::to_string(status) + " " + std::to_string(run.standardOutput.size()) + "\n" +
                   run.standardOutput;
    }
    return WriteAll(STDOUT_FILENO, message);
}

std::vector<ToolRun> ReadRuns(const std::string& message) {
    std::vector<ToolRun> runs;
    size_t at = 0;
    while (at < message.size()) {
        const size_t end = message.find('\n', at);
        if (end == std::string::npos) break;
        std::istringstream header(message.substr(at, end - at));
        ToolRun run;
        size_t length = 0;
        header >> run.status >> length;
        run.output = message.substr(end + 1, length);
        at = end + 1 + length;
        runs.push_back(run);
    }
    return runs;
}

// Steps of the child that can fail, as its exit status.
enum SetupFailure { kUnshare = 10, kPrivate, kProcMount, kRunMount, kBus, kWrite, kSteered, kCopy, kCapabilities };

// The copy of the tool with its file capabilities. It lies in a file system
// of the namespace's own mounts, which no process outside the namespace can
// reach, and which the kernel discards with the namespace when the case's
// child ends, however it ends: no capable copy is left where another user
// could run it. The folder's own mount honours file capabilities (no
// nosuid).
constexpr const char* kCapableFolder = "/run/lystrel-capable";

// In a private mount namespace: /proc mounted with `procOptions`, a tmpfs on
// /run that says systemd runs, with systemd on the system bus describing the
// unit `unit`, and a copy of `program` with the debug capabilities; then the
// tool as root, as nobody with its file capabilities, and as nobody without
// them, each with an environment that names another bus, which must never
// be connected to.
int RunInHardenedNamespace(const std::string& procOptions, const std::string& unit, const std::string& program,
                           const std::string& setpriv) {
    if (unshare(CLONE_NEWNS) != 0) return kUnshare;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kPrivate;
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, procOptions.c_str()) != 0)
        return errno == EINVAL ? kProcMount + 100 : kProcMount;
    if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0) return kRunMount;
    if (mkdir("/run/systemd", 0755) != 0 || mkdir("/run/systemd/system", 0755) != 0) return kRunMount;
    if (mkdir(kCapableFolder, 0755) != 0 || mount("tmpfs", kCapableFolder, "tmpfs", MS_NODEV, "mode=755") != 0)
        return kRunMount;
    const std::string capable = std::string(kCapableFolder) + "/lystrel";
    std::error_code copyError;
    if (!std::filesystem::copy_file(program, capable, copyError) || chmod(capable.c_str(), 0755) != 0) return kCopy;
    if (!GrantDebugCapabilities(capable)) return kCapabilities;
    FakeSystemdBus bus("/run/dbus/system_bus_socket", BusBehaviour::Answer, {{unit, "Hidden listener of root"}});
    FakeSystemdBus steered("/run/lystrel-steered/bus", BusBehaviour::Answer, {{unit, "Steered"}});
    if (!bus.Serving() || !steered.Serving()) return kBus;
    const std::vector<std::string> asNobody = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                               "--inh-caps=-all"};
    std::vector<std::string> capableRun = asNobody;
    capableRun.push_back(capable);
    std::vector<std::string> plainRun = asNobody;
    plainRun.push_back("--bounding-set=-all");
    plainRun.push_back(capable);
    ChildOptions options;
    options.limit = std::chrono::seconds(60);
    // In the sanitizer build, LeakSanitizer cannot inspect a process that
    // /proc hides and that its capabilities made not dumpable: it would end
    // the run with status 1 after a whole report. Its leak check is left to
    // the other cases; the report is what is checked here.
    options.environment = {"ASAN_OPTIONS=detect_leaks=0",
                           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/lystrel-steered/bus",
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/lystrel-steered/bus",
                           "DBUS_STARTER_ADDRESS=unix:path=/run/lystrel-steered/bus", "DBUS_STARTER_BUS_TYPE=system"};
    const std::vector<ChildResult> runs = {RunChild({capable}, options), RunChild(capableRun, options),
                                           RunChild(plainRun, options)};
    if (steered.Connections() != 0) return kSteered;
    return WriteRuns(runs) ? 0 : kWrite;
}

std::string Describe(const ReportBlock& block) {
    std::string text = "pid " + std::to_string(block.pid) + "\nimage " +
                       (block.imagePath ? *block.imagePath : std::string("(none)")) + "\n";
    for (const std::string& line : block.serviceLines) text += line + "\n";
    return text + "opened " + block.openedAt + "\n";
}

std::optional<ReportBlock> BlockOf(const ToolRun& run, uint16_t port) {
    const ParsedReport report = ParseReport(run.output);
    EXPECT_TRUE(report.strayLines.empty()) << run.output;
    const std::vector<ReportBlock> blocks = BlocksWithPort(report, kTcp4, port);
    if (blocks.size() != 1) return std::nullopt;
    return blocks.front();
}

class HardenedProc : public testing::TestWithParam<const char*> {};

TEST_P(HardenedProc, ACapableUserSeesRootsListenerAsRootDoes) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting /proc and becoming user 65534 needs root";
    const std::optional<std::string> setpriv = FindProgram("setpriv", {"/usr/bin/setpriv"});
    ASSERT_TRUE(setpriv) << "setpriv (util-linux) is missing";
    const HostStateLock hostState;

    const std::string unit = "lystrel-hidden-" + std::to_string(getpid()) + ".service";
    const ServiceGroup group(unit);
    RootListener listener;
    ASSERT_GT(listener.Pid(), 0);
    ASSERT_NE(0, listener.Port());
    const bool inService = group.Made() && group.Enter(listener.Pid());

    const std::string options = GetParam();
    ChildOptions limit;
    limit.limit = std::chrono::seconds(120);
    const ChildResult child = RunInChild(
        [&] { return RunInHardenedNamespace(options, unit, LYSTREL_BINARY, *setpriv); }, limit);
    ASSERT_TRUE(child.exited) << DescribeEnd(child);
    if (child.exitStatus == kProcMount + 100) GTEST_SKIP() << "this kernel does not know /proc's " << options;
    ASSERT_NE(kSteered, child.exitStatus) << "a run connected to the bus its environment named";
    ASSERT_NE(kCapabilities, child.exitStatus) << "cannot set file capabilities on a copy in a tmpfs";
    ASSERT_EQ(0, child.exitStatus) << "the namespace's set-up failed at step " << child.exitStatus;
    const std::vector<ToolRun> runs = ReadRuns(child.standardOutput);
    ASSERT_EQ(3u, runs.size()) << child.standardOutput;
    for (const ToolRun& run : runs) EXPECT_EQ(0, run.status) << run.output;

    ReportBlock expected;
    expected.pid = listener.Pid();
    char image[4096];
    const ssize_t length = readlink(("/proc/" + std::to_string(listener.Pid()) + "/exe").c_str(), image, sizeof image);
    ASSERT_GT(length, 0);
    expected.imagePath = std::string(image, static_cast<size_t>(length));
    if (inService) {
        expected.serviceLines = {"  - Service display name        : Hidden listener of root",
                                 "  - Service name                : " + unit.substr(0, unit.size() - 8)};
    }
    expected.openedAt = ExpectedOpenedAt(listener.Pid());

    const std::optional<ReportBlock> asRoot = BlockOf(runs[0], listener.Port());
    const std::optional<ReportBlock> capable = BlockOf(runs[1], listener.Port());
    const std::optional<ReportBlock> plain = BlockOf(runs[2], listener.Port());
    ASSERT_TRUE(asRoot && capable && plain) << runs[0].output << runs[1].output << runs[2].output;
    EXPECT_EQ(Describe(expected), Describe(*asRoot)) << "root's own run";
    EXPECT_EQ(Describe(expected), Describe(*capable)) << "nobody with the capabilities";

    ReportBlock hidden;
    hidden.pid = 0;
    hidden.openedAt = ExpectedBootTime();
    EXPECT_EQ(Describe(hidden), Describe(*plain)) << "nobody without the capabilities";

    if (!inService) GTEST_SKIP() << "the service lines were not checked: " << group.WhyNot();
}

INSTANTIATE_TEST_SUITE_P(Mounts, HardenedProc, testing::Values("hidepid=2", "hidepid=invisible", "hidepid=1"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '=') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace lystrel::test
