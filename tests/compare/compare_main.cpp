// The comparer's entry: one CTest case runs several GoogleTest cases, so the
// outcome is told by the exit status alone. Any failure fails the run; with
// none, a case that was skipped (a Wine this machine lacks) makes the whole
// run report skipped (status 77) rather than passed. A text pattern could not
// tell these apart: it would turn a failure beside a skip into a skip.
#include <gtest/gtest.h>

#include <cstdlib>

#include "wine_session.h"

int main(int argc, char** argv) {
    // The x86_64 cases run the probe under the host's Wine. A run inside a
    // session of the 32-bit Wine (scripts/wine32.sh session) is one of the
    // i686 cases, which need no session of the host's.
    if (std::getenv("LYSTREL_WINE32_SESSION") == nullptr) lystrel::test::EnterWineSession(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (status != 0) return status;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (unit.failed_test_count() > 0) return 1;
    if (unit.skipped_test_count() > 0) return 77;
    return 0;
}
