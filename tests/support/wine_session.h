// Test programs that run Windows programs under the host's Wine do so inside
// one Wine session of scripts/wine-session.sh: a private folder for the prefix
// and TMPDIR, and a server that is up before the first Wine run and ends, with
// the folder, after the program.
#pragma once

namespace lystrel::test {

/// Unless this process already runs in a Wine session (LYSTREL_WINE_SESSION
/// is set), only lists its tests, or finds no Wine to run, replaces this
/// process by scripts/wine-session.sh running this program again with the
/// same arguments. Returns in the three cases named, or when the script could
/// not be started (the tests then find no session and say so).
void EnterWineSession(int argc, char** argv);

/// Whether this process runs in a Wine session.
bool InWineSession();

}  // namespace lystrel::test
