// How tests point the readers at a fixture tree. Only tests include this
// header, and only test programs link its definitions (root_testing.cpp):
// the program reads under "/" and never changes it. Standard headers only.
#pragma once

#include <string>

namespace lystrel::linux {

/// Makes `root` the directory under which the readers read; trailing
/// slashes are dropped, and an empty path means "/". Any root but "/" is a
/// fixture tree: the readers then take nothing from the live kernel
/// (ReadsLiveSystem); "/" reads the live system again.
void SetRoot(std::string root);

}  // namespace lystrel::linux
