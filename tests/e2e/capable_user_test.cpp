// The binary given file capabilities, run by user 65534: with either set a
// user's copy may be given, the run gives the report and nothing more. The
// loader's variables load nothing into it, the time zone is not read from a
// path and the bus is not taken from the environment; resource limits end
// it through its fatal line, never a signal; descriptors it inherits are
// left as they were; and a run stopped or killed while the owner iterator is
// loaded leaves nothing of it in the kernel.
//
// Each case runs in a child of the test that unshares a private mount and
// pid namespace and forks the namespace's first process, which sets
// everything up and runs the tool. The capable copy lies in a tmpfs of that
// mount namespace (without nosuid, so that its file capabilities count),
// which no process outside the namespace can reach and which the kernel
// discards with it: no capable copy is ever left where another user could
// run it. The namespace's first process dies with the case's child, and
// every process of the namespace, stopped runs too, dies with it. The
// facts each run gave are written back as records and judged by the test.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/bpf.h>
#include <linux/close_range.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "expected_text.h"
#include "fake_systemd_bus.h"
#include "loopback_sockets.h"
#include "process_handle.h"
#include "report.h"
#include "report_parser.h"
#include "socket_holders_loader.h"
#include "requirements.h"

namespace lystrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kUser = 65534;
constexpr const char* kIteratorProgram = "socket_holders";

constexpr uint64_t MaskOf(int capability) { return uint64_t{1} << capability; }

// A capability set a user's copy of the tool may be given, as permitted
// file capabilities.
struct CapabilitySet {
    const char* name;
    uint64_t capabilities;
    /// Whether a run with the set loads the owner iterator.
    bool loadsIterator;
};

const CapabilitySet kCapabilitySets[] = {
    {"Minimal", MaskOf(CAP_SYS_PTRACE) | MaskOf(CAP_DAC_READ_SEARCH), false},
    {"Fast", MaskOf(CAP_SYS_PTRACE) | MaskOf(CAP_DAC_READ_SEARCH) | MaskOf(CAP_BPF) | MaskOf(CAP_PERFMON), true},
};

void PrintTo(const CapabilitySet& set, std::ostream* out) { *out << set.name; }

// The namespace's own folders. The sandbox (a tmpfs without nosuid) holds
// the capable copy, a plain copy without capabilities, the marker library
// and the zone file; the user's folder belongs to user 65534.
constexpr const char* kSandbox = "/run/lystrel-capable";
const std::string kCapableCopy = std::string(kSandbox) + "/lystrel";
const std::string kPlainCopy = std::string(kSandbox) + "/lystrel-plain";
const std::string kMarkerFolder = std::string(kSandbox) + "/preload";
const std::string kMarkerLibrary = kMarkerFolder + "/liblystrel_marker.so";
// The marker under the name of a library the tool needs, for LD_LIBRARY_PATH.
const std::string kShadowFolder = std::string(kSandbox) + "/shadow";
const std::string kZoneFile = std::string(kSandbox) + "/zone";
constexpr const char* kUserFolder = "/run/lystrel-user";
constexpr const char* kSteeredBus = "/run/lystrel-steered/bus";
// A zone fourteen hours east of UTC, where no host's local time lies.
constexpr const char* kFarZone = "Pacific/Kiritimati";

// The clean environment of a run. Its zone is UTC by name, which is also
// where glibc falls back to when its secure mode refuses a zone file named
// by path, so that the comparisons hold whatever the host's local time is.
const std::vector<std::string> kCleanEnvironment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "TZ=UTC",
                                                    "ASAN_OPTIONS=detect_leaks=0"};

// ---------------------------------------------------------------------------
// Records: what the namespace's process learnt, as named texts, written to
// its standard output and read back by the test.

using Record = std::map<std::string, std::string>;

std::string Serialise(const std::vector<Record>& records) {
    std::string text;
    for (const Record& record : records) {
        text += "record " + std::to_string(record.size()) + "\n";
        for (const auto& [name, value] : record) text += name + " " + std::to_string(value.size()) + "\n" + value;
    }
    return text;
}

std::vector<Record> Deserialise(const std::string& text) {
    std::vector<Record> records;
    size_t at = 0;
    auto line = [&]() {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            at = text.size();
            return std::string();
        }
        std::string read = text.substr(at, end - at);
        at = end + 1;
        return read;
    };
    while (at < text.size()) {
        std::istringstream header(line());
        std::string word;
        size_t fields = 0;
        if (!(header >> word >> fields) || word != "record") break;
        Record record;
        for (size_t field = 0; field < fields; ++field) {
            std::istringstream named(line());
            std::string name;
            size_t length = 0;
            named >> name >> length;
            record[name] = text.substr(at, length);
            at += length;
        }
        records.push_back(record);
    }
    return records;
}

// ---------------------------------------------------------------------------
// The kernel's BPF objects, enumerated through the bpf system call.

long Bpf(int command, bpf_attr& attributes) {
    return syscall(SYS_bpf, command, &attributes, sizeof attributes);
}

struct BpfProgram {
    uint32_t id = 0;
    std::string name;
    uint32_t createdBy = 0;
};

// Calls `take(id, info)` for every object of a kind the kernel lists now
// (programs or links: the commands that list them and open one by id), with
// the kernel's information on it; one that goes away while it is listed is
// left out.
template <typename Info, typename SetId, typename Take>
void ForEachBpfObject(int nextCommand, int byIdCommand, SetId setId, Take take) {
    uint32_t id = 0;
    for (;;) {
        bpf_attr next = {};
        next.start_id = id;
        if (Bpf(nextCommand, next) != 0) break;
        id = next.next_id;
        bpf_attr byId = {};
        setId(byId, id);
        const int fd = static_cast<int>(Bpf(byIdCommand, byId));
        if (fd < 0) continue;
        Info info = {};
        bpf_attr query = {};
        query.info.bpf_fd = static_cast<uint32_t>(fd);
        query.info.info_len = sizeof info;
        query.info.info = reinterpret_cast<uint64_t>(&info);
        if (Bpf(BPF_OBJ_GET_INFO_BY_FD, query) == 0) take(id, info);
        close(fd);
    }
}

// Every BPF program the kernel lists now.
std::vector<BpfProgram> ListPrograms() {
    std::vector<BpfProgram> programs;
    ForEachBpfObject<bpf_prog_info>(
        BPF_PROG_GET_NEXT_ID, BPF_PROG_GET_FD_BY_ID, [](bpf_attr& byId, uint32_t id) { byId.prog_id = id; },
        [&programs](uint32_t id, const bpf_prog_info& info) {
            programs.push_back({id, std::string(info.name, strnlen(info.name, sizeof info.name)), info.created_by_uid});
        });
    return programs;
}

// The program of every BPF link the kernel lists now.
std::vector<uint32_t> ListLinkPrograms() {
    std::vector<uint32_t> programs;
    ForEachBpfObject<bpf_link_info>(
        BPF_LINK_GET_NEXT_ID, BPF_LINK_GET_FD_BY_ID, [](bpf_attr& byId, uint32_t id) { byId.link_id = id; },
        [&programs](uint32_t, const bpf_link_info& info) { programs.push_back(info.prog_id); });
    return programs;
}

// The ids of the programs that user 65534 loaded, by any name or by `name`.
std::set<uint32_t> UserPrograms(const std::string& name = "") {
    std::set<uint32_t> ids;
    for (const BpfProgram& program : ListPrograms())
        if (program.createdBy == kUser && (name.empty() || program.name == name)) ids.insert(program.id);
    return ids;
}

// What is pinned under /sys/fs/bpf, by path.
std::set<std::string> Pins() {
    std::set<std::string> paths;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry("/sys/fs/bpf", error), end; !error && entry != end;
         entry.increment(error))
        paths.insert(entry->path().string());
    return paths;
}

std::string Join(const std::set<uint32_t>& ids) {
    std::string text;
    for (uint32_t id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
}

// What of a run is still in the kernel: the programs of user 65534's that
// were not there before it, and links to them. The kernel frees a link (and
// with it its program) from a work item once its last descriptor is gone,
// so the lists are read again until they are empty or a deadline passes.
Record LeftInKernel(const std::set<uint32_t>& programsBefore, const std::set<std::string>& pinsBefore) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    std::set<uint32_t> programs;
    std::set<uint32_t> links;
    do {
        programs.clear();
        links.clear();
        for (uint32_t id : UserPrograms())
            if (programsBefore.count(id) == 0) programs.insert(id);
        for (uint32_t program : ListLinkPrograms())
            if (programs.count(program) != 0) links.insert(program);
        if (programs.empty()) break;
        sched_yield();
    } while (Clock::now() < deadline);
    std::string pins;
    for (const std::string& pin : Pins())
        if (pinsBefore.count(pin) == 0) pins += pin + " ";
    return {{"leftPrograms", Join(programs)}, {"leftLinks", Join(links)}, {"newPins", pins}};
}

// ---------------------------------------------------------------------------
// Runs of the tool as user 65534, started by the namespace's process.

enum class Input { DevNull, Closed, Directory };

struct Launch {
    std::string program;
    /// The whole environment of the run.
    std::vector<std::string> environment = kCleanEnvironment;
    /// Resource limits (soft and hard), set after the change of user.
    std::vector<std::pair<int, rlim_t>> limits;
    Input input = Input::DevNull;
    /// A descriptor for standard output; -1: a memory file read afterwards.
    int output = -1;
    /// Descriptors the run inherits, as 3, 4, ... in order.
    std::vector<int> inherited;
    /// Whether the run may use the first processor of the test's alone.
    bool oneProcessor = false;
};

// A run started and not yet waited for: the pid names it until it is
// reaped, and only the handle is used to act on it.
struct StartedRun {
    pid_t pid = -1;
    ProcessHandle handle;
    int output = -1;
    int error = -1;
    std::string whyNot;
};

std::string ReadAll(int fd) {
    std::string text;
    if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0) return text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return text;
        text.append(buffer, static_cast<size_t>(count));
    }
}

// In the run's process: the descriptors, user 65534 with no capabilities of
// its own, the limits, then the program. Never returns.
[[noreturn]] void BecomeRun(const Launch& launch, int output, int error, int report) {
    // Every source first goes above the targets, then into place.
    std::vector<int> sources;
    sources.push_back(launch.input == Input::Directory ? open(kSandbox, O_RDONLY | O_DIRECTORY)
                                                       : open("/dev/null", O_RDONLY));
    sources.push_back(output);
    sources.push_back(error);
    for (int fd : launch.inherited) sources.push_back(fd);
    std::vector<int> lifted;
    for (int fd : sources) lifted.push_back(fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 100));
    for (size_t target = 0; target < lifted.size(); ++target)
        if (lifted[target] < 0 || dup2(lifted[target], static_cast<int>(target)) < 0) goto failed;
    if (launch.input == Input::Closed) close(STDIN_FILENO);
    // Nothing else the test's process holds (a runner's log or pipe) reaches
    // the run: a descriptor limit counts from what the run is given.
    if (close_range(static_cast<unsigned>(lifted.size()), ~0U, CLOSE_RANGE_CLOEXEC) != 0) goto failed;
    // From root to another user: the kernel clears the permitted and
    // effective sets; only the file's capabilities come back at exec.
    if (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0)
        goto failed;
    // After the change of user, so that a limit of no processes holds the
    // run's threads back, not its exec.
    for (const auto& [resource, value] : launch.limits) {
        const rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0) goto failed;
    }
    if (launch.oneProcessor) {
        cpu_set_t all;
        cpu_set_t one;
        CPU_ZERO(&one);
        if (sched_getaffinity(0, sizeof all, &all) != 0) goto failed;
        for (int processor = 0; processor < CPU_SETSIZE; ++processor)
            if (CPU_ISSET(processor, &all)) {
                CPU_SET(processor, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof one, &one) != 0) goto failed;
    }
    {
        std::vector<std::string> environment = launch.environment;
        std::vector<char*> environmentPointers;
        for (std::string& entry : environment) environmentPointers.push_back(entry.data());
        environmentPointers.push_back(nullptr);
        std::string program = launch.program;
        char* argv[] = {program.data(), nullptr};
        execve(argv[0], argv, environmentPointers.data());
    }
failed:
    const int code = errno;
    (void)!write(report, &code, sizeof code);
    _exit(127);
}

StartedRun Start(const Launch& launch) {
    StartedRun run;
    run.error = memfd_create("run-stderr", MFD_CLOEXEC);
    run.output = launch.output >= 0 ? -1 : memfd_create("run-stdout", MFD_CLOEXEC);
    int report[2];
    if (run.error < 0 || (launch.output < 0 && run.output < 0) || pipe2(report, O_CLOEXEC) != 0) {
        run.whyNot = std::string("memfd_create/pipe2: ") + std::strerror(errno);
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) BecomeRun(launch, launch.output >= 0 ? launch.output : run.output, run.error, report[1]);
    close(report[1]);
    if (pid < 0) {
        run.whyNot = std::string("fork: ") + std::strerror(errno);
        close(report[0]);
        return run;
    }
    run.pid = pid;
    run.handle = ProcessHandle(pid);
    int code = 0;
    ssize_t got;
    do {
        got = read(report[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof code)) run.whyNot = std::string("cannot start: ") + std::strerror(code);
    return run;
}

// Waits for the run to end (killing it through its handle after a minute)
// and reaps it; the record of how it ended and what it wrote.
Record Finish(StartedRun& run) {
    Record record;
    if (run.pid < 0 || !run.handle.valid()) {
        record["status"] = "not started: " + run.whyNot;
        return record;
    }
    pollfd entry{run.handle.fd(), POLLIN, 0};
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (poll(&entry, 1, 1000) == 0 || (entry.revents & POLLIN) == 0) {
        if (Clock::now() >= deadline) {
            run.handle.Signal(SIGKILL);
            record["timedOut"] = "yes";
        }
    }
    siginfo_t info = {};
    while (waitid(P_PIDFD, static_cast<id_t>(run.handle.fd()), &info, WEXITED) != 0 && errno == EINTR) {
    }
    run.pid = -1;
    if (!run.whyNot.empty())
        record["status"] = "not started: " + run.whyNot;
    else if (info.si_code == CLD_EXITED)
        record["status"] = std::to_string(info.si_status);
    else
        record["status"] = "signal " + std::to_string(info.si_status);
    record["output"] = ReadAll(run.output);
    record["error"] = ReadAll(run.error);
    for (int fd : {run.output, run.error})
        if (fd >= 0) close(fd);
    return record;
}

Record RunTool(const Launch& launch) {
    StartedRun run = Start(launch);
    return Finish(run);
}

// The link targets of the descriptors of BPF objects: "anon_inode:bpf-map",
// "anon_inode:bpf-prog", "anon_inode:bpf_link", "anon_inode:bpf_iter".
constexpr const char* kAnyBpfObject = "anon_inode:bpf";
// A link or an iterator: the iterator's program has been loaded and
// attached. Its verification is over by then; a signal that arrives while
// the kernel verifies a program makes the load fail, and the run would go
// on without the iterator.
const std::vector<std::string> kAttachedIterator = {"anon_inode:bpf_link", "anon_inode:bpf_iter"};

// Whether a descriptor of the process links to a target that starts with
// one of `prefixes`.
bool HoldsBpfObject(pid_t pid, const std::vector<std::string>& prefixes = {kAnyBpfObject}) {
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (folder == nullptr) return false;
    bool holds = false;
    while (const dirent* entry = readdir(folder)) {
        char target[64];
        const ssize_t length = readlinkat(dirfd(folder), entry->d_name, target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string text(target, static_cast<size_t>(length));
        for (const std::string& prefix : prefixes) holds = holds || text.rfind(prefix, 0) == 0;
        if (holds) break;
    }
    closedir(folder);
    return holds;
}

// ---------------------------------------------------------------------------
// The namespace.

// Steps of the namespace's set-up that can fail, as its exit status.
enum SetupFailure { kUnshare = 10, kPrivate, kProcMount, kRunMount, kCopy, kCapabilities, kSockets, kBus, kWrite };

// What the namespace's process hands a case: its loopback sockets (held by
// this process, pid 1 of the namespace) and the bus at systemd's fixed path
// and at a path an environment might name.
struct Sandbox {
    const LoopbackSockets& sockets;
    FakeSystemdBus& bus;
    FakeSystemdBus& steeredBus;
};

bool Copy(const std::string& from, const std::string& to, mode_t mode) {
    std::error_code error;
    return std::filesystem::copy_file(from, to, error) && chmod(to.c_str(), mode) == 0;
}

bool GrantCapabilities(const std::string& path, uint64_t capabilities) {
    // Revision 2 of the file capability record, without the effective flag:
    // the capabilities are permitted, not effective, at exec.
    vfs_cap_data record = {};
    record.magic_etc = VFS_CAP_REVISION_2;
    record.data[0].permitted = static_cast<uint32_t>(capabilities);
    record.data[1].permitted = static_cast<uint32_t>(capabilities >> 32);
    return setxattr(path.c_str(), "security.capability", &record, XATTR_CAPS_SZ_2, 0) == 0;
}

// The namespace's first process: its /proc, a tmpfs on /run that says
// systemd runs, the sandbox, the sockets and the buses; then the case.
int SetUpAndRun(uint64_t capabilities, const std::function<std::vector<Record>(Sandbox&)>& body) {
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return kProcMount;
    if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0) return kRunMount;
    if (mkdir("/run/systemd", 0755) != 0 || mkdir("/run/systemd/system", 0755) != 0) return kRunMount;
    if (mkdir(kSandbox, 0755) != 0 || mount("tmpfs", kSandbox, "tmpfs", MS_NODEV, "mode=755") != 0) return kRunMount;
    if (mkdir(kUserFolder, 0700) != 0 || chown(kUserFolder, kUser, kUser) != 0) return kRunMount;
    if (mkdir(kMarkerFolder.c_str(), 0755) != 0 || mkdir(kShadowFolder.c_str(), 0755) != 0) return kCopy;
    if (!Copy(LYSTREL_BINARY, kCapableCopy, 0755) || !Copy(LYSTREL_BINARY, kPlainCopy, 0755) ||
        !Copy(LYSTREL_ENVIRONMENT_MARKER, kMarkerLibrary, 0755) ||
        !Copy(LYSTREL_ENVIRONMENT_MARKER, kShadowFolder + "/libstdc++.so.6", 0755))
        return kCopy;
    // Without the zone, the cases that name it say so.
    Copy(std::string("/usr/share/zoneinfo/") + kFarZone, kZoneFile, 0644);
    if (!GrantCapabilities(kCapableCopy, capabilities)) return kCapabilities;

    LoopbackSockets sockets;
    for (const bool ipv6 : {false, true}) {
        for (const bool tcp : {true, false}) {
            int error = 0;
            if (!sockets.Open(ipv6, tcp, &error).empty()) return kSockets;
        }
    }
    FakeSystemdBus bus("/run/dbus/system_bus_socket", BusBehaviour::Answer);
    FakeSystemdBus steeredBus(kSteeredBus, BusBehaviour::Answer);
    if (!bus.Serving() || !steeredBus.Serving()) return kBus;

    Sandbox sandbox{sockets, bus, steeredBus};
    std::vector<Record> records = body(sandbox);
    Record ports;
    for (const LoopbackSocket& socket : sockets.Sockets()) {
        const std::string section = socket.ipv6 ? (socket.tcp ? kTcp6 : kUdp6) : (socket.tcp ? kTcp4 : kUdp4);
        ports["port:" + std::to_string(socket.port)] = section;
    }
    ports["kind"] = "ports";
    records.push_back(ports);
    return WriteAll(STDOUT_FILENO, Serialise(records)) ? 0 : kWrite;
}

// In the case's child: a private mount namespace and a pid namespace whose
// first process runs the set-up and the case. The child and the first
// process end when their parent ends, and with the first process every
// process of the namespace.
int RunInNamespaces(uint64_t capabilities, const std::function<std::vector<Record>(Sandbox&)>& body,
                    pid_t testProcess) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != testProcess) return kUnshare;
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) return kUnshare;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kPrivate;
    const pid_t first = fork();
    if (first < 0) return kUnshare;
    if (first == 0) {
        // Its parent lies outside the namespace, where it has no number.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != 0) _exit(kUnshare);
        _exit(SetUpAndRun(capabilities, body));
    }
    // The first process is this process's own child, not yet reaped: its
    // number names it until the wait below.
    int status = 0;
    while (waitpid(first, &status, 0) < 0) {
        if (errno != EINTR) return kUnshare;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kUnshare;
}

// ---------------------------------------------------------------------------
// Judging the records.

std::string Describe(const ReportBlock& block) {
    std::string text = block.address + " pid " + std::to_string(block.pid) + " image " +
                       (block.imagePath ? *block.imagePath : std::string("(none)")) + "\n";
    for (const std::string& line : block.serviceLines) text += line + "\n";
    return text + "opened " + block.openedAt + "\n";
}

// The blocks of the namespace's own sockets in a report, one text per
// socket; "(N blocks)" where there is not exactly one.
std::string OwnBlocks(const std::string& output, const Record& ports) {
    const ParsedReport report = ParseReport(output);
    std::string text;
    for (const auto& [name, section] : ports) {
        if (name.rfind("port:", 0) != 0) continue;
        const int port = std::stoi(name.substr(5));
        const std::vector<ReportBlock> blocks = BlocksWithPort(report, section, port);
        text += section + " " + std::to_string(port) + ": ";
        text += blocks.size() == 1 ? Describe(blocks.front()) : "(" + std::to_string(blocks.size()) + " blocks)\n";
    }
    return text;
}

// The pid of every own-socket block of a report.
std::set<long> OwnPids(const std::string& output, const Record& ports) {
    const ParsedReport report = ParseReport(output);
    std::set<long> pids;
    for (const auto& [name, section] : ports) {
        if (name.rfind("port:", 0) != 0) continue;
        for (const ReportBlock& block : BlocksWithPort(report, section, std::stoi(name.substr(5))))
            pids.insert(block.pid);
    }
    return pids;
}

// Whether `line` is what the printf format `format` with one %d prints.
bool MatchesFormat(const std::string& line, const char* format) {
    const std::string text = format;
    const size_t hole = text.find("%d");
    if (hole == std::string::npos) return line == text;
    const std::string before = text.substr(0, hole);
    const std::string after = text.substr(hole + 2);
    if (line.size() < before.size() + after.size() + 1 || line.compare(0, before.size(), before) != 0 ||
        line.compare(line.size() - after.size(), after.size(), after) != 0)
        return false;
    const std::string number = line.substr(before.size(), line.size() - before.size() - after.size());
    return number.find_first_not_of("-0123456789") == std::string::npos;
}

// Empty when the run ended as a run may: exit 0 with a whole report, or
// exit 1 with a fatal line of the last section begun as its last line;
// otherwise what is wrong.
// The last line of a text, with its line end.
std::string LastLine(const std::string& text) {
    const size_t start = text.size() < 2 ? std::string::npos : text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

std::string JudgeEnding(const Record& run) {
    const std::string& output = run.at("output");
    const std::string& status = run.at("status");
    if (status == "0") {
        const ParsedReport report = ParseReport(output);
        if (!report.strayLines.empty()) return "exit 0 with stray lines: " + report.strayLines.front();
        if (report.sections.size() != 4) return "exit 0 with " + std::to_string(report.sections.size()) + " sections";
        if (output.find("Error:") != std::string::npos) return "exit 0 with an error line";
        return "";
    }
    if (status != "1") return "ended with status " + status;
    if (output.empty() || output.back() != '\n') return "exit 1 without a whole last line";
    const std::string last = LastLine(output);
    const PortSection* section = nullptr;
    for (const PortSection& candidate : kPortSections)
        if (output.find(candidate.header) != std::string::npos) section = &candidate;
    if (section == nullptr) return "exit 1 before the first section's header: " + last;
    const std::string line = last.substr(0, last.size() - 1) + "\n";
    for (const char* format : {section->sizeProbeMessage, section->fetchMessage, section->conversionMessage})
        if (MatchesFormat(line, format)) return "";
    return "exit 1 whose last line is no fatal line of its section: " + last;
}

const Record* Find(const std::vector<Record>& records, const std::string& label) {
    for (const Record& record : records) {
        const auto found = record.find("label");
        if ((found != record.end() && found->second == label) || (label == "ports" && record.count("kind") != 0))
            return &record;
    }
    return nullptr;
}

std::string Field(const Record& record, const std::string& name) {
    const auto found = record.find(name);
    return found == record.end() ? std::string() : found->second;
}

class CapableUser : public testing::TestWithParam<CapabilitySet> {
protected:
    void SetUp() override {
        if (geteuid() != 0) LYSTREL_CANNOT_RUN("setting file capabilities and becoming user 65534 need root");
    }

    // Runs `body` in the namespaces with the case's capable copy; its
    // records, with the one of the own sockets' ports last.
    std::vector<Record> RunCase(const std::function<std::vector<Record>(Sandbox&)>& body) {
        const uint64_t capabilities = GetParam().capabilities;
        const pid_t self = getpid();
        ChildOptions options;
        options.limit = std::chrono::seconds(280);
        const ChildResult child =
            RunInChild([&] { return RunInNamespaces(capabilities, body, self); }, options);
        EXPECT_TRUE(child.exited) << DescribeEnd(child);
        EXPECT_NE(kCapabilities, child.exitStatus) << "cannot set file capabilities on a copy in a tmpfs";
        EXPECT_EQ(0, child.exitStatus) << "the namespace's set-up failed at step " << child.exitStatus << "\n"
                                       << child.standardError;
        if (!child.exited || child.exitStatus != 0) return {};
        return Deserialise(child.standardOutput);
    }
};

// A plain run of the capable copy, the one the others are compared with.
Record ReferenceRun(const std::string& label = "reference") {
    Launch launch;
    launch.program = kCapableCopy;
    Record run = RunTool(launch);
    run["label"] = label;
    return run;
}

// ---------------------------------------------------------------------------
// The environment.

// How a row shows that its variables take effect where the loader's secure
// mode is off: the plain copy, run as the same user with them, ...
enum class Effect {
    /// ... loads the marker, which creates its file;
    CreatesMarker,
    /// ... finds the marker where it looks for the tool's libraries, and the
    /// loader names its folder on standard error;
    LoaderLooksInFolder,
    /// ... prints the blocks in a local time other than the clean run's;
    ChangesLocalTime,
    /// ... (the tool never takes the bus from its environment, whoever runs
    /// it): nothing to show.
    None,
};

struct EnvironmentRow {
    const char* name;
    std::vector<std::string> variables;
    Effect effect;
};

const std::vector<EnvironmentRow> kEnvironmentRows = {
    {"LD_PRELOAD by path", {"LD_PRELOAD=" + kMarkerLibrary}, Effect::CreatesMarker},
    {"LD_PRELOAD by name on LD_LIBRARY_PATH",
     {"LD_PRELOAD=liblystrel_marker.so", "LD_LIBRARY_PATH=" + kMarkerFolder},
     Effect::CreatesMarker},
    {"LD_AUDIT by path", {"LD_AUDIT=" + kMarkerLibrary}, Effect::CreatesMarker},
    {"LD_LIBRARY_PATH with a library of the tool's", {"LD_LIBRARY_PATH=" + kShadowFolder},
     Effect::LoaderLooksInFolder},
    {"TZ naming a zone file by path", {"TZ=" + kZoneFile}, Effect::ChangesLocalTime},
    {"TZ naming a zone file by path after a colon", {"TZ=:" + kZoneFile}, Effect::ChangesLocalTime},
    {"the buses named by the environment",
     {std::string("DBUS_SYSTEM_BUS_ADDRESS=unix:path=") + kSteeredBus,
      std::string("DBUS_SESSION_BUS_ADDRESS=unix:path=") + kSteeredBus,
      std::string("DBUS_STARTER_ADDRESS=unix:path=") + kSteeredBus, "DBUS_STARTER_BUS_TYPE=system"},
     Effect::None},
};

// The environment `base` with `variables` added, each in place of the
// entry of its name.
std::vector<std::string> WithVariables(const std::vector<std::string>& variables,
                                       const std::vector<std::string>& base = kCleanEnvironment) {
    std::vector<std::string> environment;
    for (const std::string& entry : base) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& variable : variables) replaced = replaced || variable.rfind(name, 0) == 0;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    return environment;
}

std::string MarkerOf(size_t row, const std::string& copy) {
    return std::string(kUserFolder) + "/marker-" + std::to_string(row) + "-" + copy;
}

// Standard error without the lines of the loader's own notes ("ERROR:
// ld.so: object ... cannot be preloaded ...: ignored."), which glibc writes
// before the program starts when it ignores a preloaded library.
std::string WithoutLoaderNotes(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    std::string kept;
    while (std::getline(lines, line))
        if (line.rfind("ERROR: ld.so: ", 0) != 0) kept += line + "\n";
    return kept;
}

bool Exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

TEST_P(CapableUser, TheEnvironmentLoadsNothingAndSteersNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a program built with AddressSanitizer refuses a preloaded library before its own runtime";
#endif
    struct stat zone;
    if (stat((std::string("/usr/share/zoneinfo/") + kFarZone).c_str(), &zone) != 0)
        LYSTREL_CANNOT_RUN("the zone " << kFarZone << " is not installed (tzdata)");
    const std::vector<Record> records = RunCase([](Sandbox& sandbox) {
        std::vector<Record> runs = {ReferenceRun()};
        Launch plainClean;
        plainClean.program = kPlainCopy;
        Record plainReference = RunTool(plainClean);
        plainReference["label"] = "plain reference";
        runs.push_back(plainReference);
        for (size_t row = 0; row < kEnvironmentRows.size(); ++row) {
            for (const std::string& copy : {kCapableCopy, kPlainCopy}) {
                const std::string name = copy == kCapableCopy ? "capable" : "plain";
                Launch launch;
                launch.program = copy;
                launch.environment = WithVariables({"LYSTREL_TEST_MARKER=" + MarkerOf(row, name)});
                launch.environment = WithVariables(kEnvironmentRows[row].variables, launch.environment);
                const unsigned steeredBefore = sandbox.steeredBus.Connections();
                Record run = RunTool(launch);
                run["label"] = name + " " + std::to_string(row);
                run["marker"] = Exists(MarkerOf(row, name)) ? "created" : "absent";
                run["steered"] = std::to_string(sandbox.steeredBus.Connections() - steeredBefore);
                runs.push_back(run);
            }
        }
        return runs;
    });
    ASSERT_FALSE(records.empty());
    const Record* ports = Find(records, "ports");
    const Record* reference = Find(records, "reference");
    const Record* plainReference = Find(records, "plain reference");
    ASSERT_TRUE(ports && reference && plainReference);
    ASSERT_EQ("0", Field(*reference, "status")) << Field(*reference, "error");
    const std::string expected = OwnBlocks(Field(*reference, "output"), *ports);
    // The capable run reads the blocks of root's process that holds the
    // sockets (pid 1 of the namespace); the plain copy cannot.
    EXPECT_EQ(std::set<long>{1}, OwnPids(Field(*reference, "output"), *ports)) << expected;
    EXPECT_EQ(std::set<long>{0}, OwnPids(Field(*plainReference, "output"), *ports))
        << Field(*plainReference, "output");

    for (size_t row = 0; row < kEnvironmentRows.size(); ++row) {
        const EnvironmentRow& cases = kEnvironmentRows[row];
        SCOPED_TRACE(cases.name);
        const Record* capable = Find(records, "capable " + std::to_string(row));
        const Record* plain = Find(records, "plain " + std::to_string(row));
        ASSERT_TRUE(capable && plain);
        EXPECT_EQ("0", Field(*capable, "status")) << Field(*capable, "error");
        EXPECT_EQ("", WithoutLoaderNotes(Field(*capable, "error")));
        EXPECT_EQ("absent", Field(*capable, "marker")) << "the capable run loaded the marker library";
        EXPECT_EQ("0", Field(*capable, "steered")) << "the capable run connected to the bus its environment named";
        EXPECT_EQ("0", Field(*plain, "steered")) << "the plain run connected to the bus its environment named";
        EXPECT_EQ(expected, OwnBlocks(Field(*capable, "output"), *ports));
        // Where the secure mode is off, the variables take effect: without
        // that the row would show nothing.
        switch (cases.effect) {
        case Effect::CreatesMarker:
            EXPECT_EQ("created", Field(*plain, "marker")) << "the plain run did not load the marker";
            break;
        case Effect::LoaderLooksInFolder:
            EXPECT_NE(std::string::npos, Field(*plain, "error").find(kShadowFolder))
                << "the plain run did not look in the folder: " << Field(*plain, "error");
            break;
        case Effect::ChangesLocalTime:
            EXPECT_EQ("0", Field(*plain, "status"));
            EXPECT_NE(OwnBlocks(Field(*plainReference, "output"), *ports), OwnBlocks(Field(*plain, "output"), *ports))
                << "the zone file did not change the plain run's local time";
            break;
        case Effect::None:
            EXPECT_EQ("0", Field(*plain, "status"));
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Resource limits.

struct LimitRow {
    const char* name;
    int resource;
    rlim_t value;
    /// Standard output to a file of the user's, instead of a memory file.
    bool toFile;
};

const LimitRow kLimitRows[] = {
    {"RLIMIT_NOFILE 4", RLIMIT_NOFILE, 4, false},
    {"RLIMIT_NOFILE 5", RLIMIT_NOFILE, 5, false},
    {"RLIMIT_NOFILE 6", RLIMIT_NOFILE, 6, false},
    {"RLIMIT_NOFILE 8", RLIMIT_NOFILE, 8, false},
    {"RLIMIT_NOFILE 12", RLIMIT_NOFILE, 12, false},
    {"RLIMIT_AS 16 MiB", RLIMIT_AS, 16u << 20, false},
    {"RLIMIT_AS 20 MiB", RLIMIT_AS, 20u << 20, false},
    {"RLIMIT_AS 28 MiB", RLIMIT_AS, 28u << 20, false},
    {"RLIMIT_NPROC 0", RLIMIT_NPROC, 0, false},
    {"RLIMIT_FSIZE 0", RLIMIT_FSIZE, 0, true},
    {"RLIMIT_FSIZE 100", RLIMIT_FSIZE, 100, true},
    {"RLIMIT_FSIZE 600", RLIMIT_FSIZE, 600, true},
    {"RLIMIT_FSIZE 1 MiB", RLIMIT_FSIZE, 1u << 20, true},
};

TEST_P(CapableUser, ResourceLimitsEndTheRunThroughItsFatalLineAndLeaveNothingLoaded) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a program built with AddressSanitizer reserves far more address space than the limits tried";
#endif
    const std::vector<Record> records = RunCase([](Sandbox&) {
        std::vector<Record> runs = {ReferenceRun()};
        const std::set<std::string> pinsBefore = Pins();
        for (size_t row = 0; row < std::size(kLimitRows); ++row) {
            const LimitRow& limit = kLimitRows[row];
            const std::set<uint32_t> programsBefore = UserPrograms();
            Launch launch;
            launch.program = kCapableCopy;
            launch.limits = {{limit.resource, limit.value}};
            const std::string file = std::string(kUserFolder) + "/report-" + std::to_string(row);
            if (limit.toFile) launch.output = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            Record run = RunTool(launch);
            if (limit.toFile) {
                close(launch.output);
                std::ifstream written(file, std::ios::binary);
                std::stringstream text;
                text << written.rdbuf();
                run["output"] = text.str();
            }
            run["label"] = limit.name;
            for (const auto& [name, value] : LeftInKernel(programsBefore, pinsBefore)) run[name] = value;
            runs.push_back(run);
        }
        return runs;
    });
    ASSERT_FALSE(records.empty());
    const Record* ports = Find(records, "ports");
    const Record* reference = Find(records, "reference");
    ASSERT_TRUE(ports && reference);
    ASSERT_EQ("0", Field(*reference, "status")) << Field(*reference, "error");
    const std::string referenceOutput = Field(*reference, "output");
    const std::string expected = OwnBlocks(referenceOutput, *ports);
    for (const LimitRow& limit : kLimitRows) {
        SCOPED_TRACE(limit.name);
        const Record* run = Find(records, limit.name);
        ASSERT_TRUE(run);
        const std::string output = Field(*run, "output");
        EXPECT_EQ("", Field(*run, "error")) << "standard error";
        EXPECT_EQ("", Field(*run, "leftPrograms")) << "programs of the run still loaded";
        EXPECT_EQ("", Field(*run, "leftLinks")) << "links of the run still in the kernel";
        EXPECT_EQ("", Field(*run, "newPins")) << "pinned by the run";
        if (limit.toFile) {
            // Nothing is left to say a write failure through: a report that
            // does not fit ends with status 1 and what fitted of it.
            EXPECT_LE(output.size(), limit.value);
            EXPECT_EQ(referenceOutput.substr(0, output.size()), output) << "not the start of the report";
            EXPECT_EQ(referenceOutput.size() <= limit.value ? "0" : "1", Field(*run, "status"));
            continue;
        }
        EXPECT_EQ("", JudgeEnding(*run)) << output;
        if (Field(*run, "status") == "0") {
            EXPECT_EQ(expected, OwnBlocks(output, *ports));
        }
    }
}

// Every descriptor limit from 3 on, and address-space limits around what a
// run needs: on one processor the walk reads after the table, on all of them
// it reads beside it in threads of its own. Either way the run must end the
// same: the same status, the same fatal line, or the same blocks of the
// case's own sockets.
TEST_P(CapableUser, LimitsEndTheRunTheSameOnOneProcessorAndOnAll) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a program built with AddressSanitizer reserves far more address space than the limits tried";
#endif
    cpu_set_t processors;
    if (sched_getaffinity(0, sizeof processors, &processors) != 0 || CPU_COUNT(&processors) < 2)
        GTEST_SKIP() << "this test may use one processor only, so there is no second way to compare";
    std::vector<std::pair<std::string, std::pair<int, rlim_t>>> limits;
    for (rlim_t descriptors = 3; descriptors <= 12; ++descriptors)
        limits.push_back({"RLIMIT_NOFILE " + std::to_string(descriptors), {RLIMIT_NOFILE, descriptors}});
    for (rlim_t mebibytes : {12, 16, 20, 24, 28, 40})
        limits.push_back({"RLIMIT_AS " + std::to_string(mebibytes) + " MiB", {RLIMIT_AS, mebibytes << 20}});
    const std::vector<Record> records = RunCase([&limits](Sandbox&) {
        std::vector<Record> runs;
        for (const auto& [name, limit] : limits)
            for (const bool one : {true, false}) {
                Launch launch;
                launch.program = kCapableCopy;
                launch.limits = {limit};
                launch.oneProcessor = one;
                Record run = RunTool(launch);
                run["label"] = name + (one ? " one" : " all");
                runs.push_back(run);
            }
        return runs;
    });
    ASSERT_FALSE(records.empty());
    const Record* ports = Find(records, "ports");
    ASSERT_TRUE(ports);
    for (const auto& [name, limit] : limits) {
        SCOPED_TRACE(name);
        const Record* one = Find(records, name + " one");
        const Record* all = Find(records, name + " all");
        ASSERT_TRUE(one && all);
        // Under the lowest limits the loader itself cannot open the
        // program's libraries (status 127, its words on standard error):
        // that too must be the same both ways.
        if (Field(*one, "status") != "127") {
            EXPECT_EQ("", JudgeEnding(*one)) << Field(*one, "output");
            EXPECT_EQ("", Field(*one, "error"));
        }
        EXPECT_EQ(Field(*one, "error"), Field(*all, "error"));
        ASSERT_EQ(Field(*one, "status"), Field(*all, "status")) << Field(*one, "output") << "\n---\n"
                                                                << Field(*all, "output");
        const std::string oneOutput = Field(*one, "output");
        const std::string allOutput = Field(*all, "output");
        if (Field(*one, "status") == "0") {
            EXPECT_EQ(OwnBlocks(oneOutput, *ports), OwnBlocks(allOutput, *ports));
        } else {
            EXPECT_EQ(LastLine(oneOutput), LastLine(allOutput));
        }
    }
}

// ---------------------------------------------------------------------------
// Descriptors passed in.

struct DescriptorRow {
    const char* name;
    Input input;
    /// Whether the run inherits a file of the user's open for writing, an
    /// open folder and a listening socket.
    bool inherits;
};

const DescriptorRow kDescriptorRows[] = {
    {"extra descriptors", Input::DevNull, true},
    {"extra descriptors, standard input closed", Input::Closed, true},
    {"extra descriptors, standard input a folder", Input::Directory, true},
    {"standard input closed", Input::Closed, false},
    {"standard input a folder", Input::Directory, false},
};

constexpr const char kUserFileText[] = "the user's own file\n";

TEST_P(CapableUser, InheritedDescriptorsAreLeftAsTheyWere) {
    const std::vector<Record> records = RunCase([](Sandbox&) {
        std::vector<Record> runs = {ReferenceRun()};
        for (const DescriptorRow& row : kDescriptorRows) {
            const std::string file = std::string(kUserFolder) + "/own-" + std::to_string(runs.size());
            Launch launch;
            launch.program = kCapableCopy;
            launch.input = row.input;
            LoopbackSocket listener;
            int userFile = -1;
            int folder = -1;
            if (row.inherits) {
                std::ofstream(file) << kUserFileText;
                if (chown(file.c_str(), kUser, kUser) != 0) continue;
                userFile = open(file.c_str(), O_WRONLY | O_CLOEXEC);
                folder = open(kUserFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                listener = OpenTcpListener(false);
                launch.inherited = {userFile, folder, listener.fd};
            }
            struct stat before = {};
            if (row.inherits) fstat(userFile, &before);
            Record run = RunTool(launch);
            run["label"] = row.name;
            if (row.inherits) {
                struct stat after = {};
                fstat(userFile, &after);
                std::ifstream read(file);
                std::stringstream text;
                text << read.rdbuf();
                run["file"] = text.str();
                run["fileChanged"] = before.st_mtim.tv_sec != after.st_mtim.tv_sec ||
                                             before.st_mtim.tv_nsec != after.st_mtim.tv_nsec ||
                                             lseek(userFile, 0, SEEK_CUR) != 0
                                         ? "yes"
                                         : "no";
                run["listener"] = std::to_string(listener.port);
                close(userFile);
                close(folder);
                CloseSocket(listener);
            }
            runs.push_back(run);
        }
        return runs;
    });
    ASSERT_FALSE(records.empty());
    const Record* ports = Find(records, "ports");
    const Record* reference = Find(records, "reference");
    ASSERT_TRUE(ports && reference);
    ASSERT_EQ("0", Field(*reference, "status")) << Field(*reference, "error");
    const std::string expected = OwnBlocks(Field(*reference, "output"), *ports);
    for (const DescriptorRow& row : kDescriptorRows) {
        SCOPED_TRACE(row.name);
        const Record* run = Find(records, row.name);
        ASSERT_TRUE(run) << "the row's file could not be made";
        EXPECT_EQ("0", Field(*run, "status")) << Field(*run, "error");
        EXPECT_EQ("", Field(*run, "error"));
        EXPECT_EQ(expected, OwnBlocks(Field(*run, "output"), *ports));
        if (!row.inherits) continue;
        EXPECT_EQ(kUserFileText, Field(*run, "file"));
        EXPECT_EQ("no", Field(*run, "fileChanged")) << "the file was written or its offset moved";
        // The listener the run holds itself is listed like any other.
        EXPECT_EQ(1u, BlocksWithPort(ParseReport(Field(*run, "output")), kTcp4, std::stoi(Field(*run, "listener")))
                          .size())
            << Field(*run, "output");
    }
}

// ---------------------------------------------------------------------------
// A run stopped and ended while the owner iterator is loaded.

// How a caught run is ended.
struct EndingRow {
    const char* name;
    /// Sent while the run is stopped, before SIGCONT; 0: SIGCONT alone, and
    /// the run finishes.
    int signal;
};

const EndingRow kEndingRows[] = {
    {"SIGKILL", SIGKILL}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGCONT", 0},
    {"SIGKILL again", SIGKILL}, {"SIGCONT again", 0},
};

// How often a round starts a run again when the run ended before it was
// caught with its program loaded.
constexpr int kAttempts = 100;

// Starts runs until one is caught with a program named socket_holders of
// user 65534 loaded: its descriptors are polled without a pause, and at the
// first link or iterator among them it is stopped and the kernel's programs
// read; until the program is there it is let go on again. The caught run is
// ended as the row says and reaped, and the kernel read again.
Record CatchAndEnd(const EndingRow& row) {
    Record record;
    record["label"] = row.name;
    const std::set<std::string> pinsBefore = Pins();
    bool sawBpf = false;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const std::set<uint32_t> programsBefore = UserPrograms();
        Launch launch;
        launch.program = kCapableCopy;
        StartedRun run = Start(launch);
        if (!run.whyNot.empty() || !run.handle.valid()) return Finish(run);
        std::set<uint32_t> caught;
        while (!run.handle.Ended()) {
            if (!HoldsBpfObject(run.pid, kAttachedIterator)) continue;
            sawBpf = true;
            if (!run.handle.Signal(SIGSTOP)) break;
            siginfo_t info = {};
            if (waitid(P_PIDFD, static_cast<id_t>(run.handle.fd()), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
                info.si_code != CLD_STOPPED)
                break;
            for (uint32_t id : UserPrograms(kIteratorProgram))
                if (programsBefore.count(id) == 0) caught.insert(id);
            if (!caught.empty()) break;
            run.handle.Signal(SIGCONT);
        }
        if (caught.empty()) {
            run.handle.Signal(SIGCONT);
            Finish(run);
            continue;
        }
        if (row.signal != 0) run.handle.Signal(row.signal);
        run.handle.Signal(SIGCONT);
        Record end = Finish(run);
        for (const auto& [name, value] : end) record[name] = value;
        for (const auto& [name, value] : LeftInKernel(programsBefore, pinsBefore)) record[name] = value;
        std::set<uint32_t> stillThere;
        for (uint32_t id : UserPrograms(kIteratorProgram))
            if (caught.count(id) != 0) stillThere.insert(id);
        record["caught"] = Join(caught);
        record["caughtLeft"] = Join(stillThere);
        record["attempts"] = std::to_string(attempt);
        return record;
    }
    record["caught"] = "";
    record["sawBpf"] = sawBpf ? "yes" : "no";
    return record;
}

// A run of a set that has no business with BPF, its descriptors polled
// from start to end.
Record WatchForBpf() {
    const std::set<uint32_t> programsBefore = UserPrograms();
    const std::set<std::string> pinsBefore = Pins();
    Launch launch;
    launch.program = kCapableCopy;
    StartedRun run = Start(launch);
    bool sawBpf = false;
    while (run.handle.valid() && !run.handle.Ended()) sawBpf = HoldsBpfObject(run.pid) || sawBpf;
    Record record = Finish(run);
    record["label"] = "watched";
    record["sawBpf"] = sawBpf ? "yes" : "no";
    for (const auto& [name, value] : LeftInKernel(programsBefore, pinsBefore)) record[name] = value;
    return record;
}

TEST_P(CapableUser, ARunEndedWhileTheIteratorIsLoadedLeavesNothingInTheKernel) {
    if (!GetParam().loadsIterator) {
        const std::vector<Record> records = RunCase([](Sandbox&) { return std::vector<Record>{WatchForBpf()}; });
        ASSERT_FALSE(records.empty());
        const Record* run = Find(records, "watched");
        ASSERT_TRUE(run);
        EXPECT_EQ("0", Field(*run, "status")) << Field(*run, "error");
        EXPECT_EQ("no", Field(*run, "sawBpf")) << "the run held a BPF object";
        EXPECT_EQ("", Field(*run, "leftPrograms")) << "programs of the run still loaded";
        return;
    }
    // Whether this kernel lets root load the iterator at all.
    const int iterator = OpenSocketHoldersIterator();
    if (iterator < 0) LYSTREL_CANNOT_RUN("the kernel refuses the owner iterator: " << std::strerror(errno));
    close(iterator);

    const std::vector<Record> records = RunCase([](Sandbox&) {
        std::vector<Record> rounds;
        for (const EndingRow& row : kEndingRows) rounds.push_back(CatchAndEnd(row));
        return rounds;
    });
    ASSERT_FALSE(records.empty());
    const Record* ports = Find(records, "ports");
    ASSERT_TRUE(ports);
    std::string notCaught;
    for (const EndingRow& row : kEndingRows) {
        SCOPED_TRACE(row.name);
        const Record* round = Find(records, row.name);
        ASSERT_TRUE(round);
        if (Field(*round, "caught").empty()) {
            notCaught += std::string(" ") + row.name + (Field(*round, "sawBpf") == "yes" ? "" : " (no link seen)");
            continue;
        }
        std::cout << row.name << ": caught program " << Field(*round, "caught") << " at attempt "
                  << Field(*round, "attempts") << ", ended with " << Field(*round, "status") << std::endl;
        if (row.signal == 0) {
            EXPECT_EQ("", JudgeEnding(*round)) << Field(*round, "output");
        } else {
            EXPECT_EQ("signal " + std::to_string(row.signal), Field(*round, "status")) << Field(*round, "output");
        }
        EXPECT_EQ("", Field(*round, "caughtLeft")) << "the caught program is still loaded";
        EXPECT_EQ("", Field(*round, "leftPrograms")) << "programs of the run still loaded";
        EXPECT_EQ("", Field(*round, "leftLinks")) << "links of the run still in the kernel";
        EXPECT_EQ("", Field(*round, "newPins")) << "pinned by the run";
    }
    if (!notCaught.empty())
        LYSTREL_CANNOT_RUN("no run was caught with " << kIteratorProgram << " loaded in " << kAttempts
                                                     << " attempts in the rounds:" << notCaught);
}

INSTANTIATE_TEST_SUITE_P(Sets, CapableUser, testing::ValuesIn(kCapabilitySets),
                         [](const testing::TestParamInfo<CapabilitySet>& info) { return info.param.name; });

}  // namespace
}  // namespace lystrel::test
