// Linked into the test programs whose cases read the machine's whole socket
// tables: before the first case, the program moves into a network of its own,
// so that only its own sockets (and those of the programs it starts) are in
// the tables it compares. Where the rights do not allow that, the cases run in
// the host's network under the host_sockets lock, as the line says.
#include <gtest/gtest.h>

#include <cstdio>

#include "private_network.h"

namespace lystrel::test {
namespace {

class PrivateNetworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string why = EnterPrivateNetwork();
        if (!why.empty()) std::printf("note: the cases share the host's network (%s)\n", why.c_str());
    }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

}  // namespace
}  // namespace lystrel::test
