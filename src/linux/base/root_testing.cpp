// Points the readers at a fixture tree: test programs only.
#include "root_testing.h"

#include "root.h"

namespace lystrel::linux {
namespace detail {
extern std::string root;
extern bool liveSystem;
}  // namespace detail

void SetRoot(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty()) root = "/";
    detail::liveSystem = root == "/";
    detail::root = std::move(root);
}

}  // namespace lystrel::linux
