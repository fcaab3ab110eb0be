// Child processes for the tests: fork, then exec a program or call a function;
// standard input, output and error in memory files (a child never blocks on
// a full pipe), or standard output at the target a test asks for; a bounded
// wait on a pid file descriptor.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace lystrel::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Reads the whole content of a memory file from its start.
std::string ReadAll(int fd) {
    std::string content;
    if (lseek(fd, 0, SEEK_SET) < 0) return content;
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return content;
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

// Milliseconds left until the deadline, at least 0.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads up to and with the first line end, or until the deadline.
std::string ReadLine(int fd, Clock::time_point deadline) {
    std::string line;
    char c;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return line;
        const ssize_t count = read(fd, &c, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return line;
        line.push_back(c);
        if (c == '\n') return line;
    }
}

// Shrinks the pipe whose end is fd to its least capacity; that capacity, or 0.
std::size_t ShrinkPipe(int fd) {
    // The kernel rounds any size up to one page.
    if (fcntl(fd, F_SETPIPE_SZ, 1) < 0) return 0;
    const int capacity = fcntl(fd, F_GETPIPE_SZ);
    return capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
}

// This process's environment with the given entries added or replaced.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> byName;
    std::vector<std::string> order;
    auto put = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('='));
        if (byName.find(name) == byName.end()) order.push_back(name);
        byName[name] = entry;
    };
    for (char** entry = environ; *entry != nullptr; ++entry) put(*entry);
    for (const std::string& entry : extra) put(entry);
    std::vector<std::string> merged;
    for (const std::string& name : order) merged.push_back(byName[name]);
    return merged;
}

std::vector<char*> PointerArray(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Waits for the child to end, at most until the deadline. False on timeout.
bool WaitUntil(int pidFd, Clock::time_point deadline) {
    for (;;) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0) return false;
        pollfd entry{pidFd, POLLIN, 0};
        const int ready = poll(&entry, 1, left);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// The descriptors one run sets up before the fork.
struct Plumbing {
    int input = -1;     // memory file holding the standard input, or -1 for /dev/null
    int output = -1;    // memory file for Capture
    int error = -1;     // memory file for standard error
    int pipeRead = -1;  // ClosedPipe (closed at once) and FirstLineOnly
    int pipeWrite = -1;
    int execReport[2] = {-1, -1};

    ~Plumbing() {
        for (int fd : {input, output, error, pipeRead, pipeWrite, execReport[0], execReport[1]})
            if (fd >= 0) close(fd);
    }
};

// In the child: points descriptors 0, 1 and 2 where the options say, sets
// SIGPIPE and the working folder. False when a step failed (errno says why).
bool SetUpChild(const ChildOptions& options, const Plumbing& plumbing) {
    const int input = plumbing.input >= 0 ? plumbing.input : open("/dev/null", O_RDONLY);
    if (input < 0 || dup2(input, STDIN_FILENO) < 0) return false;
    switch (options.standardOutput) {
    case StdoutTarget::Capture:
        if (dup2(plumbing.output, STDOUT_FILENO) < 0) return false;
        break;
    case StdoutTarget::ClosedPipe:
    case StdoutTarget::FirstLineOnly:
        if (dup2(plumbing.pipeWrite, STDOUT_FILENO) < 0) return false;
        break;
    case StdoutTarget::FullDevice: {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, STDOUT_FILENO) < 0) return false;
        break;
    }
    case StdoutTarget::Closed:
        close(STDOUT_FILENO);
        break;
    }
    if (dup2(plumbing.error, STDERR_FILENO) < 0) return false;
    signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    return options.workDir.empty() || chdir(options.workDir.c_str()) == 0;
}

// Tells the parent why the child could not start, and ends the child.
[[noreturn]] void ReportStartFailure(int reportFd) {
    const int code = errno;
    (void)!write(reportFd, &code, sizeof code);
    _exit(127);
}

// Before the fork: the memory files and pipes the options ask for. False,
// with result.error set, when one cannot be made.
bool PreparePlumbing(const ChildOptions& options, Plumbing& plumbing, ChildResult& result) {
    plumbing.error = memfd_create("child-stderr", MFD_CLOEXEC);
    if (plumbing.error < 0 || pipe2(plumbing.execReport, O_CLOEXEC) != 0) {
        result.error = ErrnoText("memfd_create/pipe2");
        return false;
    }
    if (!options.standardInput.empty()) {
        plumbing.input = memfd_create("child-stdin", MFD_CLOEXEC);
        const std::string& text = options.standardInput;
        if (plumbing.input < 0 ||
            write(plumbing.input, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            lseek(plumbing.input, 0, SEEK_SET) != 0) {
            result.error = ErrnoText("the child's standard input");
            return false;
        }
    }
    switch (options.standardOutput) {
    case StdoutTarget::Capture:
        plumbing.output = memfd_create("child-stdout", MFD_CLOEXEC);
        if (plumbing.output < 0) {
            result.error = ErrnoText("memfd_create");
            return false;
        }
        break;
    case StdoutTarget::ClosedPipe:
    case StdoutTarget::FirstLineOnly: {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            result.error = ErrnoText("pipe2");
            return false;
        }
        plumbing.pipeRead = ends[0];
        plumbing.pipeWrite = ends[1];
        if (options.standardOutput == StdoutTarget::ClosedPipe) {
            // Closed before the child exists, so that its first write already
            // finds no reader.
            close(plumbing.pipeRead);
            plumbing.pipeRead = -1;
        } else {
            result.pipeCapacity = ShrinkPipe(plumbing.pipeWrite);
            if (result.pipeCapacity == 0) {
                result.error = ErrnoText("F_SETPIPE_SZ");
                return false;
            }
        }
        break;
    }
    case StdoutTarget::FullDevice:
    case StdoutTarget::Closed:
        break;
    }
    return true;
}

// In the child, after the fork: sets it up and runs `start`, which never
// returns. For a function child (inProcess), the child's stdout stream is
// first opened afresh, and the environment entries are set in the child.
[[noreturn]] void StartInChild(const ChildOptions& options, bool inProcess, const Plumbing& plumbing,
                               const std::function<void(int reportFd)>& start) {
    const int reportFd = plumbing.execReport[1];
    if (inProcess) {
        // A stream nothing has used, as in a new program: on a stream in use
        // the C library would not give setvbuf's buffer its whole size. It
        // takes descriptor 1 again, which the set-up then points at the
        // target.
        if (std::freopen("/dev/null", "w", stdout) == nullptr || fileno(stdout) != STDOUT_FILENO)
            ReportStartFailure(reportFd);
        for (const std::string& entry : options.environment) {
            const size_t equals = entry.find('=');
            if (equals == std::string::npos ||
                setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1) != 0)
                ReportStartFailure(reportFd);
        }
    }
    if (!SetUpChild(options, plumbing)) ReportStartFailure(reportFd);
    start(reportFd);
    _exit(127);
}

// Waits for the child to end, killing it at the deadline (or when it cannot
// be watched); gives its wait status.
int AwaitEnd(pid_t pid, Clock::time_point deadline, ChildResult& result) {
    // A descriptor that becomes readable when the child ends (the system call
    // directly: some C libraries declare no wrapper for C++).
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0) {
        result.error = ErrnoText("pidfd_open");
        kill(pid, SIGKILL);
    } else if (!WaitUntil(pidFd, deadline)) {
        result.timedOut = true;
        kill(pid, SIGKILL);
    }
    if (pidFd >= 0) close(pidFd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The whole run; `start` runs in the child after its set-up and never
// returns.
ChildResult Run(const std::string& what, const ChildOptions& options, bool inProcess,
                const std::function<void(int reportFd)>& start) {
    ChildResult result;
    Plumbing plumbing;
    if (!PreparePlumbing(options, plumbing, result)) return result;

    // Whatever this process still buffers would otherwise be inherited.
    std::fflush(nullptr);
    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline = started + options.limit;
    const pid_t pid = fork();
    if (pid == 0) StartInChild(options, inProcess, plumbing, start);
    close(plumbing.execReport[1]);
    plumbing.execReport[1] = -1;
    if (pid < 0) {
        result.error = ErrnoText("fork");
        return result;
    }
    result.pid = pid;
    if (plumbing.pipeWrite >= 0) {
        close(plumbing.pipeWrite);
        plumbing.pipeWrite = -1;
    }

    // The report pipe closes on a successful exec (or when the function
    // child ends); otherwise it carries errno.
    int startError = 0;
    ssize_t got;
    do {
        got = read(plumbing.execReport[0], &startError, sizeof startError);
    } while (got < 0 && errno == EINTR);

    if (options.standardOutput == StdoutTarget::FirstLineOnly) {
        result.standardOutput = ReadLine(plumbing.pipeRead, deadline);
        close(plumbing.pipeRead);
        plumbing.pipeRead = -1;
    }
    const int status = AwaitEnd(pid, deadline, result);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);

    if (got == static_cast<ssize_t>(sizeof startError)) {
        errno = startError;
        result.error = ErrnoText("cannot start " + what);
    } else {
        result.started = true;
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    if (plumbing.output >= 0) result.standardOutput = ReadAll(plumbing.output);
    result.standardError = ReadAll(plumbing.error);
    return result;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) {
        ChildResult result;
        result.error = "no program to run";
        return result;
    }
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = MergedEnvironment(options.environment);
    std::vector<char*> argumentPointers = PointerArray(arguments);
    std::vector<char*> environmentPointers = PointerArray(environment);
    return Run(argv[0], options, false, [&](int reportFd) {
        execve(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
        ReportStartFailure(reportFd);
    });
}

ChildResult RunInChild(const std::function<int()>& body, const ChildOptions& options) {
    return Run("the child function", options, true, [&](int reportFd) {
        // Started: the parent stops waiting for a start failure.
        close(reportFd);
        _exit(body());
    });
}

bool WriteAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

std::string DescribeEnd(const ChildResult& result) {
    if (!result.error.empty()) return result.error;
    if (result.timedOut) return "killed after the time limit (" + std::to_string(result.elapsed.count()) + " ms)";
    if (result.exited) return "exit status " + std::to_string(result.exitStatus);
    return "ended by signal " + std::to_string(result.signal);
}

std::size_t SmallestPipeCapacity() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return 0;
    const std::size_t capacity = ShrinkPipe(ends[1]);
    close(ends[0]);
    close(ends[1]);
    return capacity;
}

}  // namespace lystrel::test
