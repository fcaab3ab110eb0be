// A temporary directory tree that stands in for the readers' root in tests,
// removed when the test ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lystrel::test {

class FixtureTree {
public:
    FixtureTree();
    /// Points the readers back at "/" when they still read this tree, then
    /// removes it.
    ~FixtureTree();
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    const std::string& Path() const { return root; }
    /// Points the readers at this tree (until another root is set or the
    /// tree is removed).
    void Use() const;
    /// Writes a file at an absolute path inside the tree, creating folders.
    void Write(std::string_view path, std::string_view content) const;
    /// Creates a symbolic link at `path` inside the tree pointing to `target`.
    void Link(std::string_view path, std::string_view target) const;
    /// Creates a folder (and its parents) inside the tree.
    void MakeFolder(std::string_view path) const;
    /// Changes the mode of an entry inside the tree.
    void Mode(std::string_view path, unsigned mode) const;
    /// Marks the tree as a machine that systemd runs.
    void MarkSystemd() const { MakeFolder("/run/systemd/system"); }
    /// A process with the given /proc/PID/cgroup text, and a stat file
    /// with a start of its own unless it has one already: a service process
    /// whose start cannot be read hosts no service.
    void Process(uint32_t pid, std::string_view cgroup) const;

private:
    std::string root;
};

/// Runs `check` in a forked child that, when the test runs as root, first
/// drops to the unprivileged user 65534; gives the child's exit status, or
/// -1 when the child could not run it. Without root it runs as the caller.
int RunUnprivileged(int (*check)(const std::string&), const std::string& argument);

/// Points the readers at a tree for the guard's lifetime, then back at "/".
class RootGuard {
public:
    explicit RootGuard(const std::string& root);
    ~RootGuard();
};

}  // namespace lystrel::test
