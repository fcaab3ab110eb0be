/*
 * Runs a program in a forked child with standard input from /dev/null, standard error in an
 * unnamed temporary file and standard output routed by StdoutTarget, then reports how it ended in
 * a ProgramRun. The parent reads standard output before waitpid, so a child that fills the pipe is
 * never left blocked. It rereads standard error from the file's start afterwards. ShrinkPipe gives
 * SmallestPipeCapacity and the FirstLineOnly pipe the same capacity.
 */
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lystrel::test {
namespace {

// Retries reads interrupted by a signal; stops at end of file or any other error and returns what
// came so far.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return text;
        text.append(buffer, static_cast<size_t>(count));
    }
}

// Reads one byte at a time so it stops right after the first newline; without a newline it returns
// everything up to end of file.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    for (;;) {
        const ssize_t count = read(fd, &c, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return line;
        line.push_back(c);
        if (c == '\n') return line;
    }
}

// Shrinks the pipe whose end is `fd` to its least capacity; that capacity,
// or 0.
size_t ShrinkPipe(int fd) {
    // The kernel rounds any size up to one page.
    if (fcntl(fd, F_SETPIPE_SZ, 1) < 0) return 0;
    const int capacity = fcntl(fd, F_GETPIPE_SZ);
    return capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

}  // namespace

size_t SmallestPipeCapacity() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return 0;
    const size_t capacity = ShrinkPipe(ends[1]);
    close(ends[0]);
    close(ends[1]);
    return capacity;
}

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& arguments, StdoutTarget target) {
    ProgramRun run;
    int out[2] = {-1, -1};
    if (target != StdoutTarget::FullDevice && pipe2(out, O_CLOEXEC) != 0) return run;
    if (target == StdoutTarget::FirstLineOnly) {
        run.pipeCapacity = ShrinkPipe(out[1]);
        if (run.pipeCapacity == 0) {
            close(out[0]);
            close(out[1]);
            return run;
        }
    }
    // Closed before the child exists, so that its first write already finds
    // no reader.
    if (target == StdoutTarget::ClosedPipe) {
        close(out[0]);
        out[0] = -1;
    }
    // Standard error goes to a file, not a pipe, so the child cannot block on it while the parent
    // reads standard output.
    FILE* errFile = tmpfile();
    if (errFile == nullptr) return run;

    std::vector<std::string> argv0 = {path};
    argv0.insert(argv0.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv0) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) return run;
    if (child == 0) {
        // An ignored SIGPIPE would stay ignored across execv, so it is reset so that the child
        // dies of it on a closed pipe.
        signal(SIGPIPE, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        // Exit 126 marks a failed redirection, apart from 127 for a failed execv.
        if (in < 0 || dup2(in, 0) < 0) _exit(126);
        const int stdoutFd = target == StdoutTarget::FullDevice ? open("/dev/full", O_WRONLY) : out[1];
        if (stdoutFd < 0 || dup2(stdoutFd, 1) < 0 || dup2(fileno(errFile), 2) < 0) _exit(126);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    run.started = true;
    // The parent's copy of the write end must go, or reads would never see end of file.
    if (out[1] >= 0) close(out[1]);
    switch (target) {
    case StdoutTarget::Capture:
        run.out = ReadAll(out[0]);
        break;
    case StdoutTarget::ClosedPipe:
        break;
    case StdoutTarget::FirstLineOnly:
        run.out = ReadLine(out[0]);
        break;
    case StdoutTarget::FullDevice:
        break;
    }
    if (out[0] >= 0) close(out[0]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exited = true;
        run.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    fflush(errFile);
    // The child's writes moved the file offset it shares with this FILE, so reading must restart
    // from offset 0.
    lseek(fileno(errFile), 0, SEEK_SET);
    run.err = ReadAll(fileno(errFile));
    fclose(errFile);
    return run;
}

}  // namespace lystrel::test
