// Program lookup along PATH, as a shell does it.
#include "program_lookup.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace lystrel::test {

std::optional<std::string> FindProgram(const std::string& name,
                                       const std::vector<std::string>& fallbacks) {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        // An empty PATH entry means the current directory, as in a shell: with PATH "/bin::" the
        // candidates are "/bin/name", then "./name".
        std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    // Fallbacks are tried only when no PATH directory has a match; with PATH unset, only they are
    // tried.
    for (const std::string& candidate : fallbacks) {
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace lystrel::test
