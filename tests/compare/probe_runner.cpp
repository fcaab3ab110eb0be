// A probe run for the comparison: the cases on standard input, the answers
// from standard output, through the tests' child runner (memory files, so
// that neither side can block on a full pipe).
#include "probe_runner.h"

#include <chrono>
#include <sstream>

#include "child_process.h"

namespace lystrel::test {

ProbeRun RunProbe(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::vector<std::string>& cases) {
    ProbeRun run;
    lystrel::test::ChildOptions options;
    options.environment = environment;
    for (const std::string& line : cases) options.standardInput += line + '\n';
    // A long comparison (LYSTREL_COMPARE_CASES) may run many thousands of
    // cases under the emulated 32-bit Wine.
    options.limit = std::chrono::hours(2);
    const lystrel::test::ChildResult child = lystrel::test::RunChild(argv, options);
    run.seconds = std::chrono::duration<double>(child.elapsed).count();
    if (!child.started || !child.exited || child.exitStatus != 0) {
        run.error = argv[0] + ": " + lystrel::test::DescribeEnd(child) + "; standard error:\n" +
                    child.standardError.substr(0, 2000);
    } else {
        run.ok = true;
    }
    std::istringstream output(child.standardOutput);
    for (std::string line; std::getline(output, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.lines.push_back(line);
    }
    return run;
}

}  // namespace lystrel::test
