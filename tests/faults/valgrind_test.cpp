// The native program under valgrind: no memory error and no lost block, on
// an idle machine and while the test holds a few hundred loopback sockets.
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_sockets.h"
#include "child_process.h"
#include "program_lookup.h"

namespace lystrel::test {
namespace {

// Standard error without valgrind's own notes on bpf commands it does not
// model (the owner iterator's link and iterator creation, which run as
// root): valgrind checks no memory of those calls, which is no error of
// the program's. Every other line stays.
std::string WithoutUnmodelledBpfNotes(const std::string& text) {
    std::string kept;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(begin, end - begin);
        if (line.find("WARNING: unhandled eBPF command") == std::string::npos) kept += line;
        begin = end;
    }
    return kept;
}

TEST(ValgrindTest, NativeProgramHasNoMemoryErrorsOrLeaks) {
    const std::optional<std::string> found = FindProgram("valgrind");
    if (!found) GTEST_SKIP() << "valgrind is not installed";
    const std::string valgrind = *found;
    const struct {
        const char* name;
        int socketsPerKind;
    } cases[] = {{"idle", 0}, {"300 sockets held", 75}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<LoopbackSocket> sockets;
        for (int index = 0; index < testCase.socketsPerKind; ++index) {
            sockets.push_back(OpenTcpListener(false));
            sockets.push_back(OpenUdpSocket(false));
            sockets.push_back(OpenTcpListener(true));
            sockets.push_back(OpenUdpSocket(true));
        }
        bool held = true;
        for (const LoopbackSocket& socket : sockets) held = held && socket.fd >= 0;
        const ChildResult run =
            held ? RunChild({valgrind, "--quiet", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                             "--error-exitcode=3", LYSTREL_BINARY})
                 : ChildResult();
        for (LoopbackSocket& socket : sockets) CloseSocket(socket);
        ASSERT_TRUE(held) << "cannot bind loopback sockets";
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.exited) << "signal " << run.signal;
        // 3 is valgrind's status for errors or lost blocks.
        EXPECT_EQ(run.exitStatus, 0) << run.standardError;
        EXPECT_EQ(WithoutUnmodelledBpfNotes(run.standardError), "");
        EXPECT_EQ(run.standardOutput.rfind("Lystrel 2.0 - ", 0), 0u);
        for (const LoopbackSocket& socket : sockets)
            EXPECT_NE(run.standardOutput.find("\n" + std::to_string(socket.port) + " "), std::string::npos);
    }
}

}  // namespace
}  // namespace lystrel::test
