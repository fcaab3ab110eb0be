/*
 * Decides whether to run this test program again under the Wine session script and, if so,
 * replaces the process with bash running that script on this executable's own path and the
 * original arguments. The environment variable that marks a session keeps the re-run from entering
 * again.
 */
#include "wine_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program_lookup.h"

namespace lystrel::test {

bool InWineSession() {
    const char* session = std::getenv("LYSTREL_WINE_SESSION");
    return session != nullptr && *session != '\0';
}

void EnterWineSession(int argc, char** argv) {
    if (InWineSession() || !FindProgram("wine")) return;
    for (int index = 1; index < argc; ++index)
        if (std::strncmp(argv[index], "--gtest_list_tests", 18) == 0) return;
    char self[4096];
    // readlink does not end its result with a null, so one byte is kept back for it; a failure
    // falls back to running without a session.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';
    std::vector<std::string> words = {"/bin/bash", LYSTREL_WINE_SESSION_SCRIPT, self};
    for (int index = 1; index < argc; ++index) words.push_back(argv[index]);
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    // Flushes every stdio stream so buffered output is not lost when execv replaces the process.
    std::fflush(nullptr);
    execv(pointers[0], pointers.data());
    std::fprintf(stderr, "cannot start %s: %s\n", LYSTREL_WINE_SESSION_SCRIPT, std::strerror(errno));
}

}  // namespace lystrel::test
