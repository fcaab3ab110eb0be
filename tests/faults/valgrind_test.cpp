// The native program under valgrind: no memory error, no lost block and no
// descriptor left open at exit, on an idle machine and while the test holds
// a few hundred loopback sockets.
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

// Valgrind's report of the descriptors open at exit (--track-fds): the
// descriptors that the program opened itself and left open, one line each
// ("Open file descriptor N: ..."); the ones it inherited are no leak of its
// own. `rest` gets every other line of the text.
std::vector<std::string> DescriptorsLeftOpen(const std::string& text, std::string& rest) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    std::vector<std::string> left;
    rest.clear();
    for (size_t at = 0; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        if (line.find("Open file descriptor ") != std::string::npos) {
            const bool inherited = at + 1 < lines.size() && lines[at + 1].find("<inherited from parent>") != std::string::npos;
            if (!inherited) left.push_back(line);
            continue;
        }
        const bool report = line.find("FILE DESCRIPTORS: ") != std::string::npos ||
                            line.find("<inherited from parent>") != std::string::npos ||
                            (line.rfind("==", 0) == 0 && line.find("== ") != std::string::npos &&
                             line.substr(line.find("== ") + 3).find_first_not_of(" \n") == std::string::npos);
        if (!report) rest += line;
    }
    return left;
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
                             "--track-fds=yes", "--error-exitcode=3", LYSTREL_BINARY})
                 : ChildResult();
        for (LoopbackSocket& socket : sockets) CloseSocket(socket);
        ASSERT_TRUE(held) << "cannot bind loopback sockets";
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.exited) << "signal " << run.signal;
        // 3 is valgrind's status for errors or lost blocks.
        EXPECT_EQ(run.exitStatus, 0) << run.standardError;
        std::string rest;
        EXPECT_EQ(std::vector<std::string>(), DescriptorsLeftOpen(run.standardError, rest)) << run.standardError;
        EXPECT_EQ(WithoutUnmodelledBpfNotes(rest), "");
        EXPECT_EQ(run.standardOutput.rfind("Lystrel 2.0 - ", 0), 0u);
        for (const LoopbackSocket& socket : sockets)
            EXPECT_NE(run.standardOutput.find("\n" + std::to_string(socket.port) + " "), std::string::npos);
    }
}

}  // namespace
}  // namespace lystrel::test
