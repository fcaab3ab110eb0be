// What a case does when something it needs is missing here (a Windows build,
// root, a bootable container): under `make check`, which builds and installs
// everything the tests need first (LYSTREL_CHECK_REQUIRES_ALL=1), that is a
// fault and the case fails with the reason; in a developer's own run it is
// skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lystrel::test {

/// Whether a missing precondition is a fault rather than a skip.
inline bool AllRequired() {
    const char* required = std::getenv("LYSTREL_CHECK_REQUIRES_ALL");
    return required != nullptr && std::string(required) == "1";
}

}  // namespace lystrel::test

/// Ends the case where it cannot run here: failed with the reason under
/// `make check`, skipped with it in a developer's own run. For a test body
/// or a fixture's SetUp.
#define LYSTREL_CANNOT_RUN(why)                                   \
    do {                                                          \
        if (::lystrel::test::AllRequired()) FAIL() << why;        \
        GTEST_SKIP() << why;                                      \
    } while (false)

/// Ends the case as LYSTREL_CANNOT_RUN does when the Windows build's file
/// `path` has not been built.
#define LYSTREL_NEED_WINDOWS_BUILD(path)                                                                   \
    do {                                                                                                   \
        if (!std::filesystem::exists(path))                                                                \
            LYSTREL_CANNOT_RUN(std::string(path) + " is missing: the Windows trees are not built (make windows)"); \
    } while (false)
