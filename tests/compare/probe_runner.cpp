// Child processes for the comparison: the cases go through a temporary file
// on standard input, the answers into another, so that neither side can
// block on a full pipe.
#include "probe_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace lystrel::test {
namespace {

std::string TempPath(const char* what) {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                          "/lystrel-compare-" + what + "-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return "";
    close(fd);
    return pattern;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> byName;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        byName[text.substr(0, text.find('='))] = text;
    }
    for (const std::string& entry : extra) byName[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> merged;
    for (const auto& pair : byName) merged.push_back(pair.second);
    return merged;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProbeRun RunProbe(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::vector<std::string>& cases) {
    ProbeRun run;
    const std::string input = TempPath("in");
    const std::string output = TempPath("out");
    const std::string errors = TempPath("err");
    if (input.empty() || output.empty() || errors.empty()) {
        run.error = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return run;
    }
    {
        std::ofstream file(input, std::ios::binary);
        for (const std::string& line : cases) file << line << '\n';
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_TRUNC, 0);
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = Environment(environment);
    auto argumentPointers = Pointers(arguments);
    auto variablePointers = Pointers(variables);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, arguments[0].c_str(), &actions, nullptr, argumentPointers.data(), variablePointers.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0) {
        run.error = "cannot start " + arguments[0] + ": " + std::strerror(spawned);
    } else if (waitpid(pid, &status, 0) < 0) {
        run.error = std::string("waitpid: ") + std::strerror(errno);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream file(errors);
        std::stringstream text;
        text << file.rdbuf();
        run.error = arguments[0] + " ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                    (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")" : "") +
                    "; standard error:\n" + text.str().substr(0, 2000);
    } else {
        run.ok = true;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream file(output, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.lines.push_back(line);
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
    std::remove(errors.c_str());
    return run;
}

}  // namespace lystrel::test
