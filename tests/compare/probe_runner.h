// Runs a probe on a list of cases: the Linux probe natively, the Windows
// probe under the host's 64-bit Wine or under the 32-bit Wine of the i386
// root (scripts/wine.sh).
#pragma once

#include <string>
#include <vector>

namespace lystrel::test {

/// What one run of a probe gave.
struct ProbeRun {
    bool ok = false;           // the probe ran and exited with status 0
    std::string error;         // why not, when not ok
    std::vector<std::string> lines;  // standard output, one entry a line, CR removed
    double seconds = 0;
};

/// Runs `argv` with the cases on standard input, this process's environment
/// plus `environment` (NAME=VALUE entries), and collects its output lines.
ProbeRun RunProbe(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::vector<std::string>& cases);

}  // namespace lystrel::test
