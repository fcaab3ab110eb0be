// Runs a program as a user would from a shell and collects what it did.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lystrel::test {

enum class StdoutTarget {
    /// Read to the end.
    Capture,
    /// A pipe whose read end is closed before the program starts.
    ClosedPipe,
    /// A pipe shrunk to SmallestPipeCapacity() bytes, from which one line is
    /// read before the read end is closed: a report longer than that line and
    /// the pipe's capacity is still being written when the reader goes away.
    FirstLineOnly,
    /// /dev/full.
    FullDevice,
};

struct ProgramRun {
    bool started = false;
    bool exited = false;
    int exitStatus = -1;
    int signal = 0;
    std::string out;
    std::string err;
    /// The capacity of the standard output pipe (FirstLineOnly), else 0.
    size_t pipeCapacity = 0;
};

/// The capacity of a pipe shrunk as far as the kernel allows (one page), or 0
/// when the pipe cannot be made or shrunk.
size_t SmallestPipeCapacity();

/// Runs `path` with `arguments`, standard input from /dev/null, standard
/// error captured, SIGPIPE at its default, and waits for it to end.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                      StdoutTarget target = StdoutTarget::Capture);

}  // namespace lystrel::test
