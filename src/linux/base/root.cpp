// The readers' root directory: where /proc and systemd's bus sockets lie.
#include "root.h"
#include "root_testing.h"

namespace lystrel::linux {
namespace {

std::string& RootStorage() {
    static std::string root = "/";
    return root;
}

}  // namespace

void SetRoot(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    RootStorage() = root.empty() ? "/" : std::move(root);
}

const std::string& Root() { return RootStorage(); }

std::string HostPath(std::string_view absolute) {
    const std::string& root = Root();
    if (root == "/") return std::string(absolute);
    std::string path = root;
    if (absolute.empty() || absolute.front() != '/') path.push_back('/');
    path.append(absolute);
    return path;
}

}  // namespace lystrel::linux
