// Finds the host programs that the tests drive, along PATH as a shell does.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lystrel::test {

/// The full path of the first executable named name in a directory of PATH,
/// else of the first executable among fallbacks (full paths); none when absent.
std::optional<std::string> FindProgram(const std::string& name,
                                       const std::vector<std::string>& fallbacks = {});

}  // namespace lystrel::test
