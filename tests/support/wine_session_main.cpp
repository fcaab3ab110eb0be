// The entry of a GoogleTest program whose cases run Windows programs under the
// host's Wine: the program first enters a Wine session.
#include <gtest/gtest.h>

#include "wine_session.h"

int main(int argc, char** argv) {
    lystrel::test::EnterWineSession(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
