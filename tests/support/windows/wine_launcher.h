// The tests' one way into Wine, scripts/wine.sh: a Windows program runs under
// the host's 64-bit Wine or under the 32-bit Wine of the i386 root, in that
// Wine's session of the CTest run (the fixtures wine64_session and
// wine32_session) when one is up, else in a session of its own.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace lystrel::test {

enum class Wine { Wine64, Wine32 };

/// What the launcher exits with, after a line "SKIP: <why>" on standard
/// output, where that Wine cannot run on this machine.
constexpr int kWineUnavailable = 77;

/// The command line that runs `program` with `arguments` under `wine`.
std::vector<std::string> UnderWine(Wine wine, const std::string& program,
                                   const std::vector<std::string>& arguments = {});

/// The launcher's "SKIP: <why>" line when `run` ended because its Wine
/// cannot run on this machine; else empty.
std::string WineUnavailableLine(const ChildResult& run);

/// The Windows build that `wine` runs: build-win64 or build-win32 of the
/// Windows build root.
std::string WindowsBuild(Wine wine);

/// Moves this process into the network of `wine`'s session of the CTest run
/// when that session has a network of its own (scripts/wine.sh), so that the
/// sockets it opens next are the ones the session's programs see. Empty when
/// done or when there is no such network (the programs then run in the
/// host's), else why it failed.
std::string EnterWineSessionNetwork(Wine wine);

}  // namespace lystrel::test
