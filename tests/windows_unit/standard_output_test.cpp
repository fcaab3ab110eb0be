// windows::StandardOutputReaderGone over the scripted last error: which codes mean that
// standard output's reader went away, and that reading them is all it does.
#include <vector>

#include "system_fixture.h"

namespace lystrel::test {
namespace {

using StandardOutputTest = SystemTest;
using fake::Function;

TEST_F(StandardOutputTest, OnlyAClosedPipeMeansTheReaderWentAway) {
    struct Case {
        const char* name;
        DWORD lastError;
        bool readerGone;
    };
    const Case cases[] = {
        {"ERROR_NO_DATA: the reader closed the pipe", 232, true},
        {"ERROR_PIPE_NOT_CONNECTED: no reader on the other end", 233, true},
        {"ERROR_BROKEN_PIPE: the reader ended", 109, true},
        {"ERROR_DISK_FULL", 112, false},
        {"ERROR_HANDLE_DISK_FULL", 39, false},
        {"ERROR_INVALID_HANDLE", 6, false},
        {"ERROR_ACCESS_DENIED", 5, false},
        {"ERROR_GEN_FAILURE", 31, false},
        {"ERROR_SUCCESS", 0, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fake::Reset();
        win32.lastError = testCase.lastError;

        EXPECT_EQ(windows::StandardOutputReaderGone(), testCase.readerGone);
        EXPECT_EQ(win32.sequence, std::vector<Function>{Function::GetLastError});
    }
}

}  // namespace
}  // namespace lystrel::test
