// Runs a program, or a function of the test, as a child process and collects
// its output and how it ended. The one way the tests start child processes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lystrel::test {

/// Where the child's standard output goes.
enum class StdoutTarget {
    /// A memory file, read to the end after the child has ended.
    Capture,
    /// A pipe whose read end is closed before the child starts: every write
    /// finds no reader.
    ClosedPipe,
    /// A pipe shrunk to its least capacity (ChildResult::pipeCapacity), from
    /// which one line is read before the read end is closed, while the child
    /// may still be writing.
    FirstLineOnly,
    /// /dev/full: every write fails with ENOSPC.
    FullDevice,
    /// No descriptor 1 at all: every write fails with EBADF.
    Closed,
};

/// How to run the child.
struct ChildOptions {
    /// NAME=VALUE entries added to (or replacing those of) this process's environment.
    std::vector<std::string> environment;
    /// The child's working folder; empty: this process's.
    std::string workDir;
    /// A child that runs longer is killed by its pid and reported as timed out.
    std::chrono::seconds limit{300};
    /// The text on the child's standard input; empty: /dev/null.
    std::string standardInput;
    StdoutTarget standardOutput = StdoutTarget::Capture;
    /// SIGPIPE ignored in the child (as the program itself does), instead of
    /// at its default.
    bool ignoreSigpipe = false;
};

/// What one child process run produced.
struct ChildResult {
    bool started = false;   // false: the child could not be started (see error)
    int pid = 0;            // the child's process id, once forked
    bool timedOut = false;  // true: the child outlived the limit and was killed
    bool exited = false;    // true: the child ended through exit; exitStatus is valid
    int exitStatus = -1;
    int signal = 0;         // the signal that ended the child, when it did not exit
    std::string standardOutput;  // all of it for Capture, the line read for FirstLineOnly
    std::string standardError;
    std::string error;      // why the run failed, when it did
    std::chrono::milliseconds elapsed{0};
    std::size_t pipeCapacity = 0;  // FirstLineOnly: the pipe's capacity
};

/// Runs argv[0] (a path) with argv. Standard error is collected apart from
/// standard output.
ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

/// Runs body in a forked child that ends with _exit(body()), so that nothing
/// the C runtime still buffers at exit leaves the child. The child's stdout
/// stream is a fresh one that nothing has used yet, as in a new program.
ChildResult RunInChild(const std::function<int()>& body, const ChildOptions& options = {});

/// Writes the whole text to the descriptor, as a child run by RunInChild
/// reports back on its standard output; false when a write fails.
bool WriteAll(int fd, const std::string& text);

/// A one-line description of how the child ended, for failure messages.
std::string DescribeEnd(const ChildResult& result);

/// The least capacity this kernel gives a pipe (one page), or 0.
std::size_t SmallestPipeCapacity();

}  // namespace lystrel::test
