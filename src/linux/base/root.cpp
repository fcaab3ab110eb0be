// The readers' root directory: where /proc and systemd's bus sockets lie.
#include "root.h"

namespace lystrel::linux {
namespace detail {

// What root_testing.cpp changes in test programs; the program keeps both.
std::string root = "/";
bool liveSystem = true;

}  // namespace detail

const std::string& Root() { return detail::root; }

bool ReadsLiveSystem() { return detail::liveSystem; }

std::string HostPath(std::string_view absolute) {
    const std::string& root = Root();
    if (root == "/") return std::string(absolute);
    std::string path = root;
    if (absolute.empty() || absolute.front() != '/') path.push_back('/');
    path.append(absolute);
    return path;
}

}  // namespace lystrel::linux
