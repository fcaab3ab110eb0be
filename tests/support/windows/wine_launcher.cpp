/*
 * Builds the paths and command lines the tests use to run Windows programs through the Wine
 * script, each rooted in the chosen Wine's Windows build and its CTest session folder.
 */
#include "wine_launcher.h"

#include <fstream>

#include "private_network.h"

namespace lystrel::test {

std::string WindowsBuild(Wine wine) {
    return std::string(LYSTREL_WINDOWS_BUILD_ROOT) + (wine == Wine::Wine64 ? "/build-win64" : "/build-win32");
}

namespace {

// The session folder of the CTest run in that Wine's Windows build.
std::string Session(Wine wine) { return WindowsBuild(wine) + "/" LYSTREL_WINE_SESSION_FOLDER; }

}  // namespace

std::vector<std::string> UnderWine(Wine wine, const std::string& program, const std::vector<std::string>& arguments) {
    // The script takes the Wine flavour, the session folder and the program, then the program's
    // own arguments.
    std::vector<std::string> command = {"/bin/bash", LYSTREL_WINE_SCRIPT, wine == Wine::Wine64 ? "wine64" : "wine32",
                                        Session(wine), program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string EnterWineSessionNetwork(Wine wine) {
    const std::string file = Session(wine) + "/namespace.pid";
    std::ifstream stream(file);
    // No pid file means the session has no network of its own, which is not an error.
    if (!stream) return std::string();
    pid_t pid = 0;
    uint64_t start = 0;
    if (!(stream >> pid >> start) || pid <= 0) return file + " names no process";
    return EnterNetworkOf(pid, start);
}

std::string WineUnavailableLine(const ChildResult& run) {
    // rfind from 0 is a prefix test; the whole standard output is returned.
    const bool said = run.exited && run.exitStatus == kWineUnavailable && run.standardOutput.rfind("SKIP: ", 0) == 0;
    return said ? run.standardOutput : std::string();
}

}  // namespace lystrel::test
