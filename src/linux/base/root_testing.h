// How tests point the readers at a fixture tree. Only tests include this
// header: the program reads under "/" and never changes it. Standard
// headers only.
#pragma once

#include <string>

namespace lystrel::linux {

/// Makes `root` the directory under which the readers read; trailing
/// slashes are dropped, and an empty path means "/".
void SetRoot(std::string root);

}  // namespace lystrel::linux
