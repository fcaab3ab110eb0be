/*
 * Builds a throwaway tree under the system temporary folder whose paths mirror absolute ones:
 * every helper prefixes root to its argument, so "/proc/7/stat" lands at root + "/proc/7/stat".
 * Use and RootGuard point linux::SetRoot at a tree, and the destructor points it back at "/"
 * before removing the tree.
 */
#include "fixture_tree.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "child_process.h"
#include "proc_text.h"
#include "root.h"
#include "root_testing.h"

namespace lystrel::test {

FixtureTree::FixtureTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lystrel-fixture-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, which then names the tree.
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

FixtureTree::~FixtureTree() {
    if (linux::Root() == root) linux::SetRoot("/");
    // Folders made unreadable by a test must be opened again to be removed.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Symbolic links are skipped because chmod follows them and would change their targets
        // instead.
        if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(root, error);
}

void FixtureTree::Process(uint32_t pid, std::string_view cgroup) const {
    const std::string folder = "/proc/" + std::to_string(pid);
    Write(folder + "/cgroup", cgroup);
    std::error_code error;
    if (!std::filesystem::exists(root + folder + "/stat", error))
        Write(folder + "/stat", ProcStatText(pid, "service", 1000 + pid));
}

void FixtureTree::Use() const { linux::SetRoot(root); }

void FixtureTree::Write(std::string_view path, std::string_view content) const {
    const std::filesystem::path full = root + std::string(path);
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw std::runtime_error("writing " + full.string() + " failed");
}

void FixtureTree::Link(std::string_view path, std::string_view target) const {
    const std::filesystem::path full = root + std::string(path);
    std::filesystem::create_directories(full.parent_path());
    if (symlink(std::string(target).c_str(), full.c_str()) != 0) throw std::runtime_error("symlink failed");
}

void FixtureTree::MakeFolder(std::string_view path) const {
    std::filesystem::create_directories(root + std::string(path));
}

void FixtureTree::Mode(std::string_view path, unsigned mode) const {
    chmod((root + std::string(path)).c_str(), mode);
}

int RunUnprivileged(int (*check)(const std::string&), const std::string& argument) {
    const ChildResult run = RunInChild([check, &argument] {
        // Supplementary groups and the group are dropped before the user id, since after setresuid
        // the child may no longer change them.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            return 255;
        return check(argument);
    });
    if (!run.exited) return -1;
    // 255 is kept for a failed drop, so a check that itself exits 255 reads as -1, as a death by
    // signal does.
    return run.exitStatus == 255 ? -1 : run.exitStatus;
}

RootGuard::RootGuard(const std::string& root) { linux::SetRoot(root); }

RootGuard::~RootGuard() { linux::SetRoot("/"); }

}  // namespace lystrel::test
