/*
 * Builds the Wine script's command line for a Windows build, with the session folder fixed at
 * wine-session inside that build.
 */
#include "wine_launcher.h"

namespace lystrel::test {

std::string WindowsBuild(Wine wine) {
    return std::string(LYSTREL_WINDOWS_BUILD_ROOT) + (wine == Wine::Wine64 ? "/build-win64" : "/build-win32");
}

std::vector<std::string> UnderWine(Wine wine, const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"/bin/bash", LYSTREL_WINE_SCRIPT, wine == Wine::Wine64 ? "wine64" : "wine32",
                                        WindowsBuild(wine) + "/wine-session", program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string WineUnavailableLine(const ChildResult& run) {
    // The launcher's skip is recognised only by all three: a normal exit, status 77 and output
    // starting "SKIP: ".
    const bool said = run.exited && run.exitStatus == kWineUnavailable && run.standardOutput.rfind("SKIP: ", 0) == 0;
    return said ? run.standardOutput : std::string();
}

}  // namespace lystrel::test
